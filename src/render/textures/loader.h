// The texture decoder of the staged loader: crunched texture rows go to the
// "CrnDec" worker, which writes their levels behind the DDS header built from
// their head. Main thread only.
#pragma once

struct LoaderTextureOps;

// The decoder's operations for adb_loader_set_texture_ops.
const LoaderTextureOps* gfx_loader_texture_ops();
// Installs them in the loader; called at start-up before the loader starts,
// so that the loader's start-up starts the worker.
void gfx_install_loader_textures();
