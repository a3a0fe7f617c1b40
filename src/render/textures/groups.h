// Texture groups: the group textures (ids 207-289) whose sampler settings
// also apply to a list of member textures, built at start-up from the
// program's group table. Main thread only.
#pragma once
#include <cstdint>

struct TextureGroupSourceRow;

constexpr uint32_t kTexFirstGroupId = 207;
constexpr uint32_t kTexGroupCount = 83;  // ids 207-289

struct TextureGroupMember {
  uint16_t value;  // flag << 9 | value
  uint16_t texture_id;
};

struct TextureGroup {
  uint16_t count;
  TextureGroupMember* members;
};

// Builds the groups in the arena: each row whose key is registered in the
// texture table becomes a member of its group; rows of unregistered keys or
// of group ids outside 207-289 are left out.
void tex_build_texture_groups_from(const TextureGroupSourceRow* rows, uint32_t count);
void tex_build_texture_groups();
// The group of a texture id; the empty group outside 207-289 or before the
// groups are built.
TextureGroup tex_texture_group(uint32_t id);
