// Point clouds (batch kinds 0-2): every frame the groups of placed point
// emitters are written, for each visible scene node they stand on, into the
// dynamic vertex buffer, and one record per group goes to its type's draw
// layer; the point-cloud class draws them as point sprites with ProShade
// pairs 55 and 56 (vertex format 22). Kind 1 points face a direction and
// fade away from it; kind 2 points flicker with the time. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "fx/particles/point_groups.h"
#include "render/draw/items.h"
#include "render/draw/records.h"

// A placed point type: its draw words, layer, floors and factors.
struct PointTypeParams {
  uint32_t source_words[2];  // render-state word; second word: texture id, format, pair, pack
  uint8_t layer;
  uint8_t order;
  uint8_t options;
  Vec4 floors;  // colour floor, alpha floor, size floor, size factor
  float extent_factor;
  const float* fade;  // a value the scene updates, or null
  float flicker[4];   // range low, range high, size low, size high (kind 2)
  uint32_t draw_words[2];
};

// The static point types, by placed type: 94 (two, on the scene's two fade
// values), 110, 113, 138.
enum : uint32_t { kPointPaletteA, kPointPaletteB, kPointFlicker, kPointColoured, kPointFacing, kPointTypeCount };
extern PointTypeParams g_fx_point_types[kPointTypeCount];
// The draw words from the source words (the types' init).
void fx_init_point_type_words();

constexpr uint32_t kPointCloudStride = 20;  // float4 position and size, four colour bytes
constexpr uint32_t kPointCloudFormat = 22;
constexpr uint32_t kPointCloudFirstPair = 55;
constexpr uint32_t kPointCloudSlots = 2;

struct alignas(16) PointCloudRecord {
  DrawRecord header;  // flags 4, the type's order, depth byte 16
  Vec4 sphere;
  Mat34 box;
  const PointTypeParams* type;
  uint32_t vertex_count;
  uint32_t offset;  // in the dynamic vertex buffer
  uint32_t bytes;
  float extent;
};

// Registers the point-cloud class once. False when the registry is full.
bool fx_init_point_class();
// The class's registry index, or -1 before its init.
int fx_point_class_index();
// Forgets the registration (tests; the registry is the renderer's).
void fx_forget_point_class();

uint32_t fx_submit_point_items(DrawClassRecord* cls, DrawItem* items, uint32_t count);
int fx_draw_point_class(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count);

// The per-frame draws of kinds 0, 1 and 2: records pushed.
uint32_t fx_draw_point_cloud(const BatchKindInstance* instance, const KindFrameInput& in);
uint32_t fx_draw_facing_points(const BatchKindInstance* instance, const KindFrameInput& in);
uint32_t fx_draw_flicker_points(const BatchKindInstance* instance, const KindFrameInput& in);
