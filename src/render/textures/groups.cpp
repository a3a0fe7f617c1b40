/*
 * Sorts the rows of a group table into one member list per group, in two passes over the same
 * rows: the first counts, the second fills. The lists lie end to end in one arena block. Textures
 * must be registered before the build, since keys are looked up only then.
 */
#include "render/textures/groups.h"

#include <cstring>

#include "core/memory/arena.h"
#include "data_tables/render/builtin_textures.h"
#include "render/textures/table.h"

namespace {
TextureGroup g_groups[kTexGroupCount];
}  // namespace

void tex_build_texture_groups_from(const TextureGroupSourceRow* rows, uint32_t count) {
  std::memset(g_groups, 0, sizeof g_groups);
  // Members per group first, then the lists in one block.
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; i++) {
    const TextureGroupSourceRow& r = rows[i];
    if (r.group_id < kTexFirstGroupId || r.group_id >= kTexFirstGroupId + kTexGroupCount) continue;
    if (!r.key || !tex_find_slot_by_key(r.key)) continue;
    g_groups[r.group_id - kTexFirstGroupId].count++;
    total++;
  }
  auto* block = static_cast<TextureGroupMember*>(arena_alloc(sizeof(TextureGroupMember) * (total ? total : 1), 4));
  for (TextureGroup& g : g_groups) {
    g.members = block;
    block += g.count;
    // The count restarts as the second pass's write cursor. That pass must accept no row the first
    // refused, or a list would run into its neighbour.
    g.count = 0;
  }
  for (uint32_t i = 0; i < count; i++) {
    const TextureGroupSourceRow& r = rows[i];
    if (r.group_id < kTexFirstGroupId || r.group_id >= kTexFirstGroupId + kTexGroupCount || !r.key) continue;
    const int32_t id = tex_find_id_by_key(r.key);
    if (id < 0) continue;
    TextureGroup& g = g_groups[r.group_id - kTexFirstGroupId];
    // Flag 1 with value 5 packs to 512 + 5 = 517.
    g.members[g.count++] = {uint16_t(uint32_t(r.flag) << 9 | (r.value & 0x1FF)), uint16_t(id)};
  }
}

void tex_build_texture_groups() { tex_build_texture_groups_from(kTextureGroupSource, kTextureGroupSourceRows); }

TextureGroup tex_texture_group(uint32_t id) {
  if (id < kTexFirstGroupId || id >= kTexFirstGroupId + kTexGroupCount) return {0, nullptr};
  return g_groups[id - kTexFirstGroupId];
}
