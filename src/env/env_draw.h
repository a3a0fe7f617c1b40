// Pieces of the environments' drawing shared by every kind: the building
// shader pack the scenery draws with, and a row rotation of their frames.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/mat34.h"
#include "render/shader_pack.h"

constexpr uint32_t kBuildingPackSlot = 6;
constexpr uint32_t kBuildingFamilyHash = 0xAEB43DB3u;
constexpr uint32_t kBuildingPackPairs = 4;
constexpr uint32_t kBuildingPackKeyFields = 5;

// The building pack's description around a compiled blob.
ShaderPackDesc env_building_pack_desc(const void* blob, size_t blob_size);
// The pack's filter: the renderer's flag filter over the pack's four flag
// words.
int env_building_pack_filter(uint8_t* ids, int count, const uint32_t* args);
// Where the compiled pack comes from (the content build); null: none yet.
void env_set_building_pack_blob(const void* blob, size_t blob_size);
// Registers the building pack in slot 6 unless the slot holds a pack or no
// blob is set: 255 then; otherwise the registration's result (low byte).
uint32_t env_register_building_shaders();

// Row 0 kept, row 1 = row 1 x a - row 2, row 2 = row 1 + row 2 x a, lane by
// lane (a = (c, c, c, c) and its sine in the rows turns about x).
Mat34 mat34_rotate_rows_yz(const Mat34& m, const Vec4& a);
