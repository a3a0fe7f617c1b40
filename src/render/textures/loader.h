// The texture decoder of the staged loader: crunched texture rows go to the
// "CrnDec" worker, which writes their levels behind the DDS header built from
// their head. Main thread only.
#pragma once

struct LoaderTextureOps;

// The decoder's operations; app installs them with adb_loader_set_texture_ops
// before the loader starts, so that the loader's start-up starts the worker.
const LoaderTextureOps* gfx_loader_texture_ops();
