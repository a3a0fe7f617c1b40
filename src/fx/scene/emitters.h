// Emitters placed in a level scene: lamps, sparks along set pieces, smoke
// over vents. A scene load hands every emitter row over as a PlacedEmitter;
// each placed type has a handler that counts what a placement needs
// (prepare) and writes its items (create) into the five particle batch
// kinds; the result is one instance record per kind in use, drawn every
// frame and released with the scene. Main thread only.
//
// A scene system uses it in four steps:
//   fx_init_emitter_types()                        once, at its start-up
//   fx_instantiate_placed_emitters(...)            at a scene load
//   fx_draw_placed_emitters(...)                   every frame the scene shows
//   fx_release_placed_emitters(...)                at the scene stop
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "fx/particles/point_groups.h"
#include "fx/scene/emitter_groups.h"

struct EmitterDesc;

constexpr uint32_t kFirstPlacedType = 53;
constexpr uint32_t kLastPlacedType = 168;
constexpr uint32_t kPlacedTypeCount = kLastPlacedType - kFirstPlacedType + 1;  // 116

// One effect slot of a placed type: its offset along the placement's axes,
// then the timing body that batch kind 3 reads (the body ends with the
// slot's preset).
struct SceneEmitterSlot {
  float offset[3];
  SceneEmitterTiming body;
};

// One emitter row of a scene, as the scene loader builds it.
struct alignas(16) PlacedEmitter {
  uint32_t type;          // record type of the row (53-168)
  uint32_t count;         // placements: node words
  const uint32_t* nodes;  // scene node indices; one visibility bit each when drawn
  const uint8_t* data;    // the row's parameter block (point types 94 and 113)
  uint32_t data_bytes;    // its size; a block under 8 bytes is not read
  Mat34 transform;        // within the placed kind; its axis lengths are the placement's size
};

// The parameter block of placed type 94: a cone angle and which of the
// scene's two colours (and fades) the points take.
struct PalettePointBlock {
  float cone_angle;
  uint8_t colour_index;  // 0 or 1; anything else reads as 0
  uint8_t pad[3];
};
static_assert(sizeof(PalettePointBlock) == 8, "placed block of type 94");
// The parameter block of placed type 113: colour bytes in channel order,
// then the cone angle.
struct ColourPointBlock {
  uint8_t colour[4];
  float cone_angle;
};
static_assert(sizeof(ColourPointBlock) == 8, "placed block of type 113");
constexpr uint32_t kPlacedBlockBytes = 8;

// A handler's operations, in this order: derive its static data once; add
// what one placement needs to the kind records; write that placement's
// items into the reserved storage.
struct EmitterHandler;
struct EmitterHandlerOps {
  void (*init)(const EmitterHandler* handler);
  void (*prepare)(const EmitterHandler* handler, KindRecord records[], const PlacedEmitter& placed);
  void (*create)(const EmitterHandler* handler, KindRecord records[], const uint32_t colours[2],
                 const PlacedEmitter& placed);
};
struct EmitterHandler {
  const EmitterHandlerOps* ops;
  SceneEmitterSlot* slots;  // its effect slots, or null
  uint32_t slot_count;
};

// Handlers indexed by placed type - 53; null where a type has none.
struct EmitterTypeTable {
  const EmitterHandler* handlers[kPlacedTypeCount];
};

// The instance records of one scene.
struct PlacedEmitterSet {
  uint16_t record_count;
  uint32_t node_word_total;
  BatchKindInstance* records;
};

// The handler of a placed type; null outside 53-168 and for types without one.
const EmitterHandler* fx_find_emitter_handler(const EmitterTypeTable& table, uint32_t type);
// The table in the scratch region; the caller restores its scratch mark.
EmitterTypeTable* fx_build_emitter_type_table();
// Whether rows of a record type are placed emitters: 53-168 with a handler.
bool fx_placed_type_has_handler(uint32_t type);
// The slots of a placed type (null and 0 when it owns none).
SceneEmitterSlot* fx_scene_emitter_slots(uint32_t type, uint32_t* count);
// The derived timing fields of a slot, from its preset's lifetime.
void fx_init_scene_emitter_slot(SceneEmitterSlot* slot, float max_life);
// The name of a batch kind, for start-up notes ("?" past the five).
const char* fx_batch_kind_name(uint32_t kind);
// The batch kinds' and every handler's init. False when a kind could not
// register its draw class.
bool fx_init_emitter_types();

// Appends a scene-emitter item (batch kind 3): the placement's node words
// become {position, node} pairs. A placement of more than 65,535 nodes is
// split into items of at most that many. False when the reservation is full.
bool fx_add_scene_emitter_item(KindRecord* record, const Mat34& local, const EmitterDesc* desc,
                               const SceneEmitterTiming* body, const uint32_t* nodes, uint32_t node_count);
// Items a placement of n nodes takes in one kind.
inline uint32_t fx_placement_items(uint32_t count) { return count ? (count + kMaxItemNodeWords - 1) / kMaxItemNodeWords : 0; }

// The line-source frame of a strip placement: third axis a (unit X), first
// and second axes perpendicular to it, all four columns times sx
// (translation = X itself).
Mat34 fx_strip_basis(const Mat34& placed);

// Builds the instance records of one scene from its rows. Storage lives in
// the bump arena until the scene's mark is restored; scratch is released
// before it returns. A row of an unknown type, or one too small, too large
// or too flat to place, is skipped.
void fx_instantiate_placed_emitters(uint32_t count, PlacedEmitterSet* out, const uint32_t colours[2],
                                    const PlacedEmitter* placed, uint32_t seed);
// Draws every record with its kind; each reads its own run of the
// visibility bits. Returns what the kinds submitted.
uint32_t fx_draw_placed_emitters(const PlacedEmitterSet& set, const uint32_t* visible, uint32_t visible_bits,
                                 const Mat34* nodes, uint32_t node_count, double time, const Vec4& intensity,
                                 const Vec4& min_scale);
// The scene stop: each kind's release.
void fx_release_placed_emitters(PlacedEmitterSet* set);
