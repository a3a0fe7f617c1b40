// The stage props' model set, build and reset, and the pose of the whole
// group that every other part of the props starts from.
#include "env/props/stage_props.h"

#include <cmath>

#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "core/math/scalar.h"
#include "core/memory/arena.h"
#include "data/database/asset_database.h"
#include "data/database/asset_key.h"
#include "data/loading/loader.h"
#include "data_tables/render/model_row.h"
#include "fx/preset_names.h"
#include "core/math/shape_check.h"
#include "generated/content_ids.h"

namespace {

// The type of the rows that name a model's node by their word.
constexpr uint32_t kNodeNameRecord = 7;

// Indexed by the effect number in a model's table row, which must be 0 or 1.
const CompositeEffect* const kPropEffects[2] = {&stage_prop_composite_main, &stage_prop_composite_parts};

AssetKey props_resolved(uint32_t name) { return adb_resolve_alias(AssetKey{kPropNamespace, name}, &g_global_db); }

// Looks up the batch under the alias-resolved name, so a model that borrows another's name also
// finds that one's particle batch.
AssetRowHandle props_batch_row(uint32_t name) {
  return adb_find_typed(&g_global_db, AssetKey{kParticleBatchNamespace, props_resolved(name).name}, kRecordParticleBatch);
}

// The model's data when it is a model the renderer can read; else null.
const uint8_t* props_model(uint32_t name) {
  const AssetRowHandle row = adb_find_linked_model(kPropNamespace, name);
  if (!row) return nullptr;
  const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
  ModelView view;
  return view.open(span.data, span.size) && view.check_indices() ? span.data : nullptr;
}

// The node a node-name row names, when it lies inside the model's node
// table; -1 otherwise.
int32_t props_named_node(uint32_t key, uint32_t model_name, const uint8_t* model) {
  ModelView view;
  // Only the pointer is at hand here, so the size comes from the model's own header; props_model
  // has already opened it against the real span.
  if (!model || !view.open(model, ModelView::stated_size(model))) return -1;
  const AssetRowHandle row = adb_find_typed(&g_global_db, AssetKey{key, model_name}, kNodeNameRecord);
  if (!row) return -1;
  // The low 16 bits hold the node index; the rest of the word is ignored.
  const uint32_t node = adb_row_extra_word(&g_global_db, row) & 0xFFFFu;
  return node < view.h.node_count ? int32_t(node) : -1;
}

// A node's matrix in the model's rest pose, up through its parents.
Mat34 props_rest_world(const uint8_t* model, int32_t node) {
  // A missing model or node yields the identity, so its height reads as 0.
  Mat34 m;
  mat34_identity(&m);
  ModelView view;
  if (!model || node < 0 || !view.open(model, ModelView::stated_size(model)) || uint32_t(node) >= view.h.node_count)
    return m;
  const uint8_t* block = static_cast<const uint8_t*>(view.node_block());
  mat34_copy_from(&m, block + size_t(node) * kModelNodeMatrixSize);
  uint32_t parent = view.parent(uint32_t(node));
  // Parents are stored one higher than their index, with 0 for a root. Requiring parent <= node
  // makes the index fall at each step, so a malformed chain ends the walk instead of looping.
  for (uint32_t steps = 0; parent != 0 && parent <= uint32_t(node) && steps < view.h.node_count; ++steps) {
    Mat34 local;
    mat34_copy_from(&local, block + size_t(parent - 1) * kModelNodeMatrixSize);
    mat34_mul(local, m, &m);
    node = int32_t(parent - 1);
    parent = view.parent(uint32_t(node));
  }
  return m;
}

ScalarMotionRange props_scalar(const PropScalarMotion& m) {
  return ScalarMotionRange{m.amplitude_min, m.amplitude_max, m.rate_min, m.rate_max};
}
VectorMotionRange props_vector(const PropVectorMotion& m) {
  return VectorMotionRange{{m.axis[0], m.axis[1], m.axis[2]}, m.magnitude_min, m.magnitude_max, m.rate_min, m.rate_max};
}

// Draws the six motions, each from its own step of the global generator,
// and stacks them.
void props_draw_motions(SineRotationModifier* rotations, SineOffsetModifier* offsets, const PropScalarMotion* r,
                        const PropVectorMotion* o, float rows_per_second, TransformModifierStack* stack) {
  // Rotations are drawn before offsets, with one generator step each; another order would give
  // every motion different values.
  for (int32_t k = 0; k < kPropMotions; ++k) {
    fx_rand_scalar_motion(rand_next(&g_rand_state), props_scalar(r[k]), &rotations[k], rows_per_second);
    // The stack keeps pointers to the modifiers, so the props or mover that owns them must not be
    // copied or moved afterwards. The stack must be empty at the start, as both callers ensure.
    stack->items[stack->count++] = &rotations[k].base;
  }
  for (int32_t k = 0; k < kPropMotions; ++k) {
    fx_rand_vector_motion(rand_next(&g_rand_state), props_vector(o[k]), &offsets[k], rows_per_second);
    stack->items[stack->count++] = &offsets[k].base;
  }
}

// Rounds the word as a fraction to 0 or 1. Exactly one half rounds to the even 0 in the default
// rounding mode, so it gives -1, and larger words give 1.
float props_sign_of_word(uint32_t word) { return std::nearbyint(double(word) / 4294967296.0) == 1.0 ? 1.0f : -1.0f; }

// Both ends are included: the count from `first` on less the count from the row after `last`.
// Without the service or with an empty range it is 0.
int32_t props_judged_between(const StagePropServices* play, int32_t first, int32_t last) {
  if (!play->judged_rows_from || last < first) return 0;
  return play->judged_rows_from(first) - play->judged_rows_from(last + 1);
}

}  // namespace

// Marks what the props need for loading: each model, its particle batch and its shapes, together
// with everything those depend on. Both row lists are temporary, and the arena is wound back at
// the end.
void env_mark_stage_prop_assets(LoadMaskArrays* masks, uint32_t level) {
  if (!masks || !g_global_db.block_count) return;
  const ArenaMark mark = arena_mark();
  // Room for three handles per model, the most that the loop below adds.
  AssetRowHandle* rows = static_cast<AssetRowHandle*>(arena_alloc(sizeof(AssetRowHandle) * 3 * kPropModels, 4));
  uint32_t count = 0;
  auto add = [&](AssetRowHandle row) {
    // Missing rows are skipped, so a model without a batch or shapes still gets its other data
    // marked.
    if (row) rows[count++] = row;
  };
  for (const PropModelRow& m : kPropModelRows) {
    add(adb_find_linked_model(kPropNamespace, m.name));
    add(props_batch_row(m.name));
    add(adb_find_linked_shapes(kPropNamespace, m.name));
  }
  if (count) {
    uint32_t all_count = 0;
    AssetRowHandle* all = adb_gather_dependencies(count, rows, &all_count);
    if (all) adb_mark_refs(all_count, all, load_mask_level(level), masks->table_masks);
  }
  arena_restore(mark);
}

// A single player gets a scale that follows the display's width: 1.6 at 16:9 and 1.2 at 4:3, with
// unusable aspects read as 16:9. Several players, or no services, get the fixed 0.592.
float env_prop_scale(const StagePropServices* play) {
  if (play && play->player_count <= 1) {
    const float aspect = play->display_aspect > 0.0f && std::isfinite(play->display_aspect) ? play->display_aspect : 16.0f / 9.0f;
    return 1.6f * aspect / (16.0f / 9.0f);
  }
  return 0.37f * 1.6f;
}

// A difficulty outside the table uses row 0. Creation, reset and the planner all take the mover
// count from here, so they agree on how many movers are set up.
int32_t env_prop_schedule_count(const StageProps* props) {
  const int32_t d = props->play ? props->play->difficulty : 0;
  return kPropScheduleRows[d >= 0 && d < kPropDifficulties ? d : 0].count;
}

// Includes a scheduled row equal to `row`; the item pacing subtracts this count from the judged
// notes.
int32_t env_count_schedule_rows_from(int32_t difficulty, float row) {
  const PropScheduleRow& s = kPropScheduleRows[difficulty >= 0 && difficulty < kPropDifficulties ? difficulty : 0];
  int32_t n = 0;
  for (int32_t i = 0; i < s.count; ++i) n += float(s.rows[i]) >= row ? 1 : 0;
  return n;
}

Vec4 env_prop_screen_point(const StageProps* props, float row, float lane) {
  const StagePropServices* play = props->play;
  if (!play || !play->row_lane_to_screen) return Vec4{row, lane, row, lane};
  return play->row_lane_to_screen(props->player, row, row, lane, lane);
}

// Can be 0 if the mapping puts both rows at the same place, so callers that divide by it check
// first.
float env_prop_row_width(const StageProps* props) {
  const Vec4 a = env_prop_screen_point(props, 0.0f, 0.0f);
  const Vec4 b = env_prop_screen_point(props, 1.0f, 0.0f);
  return b.x - a.x;
}

// Starts from the last segment found, so steady playback takes few steps. The walk goes both ways,
// so a jump in time or a stale hint still ends on the right segment.
int32_t env_anchor_segment(int32_t hint, float rows) {
  int32_t c = hint >= 0 && hint < kPropAnchorSegments ? hint : 0;
  while (c + 1 < kPropAnchorSegments && rows >= kPropAnchorPath[c + 1].start_row) ++c;
  while (c > 0 && rows < kPropAnchorPath[c].start_row) --c;
  return c;
}

// Places the group for a given row: eased path position first, then the sway in the group's own
// axes, then the scale. It updates the segment cursor, which only speeds up the search and does
// not alter the result.
Mat34 env_prop_transform(StageProps* props, float rows) {
  const int32_t c = env_anchor_segment(props->anchor_cursor, rows);
  props->anchor_cursor = uint8_t(c);
  float d = kPropAnchorPath[c].ahead_rows, h = kPropAnchorPath[c].height;
  // The last segment has no successor to ease towards and simply holds its values.
  if (c + 1 < kPropAnchorSegments) {
    const PropAnchorSegment& a = kPropAnchorPath[c];
    const PropAnchorSegment& b = kPropAnchorPath[c + 1];
    // The first segment starts at minus infinity: it holds its values.
    const float span = b.start_row - a.start_row;
    const float f = std::isfinite(span) && span > 0.0f ? (rows - a.start_row) / span : 0.0f;
    const float e = env_ease_in_out(f);
    d = a.ahead_rows + (b.ahead_rows - a.ahead_rows) * e;
    h = a.height + (b.height - a.height) * e;
  }
  // The middle of the lanes: 2 for five lanes, 1.5 for four.
  const float mid = props->play && props->play->lane_count > 0 ? float(props->play->lane_count - 1) * 0.5f : 0.0f;
  const Vec4 s = env_prop_screen_point(props, d, mid);
  // A quarter turn about y with the position in the last column: the group's local z points
  // towards lower x, back along the rows, and its local x along z.
  Mat34 anchor = {{{0, 0, -1, s.x}, {0, 1, 0, s.y}, {1, 0, 0, h}}};
  const Mat34 sway = play_eval_transform_stack(rows, &props->main_stack);
  Mat34 m;
  mat34_mul(anchor, sway, &m);
  const float k = env_prop_scale(props->play);
  // Scales only the three axis columns; w is left alone because it holds the position, which is
  // already in screen units.
  for (Vec4& r : m.r) {
    r.x *= k;
    r.y *= k;
    r.z *= k;
  }
  return m;
}

// Builds the props from nothing; `play` must not be null. The global generator is stepped in a
// fixed order (batches, main motions, spin words, mover motions), so a new draw in between changes
// everything drawn after it.
void env_create_stage_props(StageProps* props, int32_t player, const StagePropServices* play) {
  *props = StageProps{};
  props->play = play;
  const float rps = play->rows_per_second > 0.0f ? play->rows_per_second : 1.0f;
  for (int32_t m = 0; m < kPropModels; ++m) {
    const PropModelRow& row = kPropModelRows[m];
    PropModelSlot& slot = props->slots[m];
    slot.model = props_model(row.name);
    CollisionShapeList shapes{};
    const AssetRowHandle shape_row = adb_find_linked_shapes(kPropNamespace, row.name);
    if (shape_row) {
      const AdbSpan span = adb_row_column_span(shape_row, 0, &g_global_db);
      // Shapes count only when the whole block passes the check; otherwise the path tracing skips
      // its ray casts and uses the prop's plane.
      slot.has_shapes = span && core_check_shape_block(span.data, span.size, &shapes) == kShapeBlockOk;
      if (slot.has_shapes) slot.shapes = shapes;
    }
    const AssetRowHandle batch_row = props_batch_row(row.name);
    const AdbSpan items = batch_row ? adb_row_column_span(batch_row, 0, &g_global_db) : AdbSpan{};
    // A missing or unreadable item set still gets a batch, just without items, so later code can
    // treat every slot alike.
    const bool read = items && fx_read_item_set(items.data, items.size, &slot.items);
    fx_init_batch(read ? &slot.items : nullptr, row.batch_slots, &slot.batch, kPropEffects[row.effect],
                  rand_next(&g_rand_state));
  }
  props->player = uint8_t(player);
  props->main_event = FxEvent{GenHandle{}, 0, kPropNoTime};
  props->anchor_cursor = 0;
  // Missing node rows give no height and no spin.
  const uint8_t* main_model = props->slots[kPropModelMain].model;
  const int32_t height_node = props_named_node(kPropHeightNodeKey, kPropModelRows[kPropModelMain].name, main_model);
  // The height is the y position of the named node in the rest pose; it bounds the random heights
  // of the traced points.
  props->main_height = height_node >= 0 ? props_rest_world(main_model, height_node).r[1].w : 0.0f;
  const int32_t main_spin = props_named_node(kPropSpinNodeKey, kPropModelRows[kPropModelMain].name, main_model);
  const int32_t mover_spin = props_named_node(kPropSpinNodeKey, kPropModelRows[kPropModelMover].name,
                                              props->slots[kPropModelMover].model);
  // The index is stored in one byte, with kPropNoNode as the mark for none, so an index at or
  // above that mark is treated as missing.
  props->main_spin_node = main_spin >= 0 && main_spin < kPropNoNode ? uint8_t(main_spin) : kPropNoNode;
  props->mover_spin_node = mover_spin >= 0 && mover_spin < kPropNoNode ? uint8_t(mover_spin) : kPropNoNode;
  props->main_stack = TransformModifierStack{};
  props->main_stack.fade_start = -1e30f;
  props_draw_motions(props->main_rotations, props->main_offsets, kPropMainRotations, kPropMainOffsets, rps,
                     &props->main_stack);
  // Must not exceed kPropMovers, the size of both the word buffer and the movers array.
  const int32_t movers = env_prop_schedule_count(props);
  RandState rs;
  rand_seed_taus88(rand_next(&g_rand_state), &rs);
  uint32_t words[2 + 2 * kPropMovers];
  rand_fill(words, &rs, 2 + 2 * movers);
  // The speed lies between 135 and 165 degrees in radians, from the first word; the second word
  // picks the direction.
  props->main_spin_rate =
      float((3.0 * kMathPiDouble / 4.0 + double(words[0]) * (kMathPiDouble / 6.0) / 4294967296.0)) * props_sign_of_word(words[1]);
  for (int32_t k = 0; k < movers; ++k) {
    PropMover& m = props->movers[k];
    m = PropMover{};
    m.event = FxEvent{GenHandle{}, 0, kPropNoTime};
    // Each mover uses its own pair of words after the main prop's two: a speed between one and two
    // pi, then a direction.
    m.spin_rate = float(kMathPiDouble + double(words[2 + 2 * k]) * kMathPiDouble / 4294967296.0) *
                  props_sign_of_word(words[3 + 2 * k]);
    m.stack.fade_start = -1e30f;
    props_draw_motions(m.rotations, m.offsets, kPropMoverRotations, kPropMoverOffsets, rps, &m.stack);
  }
  // Comes uninitialised as far as the lists go, so each head must be set before the chart walk
  // inserts entries.
  PropSchedule* s = arena_scratch_array<PropSchedule>(1);
  props->schedule = s;
  for (PropList& l : s->lanes) env_list_init(&l);
  for (PropList& l : s->channel_keys) env_list_init(&l);
  for (PropList& l : s->ring_keys) env_list_init(&l);
  s->cursor = 0;
  props->channel_props = static_cast<ChannelProp*>(arena_alloc(sizeof(ChannelProp) * kChannelProps, 16));
  props->rings = static_cast<PropRing*>(arena_alloc(sizeof(PropRing) * kPropRings, 16));
  props->items = static_cast<PropItem*>(arena_alloc(sizeof(PropItem) * kPropItems, 16));
  for (int32_t k = 0; k < kChannelProps; ++k)
    props->channel_props[k] = ChannelProp{RotationChannel{}, FxEvent{GenHandle{}, 0, kPropNoTime}, Vec4{}};
  for (int32_t k = 0; k < kPropRings; ++k) props->rings[k] = PropRing{RotationChannel{}, FxEvent{GenHandle{}, 0, kPropNoTime}, Vec4{}};
  // The notes of the ring stretch, both ends included. With none of them the ratio becomes the
  // no-time value, so no ring launches.
  const int32_t ring_rows = props_judged_between(play, 896, 955);
  s->rings_left = kPropRings;
  s->ring_ratio = ring_rows > 0 ? float(kPropRings) / float(ring_rows) : kPropNoTime;
  for (int32_t k = 0; k < kPropItems; ++k) {
    props->items[k] = PropItem{FxEvent{GenHandle{}, 0, kPropNoTime}, nullptr, kPropModelItemHeavy, 0, 0};
    s->launch_points[k] = Vec4{};
  }
  const int32_t judged = play->judged_rows_from ? play->judged_rows_from(956) : 0;
  // Judged notes from row 956 on, less those the mover schedule takes; props_item_launch makes the
  // same subtraction, so its share starts out equal to this ratio.
  const int32_t free_rows = judged - env_count_schedule_rows_from(play->difficulty, 956.0f);
  s->items_left = kPropItems;
  s->item_ratio = free_rows > 0 ? float(kPropItems) / float(free_rows) : kPropNoTime;
}

// Drops the running effects but keeps event times, channels and beams, so the same stage can play
// again from the start without a rebuild.
void env_reset_stage_props(StageProps* props) {
  for (PropModelSlot& slot : props->slots) {
    fx_empty_batch(&slot.batch);
  }
  const int32_t movers = env_prop_schedule_count(props);
  for (int32_t k = 0; k < movers; ++k) props->movers[k].event.handle = GenHandle{}, props->movers[k].event.state = 0;
  // The arrays are allocated only by env_create_stage_props, so the pointers are tested to allow a
  // reset of props that have none.
  for (int32_t k = 0; props->channel_props && k < kChannelProps; ++k)
    props->channel_props[k].event.handle = GenHandle{}, props->channel_props[k].event.state = 0;
  for (int32_t k = 0; props->rings && k < kPropRings; ++k)
    props->rings[k].event.handle = GenHandle{}, props->rings[k].event.state = 0;
  for (int32_t k = 0; props->items && k < kPropItems; ++k)
    props->items[k].event.handle = GenHandle{}, props->items[k].event.state = 0;
  props->main_event.handle = GenHandle{};
  props->main_event.state = 0;
  props->previous_valid = 0;
}

namespace {
// One clock shared by all callers in the program, not one per player.
float g_env_beat_clock = 0.0f;
}  // namespace

// An infinite or NaN beat count is stored as 0, so readers always get a finite number.
void env_set_beat_clock(float beats) { g_env_beat_clock = std::isfinite(beats) ? beats : 0.0f; }
float env_beat_clock() { return g_env_beat_clock; }
