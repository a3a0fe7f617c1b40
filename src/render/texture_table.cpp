#include "render/texture_table.h"

// The table itself is not kept yet.
void tex_table_init(uint32_t) {}
void tex_make_default_texture() {}
void tex_clear_key_buckets() {}
void tex_set_fixed_slot(uint32_t, const TextureRef&) {}
void tex_reset_fixed_slot(uint32_t) {}
