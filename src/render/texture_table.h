// The texture table: fixed and keyed texture slots that draws name by id.
#pragma once
#include <cstdint>

struct TextureRef;

void tex_table_init(uint32_t fixed_ids);
// The texture that empty slots show.
void tex_make_default_texture();
// Shutdown: the key buckets emptied.
void tex_clear_key_buckets();
// Places a texture in a fixed slot for the frame's draws, and resets it.
void tex_set_fixed_slot(uint32_t slot, const TextureRef& texture);
void tex_reset_fixed_slot(uint32_t slot);
