// Draw items: the frame passes collect the records of chosen layers into
// 24-byte items (culled against a view, with a depth), let each draw class
// complete its items, sort them by DrawSortKey and hand every run of equal
// keys to one draw routine of the class. Draw classes register in a
// registry of 128; mesh materials also in a table of 600 asset types.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/memory/arena.h"
#include "render/draw/records.h"

struct ShadowSlice;
struct ShadowSliceSet;
struct SliceLightSet;
struct ViewRecord;

// The 32-bit key of an item: bits 0-7 permutation slot, 8-14 draw class,
// 15-22 pass byte (15-16 user clip planes 0 and 1, 17-22 shadow slice),
// 23-30 the record's order byte, bit 31 zero.
struct DrawSortKey {
  uint32_t bits;

  static constexpr DrawSortKey make(uint32_t order, uint32_t class_index, uint32_t pass = 0, uint32_t slot = 0) {
    return DrawSortKey{(order & 0xff) << 23 | (pass & 0xff) << 15 | (class_index & 0x7f) << 8 | (slot & 0xff)};
  }
  static constexpr uint32_t pass_byte(uint32_t slice, bool clip0, bool clip1) {
    return (slice & 0x3f) << 2 | uint32_t(clip1) << 1 | uint32_t(clip0);
  }
  constexpr uint32_t slot() const { return bits & 0xff; }
  constexpr uint32_t class_index() const { return bits >> 8 & 0x7f; }
  constexpr uint32_t pass() const { return bits >> 15 & 0xff; }
  constexpr bool clip_plane0() const { return bits >> 15 & 1; }
  constexpr bool clip_plane1() const { return bits >> 16 & 1; }
  constexpr uint32_t shadow_slice() const { return bits >> 17 & 0x3f; }
  constexpr uint32_t order() const { return bits >> 23 & 0xff; }
  // The bits that one draw-routine call shares: class and slot.
  constexpr uint32_t run_bits() const { return bits & 0x7fff; }

  constexpr void set_slot(uint32_t slot) { bits = (bits & ~0xffu) | (slot & 0xff); }
  constexpr void set_pass(uint32_t pass) { bits = (bits & ~(0xffu << 15)) | (pass & 0xff) << 15; }
  constexpr bool operator==(const DrawSortKey&) const = default;
};

constexpr uint16_t kItemDepthMask = 0x7fff;
constexpr uint16_t kItemLowDetail = 0x8000;

// One draw of a pass (24 bytes). The record is kept as a 32-bit reference
// into the engine's memory block, where every draw record lives.
struct DrawItem {
  uint32_t record_ref;
  DrawSortKey key;
  uint16_t depth;  // bits 0-14 depth, bit 15 low detail
  uint16_t flags;  // the record's flags
  uint32_t secondary;
  int32_t class_words[2];  // compared together as one signed 64-bit value, the second word high

  DrawRecord* record() const;
  void set_record(const DrawRecord* record);
  int64_t class_key() const { return int64_t(uint64_t(uint32_t(class_words[0])) | uint64_t(class_words[1]) << 32); }
};
static_assert(sizeof(DrawItem) == 24, "24-byte items");
static_assert(offsetof(DrawItem, key) == 4 && offsetof(DrawItem, depth) == 8 && offsetof(DrawItem, secondary) == 12 &&
                  offsetof(DrawItem, class_words) == 16,
              "the item layout the record sorts read");

constexpr uint32_t kNoRecordRef = 0xffffffffu;

inline DrawRecord* DrawItem::record() const {
  return record_ref == kNoRecordRef ? nullptr : reinterpret_cast<DrawRecord*>(g_arena.base + (size_t(record_ref) << 3));
}
inline void DrawItem::set_record(const DrawRecord* record) {
  record_ref = record ? uint32_t(size_t(reinterpret_cast<const uint8_t*>(record) - g_arena.base) >> 3) : kNoRecordRef;
}

// ---- Draw classes -------------------------------------------------------------

struct DrawClassRecord;
// Completes the items of one class list; may rewrite keys, secondary keys
// and class words, and drop or add items inside the array. Returns the new
// count.
using DrawSubmitFn = uint32_t (*)(DrawClassRecord* cls, DrawItem* items, uint32_t count);
// Draws a run of items of one slot and leaves the device state as it was.
using DrawRoutineFn = int (*)(DrawClassRecord* cls, uint32_t slot, DrawItem* first, uint32_t count);

// Leads a class's own record (static or in the arena).
struct DrawClassRecord {
  DrawSubmitFn submit;
  uint8_t index;
  uint8_t slot_count;
  const DrawRoutineFn* routines;  // one per slot
};

extern DrawClassRecord* g_gfx_draw_classes[kDrawClassCapacity];
extern uint8_t g_gfx_draw_class_count;

// Takes the next registry index; false (and nothing registered) when all
// 128 are taken, since the key cannot hold a larger index.
bool gfx_register_draw_class(DrawClassRecord* cls);
// Fills a class record: its submit function, slot count and routines, and
// the index 255 of a class not registered yet. Returns the record.
DrawClassRecord* gfx_fill_draw_class(DrawClassRecord* cls, DrawSubmitFn submit, uint8_t slot_count,
                                     const DrawRoutineFn* routines);
// gfx_fill_draw_class, then gfx_register_draw_class.
bool gfx_register_draw_class(DrawClassRecord* cls, DrawSubmitFn submit, uint8_t slot_count,
                             const DrawRoutineFn* routines);
// Empties the registry (renderer start-up).
void gfx_clear_draw_classes();

// ---- Material types -------------------------------------------------------------

constexpr uint32_t kMaterialTypeCount = 600;

struct MaterialTypeRecord;
// The operations of a mesh material class; the arguments of each are the
// material class's own.
using MaterialOpFn = int (*)(const MaterialTypeRecord* type, void* context, void* arguments);
struct MaterialTypeRecord {
  MaterialOpFn key_builder;       // 0
  MaterialOpFn warm_up;           // 1
  MaterialOpFn create_instance;   // 2
  MaterialOpFn unused;            // 3
  MaterialOpFn emit_rigid_part;   // 4
  MaterialOpFn emit_skinned_part; // 5
  MaterialOpFn submit_part_run;   // 6
  uint16_t asset_type;
  uint16_t flags;
};

extern const MaterialTypeRecord* g_gfx_material_types[kMaterialTypeCount];
// False for an asset type outside the table.
bool gfx_register_material_type(const MaterialTypeRecord* type);
void gfx_clear_material_types();

// ---- Collection -----------------------------------------------------------------

// Layer sort and collection modes.
enum : uint8_t {
  GFX_SORT_DEPTH_MAJOR = 0x01,  // pass and order, then depth, then class and slot
  GFX_SORT_GROUP_RUNS = 0x02,   // small repeated items drawn together, runs by mean depth
  GFX_SORT_FAR_TO_NEAR = 0x04,
  GFX_SORT_SIZE_TEST = 0x08,
};

// The screen-size test's area threshold in pixels.
constexpr float kSmallRecordArea = 800000.0f;

// Collects a layer's records whose flags ANDed with the mask equal the
// value, culled against the view; ORs the collected records' flags into
// *flags_or. Returns the end of the items.
DrawItem* gfx_collect_layer(const ViewRecord* view, DrawItem* out, uint32_t* flags_or, const DrawLayer* layer,
                            uint8_t mode, uint32_t viewport_width, uint32_t viewport_height, uint16_t flag_mask,
                            uint16_t flag_value);
// The same, emitting shadow casters once for each slice they reach.
DrawItem* gfx_collect_layer_sliced(const ViewRecord* view, DrawItem* out, const DrawLayer* layer, uint8_t mode,
                                   uint32_t viewport_width, uint32_t viewport_height, const ShadowSliceSet* slices,
                                   const SliceLightSet* lights, uint16_t flag_mask, uint16_t flag_value);
// Every record with flag bit 4 set and bit 0 clear, without culling.
DrawItem* gfx_collect_unculled(DrawItem* out, const DrawLayer* layer);
// Collects (mask and value 4) and sorts every layer selected by the mask,
// each with its mode byte.
DrawItem* gfx_collect_layers(const DrawLayer* layers, DrawItem* items, uint64_t layer_mask, const ViewRecord* view,
                             uint32_t viewport_width, uint32_t viewport_height);

// The layers' mode bytes.
extern uint8_t g_gfx_layer_modes[kDrawLayers];

// Sorts items by mode (see GFX_SORT_*). Uses the arena's scratch region.
void gfx_sort_items(DrawItem* items, DrawItem* end, uint8_t mode);
// Hands each run of equal class and slot to the class's routine; returns
// the last routine's result.
int gfx_dispatch_items(DrawItem* items, DrawItem* end);
// Runs of equal keys; each run's pass byte selects the current shadow slice
// and the user clip planes.
int gfx_dispatch_items_clipped(DrawItem* items, const ShadowSliceSet* slices, DrawItem* end);
// The shadow slice the current run belongs to, null outside one.
extern const ShadowSlice* g_gfx_current_shadow_slice;

// A submit function that keeps submission order among equal keys.
uint32_t gfx_keys_in_submit_order(DrawClassRecord* cls, DrawItem* items, uint32_t count);

// Draws the records queued for draw class `index` in the given layers, in
// list order: up to 256 records at a time are submitted, then drawn one
// routine call per run of one slot. Returns the records drawn; *failed (when
// given) counts the routine calls that returned a negative value. For tools
// and tests that draw one class without the frame's passes.
uint32_t gfx_draw_queued_records(int index, const uint32_t* layers, uint32_t layer_count, uint32_t* failed);
