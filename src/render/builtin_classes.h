// The renderer's own draw classes.
#pragma once

void gfx_register_builtin_classes();
