/*
 * Flies a spinning model along a ballistic path to an arrival time and runs the bursts, sound cues
 * and trails tied to that flight. Loading gathers the carrier, item set and timed entries from the
 * asset database and turns event leads into absolute song times. Updating, drawing and cue pushing
 * then ask one pose function where the model is at a given time, so no position is integrated from
 * frame to frame and song time may jump. A sequence must be loaded before any other call; a
 * restart renews the seed, event states and batches but keeps the times.
 */
#include "fx/effects/sequence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/sounds/cue_set.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/scalar.h"
#include "core/anim/model_instances.h"
#include "core/math/random.h"
#include "core/math/rotation.h"
#include "data/database/asset_database.h"
#include "data_tables/render/model_row.h"
#include "fx/particles/batch_records.h"
#include "fx/particles/emitter_desc.h"
#include "fx/particles/emitter_instance.h"
#include "fx/preset_names.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"
#include "render/view/cameras.h"

namespace {

// Minus ten degrees per second, in radians.
constexpr float kSeqSpin = -0.1745329f;
constexpr uint32_t kSeqPathNamespace = 0x35C54A4Au, kSeqPathName = 0x358A5FF0u;
constexpr uint32_t kSeqCurveName = 0x1AA83DC5u;
constexpr uint32_t kSeqEntryHashStart = 0xEF4DA844u;
constexpr uint32_t kSeqEntryNameLimit = 1000;  // three digits
constexpr uint32_t kSeqTrailSamples = 10;
constexpr uint32_t kSeqTrailSeedMul = 1664525u, kSeqTrailSeedAdd = 1013904223u;

const CompositeEffect* const kSeqCurveEffects[] = {&curve_sequence_burst};
const CompositeEffect* const kSeqPathEffects[] = {&path_sequence_burst};

// clang-format off
const FxSequenceEvent kSeqCurveEvents[] = {
    // position               rotation                     time  selection kind item bits
    {{0, 0, -3.8f},          {0, 0, kMathPi},           0.25f, 1, 0, 0x78},
    {{1.325f, 0, 0},         {0, 0, kMathHalfPi},           0.45f, 0, 0, 0x07},
};
// Times rise down the table because fx_sequence_look_at stops at the first one greater than the
// time left, so the last row is the first to happen. Together the four bit sets cover 0x3FF, the
// stage's initial mask of 1023, so no part is drawn until the 0.4 s event has passed.
const FxSequenceEvent kSeqPathEvents[] = {
    {{2.141f, 0.616f, -5.62f},   {0, -0.7853982f, 2.3561945f}, 0.1f, 0, 0, 0x003},
    {{-1.086f, -3.485f, -5.867f}, {0, kMathHalfPi, 0},          0.2f, 0, 0, 0x018},
    {{-2.738f, -0.016f, -6.083f}, {0, 0, -kMathHalfPi},         0.3f, 0, 0, 0x2E0},
    {{1.654f, -1.939f, -5.481f},  {0, 0.6981317f, kMathHalfPi}, 0.4f, 0, 0, 0x104},
};

const FxEmitterGroupEntry kSeqGroup0[] = {
    {&sequence_emitter_0_0, 15}, {&sequence_emitter_0_1, 13}, {&sequence_emitter_0_2, 15}, {&sequence_emitter_0_3, 15},
};
const FxEmitterGroupEntry kSeqGroup1[] = {
    {&sequence_emitter_1_0, 15}, {&sequence_emitter_1_1, 13}, {&sequence_emitter_1_2, 15}, {&sequence_emitter_1_3, 15},
    {&sequence_emitter_1_4, 15},
};
// clang-format on

Mat34 seq_rotation_of_angles(const float angles[3], const float values[3]) {
  // The fourth lane is the sine and cosine of a zero angle. The offset is written into the w
  // column after the rotation is built, so it is not itself rotated.
  Mat34 m;
  const Vec4 s = {std::sin(angles[0]), std::sin(angles[1]), std::sin(angles[2]), 0};
  const Vec4 c = {std::cos(angles[0]), std::cos(angles[1]), std::cos(angles[2]), 1};
  mat34_from_euler_zyx_sc(&m, s, c);
  m.r[0].w = values[0], m.r[1].w = values[1], m.r[2].w = values[2];
  return m;
}

Vec4 seq_translation(const Mat34& matrix) { return {matrix.r[0].w, matrix.r[1].w, matrix.r[2].w, 1}; }

// The carrier's bind-pose matrix of a node, through its parents.
bool seq_carrier_node_matrix(const FxSequence& seq, uint32_t node, Mat34* out) {
  // Fails without a carrier, on a row that does not open, or for a node past the model's count;
  // the caller then skips the trail. The result is in model space and still has to be multiplied
  // by the sequence's pose.
  ModelView v;
  if (!seq.carrier || !v.open(seq.carrier, seq.carrier_bytes) || node >= v.h.node_count) return false;
  const auto* locals = reinterpret_cast<const Mat34*>(seq.carrier + v.h.nodes);
  const auto* parents = reinterpret_cast<const uint16_t*>(seq.carrier + v.h.parents);
  mat34_world_of_node(int(node), out, parents, locals);
  return true;
}

// Zero for a missing or unreadable carrier, which makes the load reject every timed entry, since
// no node index is below zero.
uint32_t seq_carrier_node_count(const uint8_t* carrier, uint32_t bytes) {
  ModelView v;
  return carrier && v.open(carrier, bytes) ? v.h.node_count : 0;
}

// The global database's timed-entry rows under the sequence's name.
bool seq_find_db_entry(void*, uint32_t seq_name_hash, uint32_t sequence_name, SequenceEntryRow* row, uint8_t* node) {
  // The entry name's hash takes the namespace half of the key and the sequence's own name the
  // other half, so sequences can share the names "000", "001" and so on. A row too short for the
  // struct counts as missing, and that ends the caller's search.
  const AssetRowHandle h = adb_find_typed(&g_global_db, AssetKey{seq_name_hash, sequence_name}, kSequenceEntryType);
  if (!h) return false;
  const AdbSpan span = adb_row_column_span(h, 0, &g_global_db);
  if (!span || span.size < sizeof(SequenceEntryRow)) return false;
  std::memcpy(row, span.data, sizeof *row);
  *node = uint8_t(adb_row_extra_word(&g_global_db, h));
  return true;
}

}  // namespace

// The curve stage's carrier sits under the stage's own key, as the path stage's.
const FxSequenceDef kCurveStageSequence = {
    {kSeqPathNamespace, kSeqCurveName}, {0, -10, 0}, {5, 0, 0}, kSeqSpin, kSeqCurveEffects, kSeqCurveEvents, 1, 2, 1, 7};
// The path stage's carrier and item set sit under the stage's own key.
const FxSequenceDef kPathStageSequence = {
    {kSeqPathNamespace, kSeqPathName}, {0, -7, 0}, {13, 0, 0}, kSeqSpin, kSeqPathEffects, kSeqPathEvents, 1, 4, 1, 1023};
const EmitterGroup kFxEmitterGroupTable[kFxEmitterGroups] = {{kSeqGroup0, 4}, {kSeqGroup1, 5}};

// The remainder keeps the name at three digits: 7 gives "007", and 1000 would wrap to "000". The
// hash multiplies by 33 and adds each character as a signed byte, wrapping at 32 bits; it has to
// match the hashes the rows are stored under.
uint32_t fx_sequence_entry_hash(uint32_t count) {
  char name[12];
  const int len = std::snprintf(name, sizeof name, "%03u", count % kSeqEntryNameLimit);
  uint32_t h = kSeqEntryHashStart;
  for (int i = 0; i < len; ++i) h = h * 33u + uint32_t(int32_t(static_cast<signed char>(name[i])));
  return h;
}

// A missing model or item set is no error: its source pointer stays null and the load goes on,
// leaving a sequence that can still fire events but lacks that part.
void fx_load_sequence(const FxSequenceDef* def, FxSequence* out, const Mat34& base, float arrival) {
  FxSequenceSource src = {};
  const AssetRowHandle model = adb_find_linked_model(def->key.ns, def->key.name);
  if (model) {
    const AdbSpan span = adb_row_column_span(model, 0, &g_global_db);
    src.carrier = span.data;
    src.carrier_bytes = uint32_t(span.size);
  }
  // A key names one row: where the carrier's link holds the sequence's own
  // key, its item set sits under the batch namespace, as a model's does.
  AssetRowHandle items = adb_find_typed(&g_global_db, def->key, kSequenceItemSetType);
  if (!items) items = adb_find_typed(&g_global_db, AssetKey{kParticleBatchNamespace, def->key.name}, kSequenceItemSetType);
  if (items) {
    const AdbSpan span = adb_row_column_span(items, 0, &g_global_db);
    src.item_set = span.data;
    src.item_set_bytes = uint32_t(span.size);
  }
  src.find_entry = seq_find_db_entry;
  fx_load_sequence_from(def, src, out, base, arrival);
}

void fx_load_sequence_from(const FxSequenceDef* def, const FxSequenceSource& src, FxSequence* out,
                           const Mat34& base, float arrival) {
  *out = {};
  // The struct was just cleared, so whatever is not filled in below stays null or zero; the
  // update, restart and draw loops test for exactly that. Loading into a used sequence drops its
  // old pointers without releasing anything.
  out->def = def;
  out->base = base;
  out->arrival = arrival;
  ModelView v;
  if (src.carrier && v.open(src.carrier, src.carrier_bytes)) {
    out->carrier = src.carrier;
    out->carrier_bytes = src.carrier_bytes;
  }
  BatchItemSet set;
  if (src.item_set && fx_read_item_set(src.item_set, src.item_set_bytes, &set)) {
    // The set was read into a local, so it is copied to the arena to outlive this call; the
    // batches below are given this same pointer.
    auto* kept = static_cast<BatchItemSet*>(arena_alloc(sizeof(BatchItemSet), alignof(BatchItemSet)));
    *kept = set;
    out->items = kept;
  }
  if (def->event_count && def->events && def->kind_count) {
    // The first pass counts the events of each kind, so that each batch is sized for the events
    // that can use it. Events whose kind is out of range are not counted here, and
    // fx_update_sequence skips them too.
    uint8_t* mark = arena_scratch_mark();
    auto* per_kind = arena_scratch_array<uint32_t>(def->kind_count);
    std::memset(per_kind, 0, sizeof(uint32_t) * def->kind_count);
    for (uint32_t i = 0; i < def->event_count; ++i)
      if (def->events[i].kind < def->kind_count) ++per_kind[def->events[i].kind];
    out->events = static_cast<FxEvent*>(arena_alloc(sizeof(FxEvent) * def->event_count, alignof(FxEvent)));
    // An event's time becomes song seconds here: with an arrival of 60 and a lead of 0.4 it is
    // 59.6. A restart keeps this value, so a changed arrival needs a new load.
    for (uint32_t i = 0; i < def->event_count; ++i) out->events[i] = {GenHandle{}, 0, arrival - def->events[i].time};
    out->batches =
        static_cast<ParticleBatch*>(arena_alloc(sizeof(ParticleBatch) * def->kind_count, alignof(ParticleBatch)));
    for (uint32_t k = 0; k < def->kind_count; ++k)
      fx_init_batch(out->items, std::min<uint32_t>(per_kind[k], 255), &out->batches[k],
                    def->effects ? def->effects[k] : nullptr, rand_next(&g_rand_state));
    arena_scratch_restore(mark);
  }
  // Timed entries: the three-digit names until the first that is missing.
  const uint32_t nodes = seq_carrier_node_count(out->carrier, out->carrier_bytes);
  // The first missing name ends the search, so a gap in the numbering hides the entries after it.
  // An entry that is present but unusable is skipped without ending the search.
  for (uint32_t n = 0; src.find_entry && n < kSeqEntryNameLimit; ++n) {
    SequenceEntryRow row;
    uint8_t node = 0;
    if (!src.find_entry(src.context, fx_sequence_entry_hash(n), def->key.name, &row, &node)) break;
    if (out->entry_count >= kMaxTimedEntries || row.group >= kFxEmitterGroups || node >= nodes) continue;
    float time = arrival;
    // Without the until-arrival flag, the entry ends at the first event that has its bit. On the
    // path stage bit 5 is absent from 0x003 and 0x018 but set in 0x2E0, so the trail ends 0.3 s
    // before the arrival. With no match the time lies 1000 s back and the trail stays off in
    // normal play.
    if (!(row.time_bit & kEntryUntilArrival)) {
      time = arrival - kEntryNoEventSeconds;
      for (uint32_t i = 0; i < def->event_count && def->events; ++i)
        if (def->events[i].item_bits >> (row.time_bit & 31) & 1u) {
          time = arrival - def->events[i].time;
          break;
        }
    }
    out->entries[out->entry_count++] = {time, node, row.group};
  }
  out->seed = rand_next(&g_rand_state);
}

// Event times, the arrival and the timed entries are left as loaded. Clearing the handles along
// with the states keeps an event from reaching a burst of the run before.
void fx_restart_sequence(FxSequence* seq) {
  seq->seed = rand_next(&g_rand_state);
  for (uint32_t i = 0; seq->events && i < seq->def->event_count; ++i) {
    seq->events[i].handle = GenHandle{};
    seq->events[i].state = 0;
  }
  for (uint32_t k = 0; seq->batches && k < seq->def->kind_count; ++k) {
    fx_empty_batch(&seq->batches[k]);
  }
}

void fx_sequence_pose_at(const FxSequence& seq, const Vec4& translation, Mat34* out) {
  // The x lane is the time asked for. Past the arrival r is held at 0, which leaves the base pose
  // unchanged. On the path stage, r = 0.5 gives an offset of 13 x 0.5 = 6.5 in x and -7 x 0.125 =
  // -0.875 in y, and a turn of -5 degrees.
  const float r = std::fmax(seq.arrival - translation.x, 0.0f);
  const float a = seq.def->spin * r;
  const float s = std::sin(a), c = std::cos(a);
  Mat34 m = seq.base;
  // Turned about its own X axis: the Y and Z columns rotate.
  for (Vec4& row : m.r) {
    // Both old values are needed for both results, so they are copied before row.y is overwritten.
    // The w column is left alone: the spin turns the model in place and the path offset is added
    // in the base's outer axes.
    const float y = row.y, z = row.z;
    row.y = y * c + z * s;
    row.z = z * c - y * s;
  }
  const float* v = seq.def->velocity;
  const float* g = seq.def->acceleration;
  const float h = 0.5f * r * r;
  m.r[0].w += v[0] * r + g[0] * h;
  m.r[1].w += v[1] * r + g[1] * h;
  m.r[2].w += v[2] * r + g[2] * h;
  *out = m;
}

void fx_update_sequence(FxSequence* seq, float now, float before, bool backwards) {
  const FxSequenceDef& d = *seq->def;
  // Ageing comes before the events are polled, so a burst emitted below is not aged in the frame
  // that creates it.
  for (uint32_t k = 0; seq->batches && k < d.kind_count; ++k) fx_age_batch(&seq->batches[k]);
  for (uint32_t i = 0; seq->events && i < d.event_count; ++i) {
    const FxSequenceEvent& e = d.events[i];
    if (e.kind >= d.kind_count) continue;
    ParticleBatch* batch = &seq->batches[e.kind];
    if (!fx_poll_event(&seq->events[i], batch, now, before, backwards, kSequenceLookAheadSeconds)) continue;
    Mat34 pose;
    // The burst is placed where the model is at the event's own time, not at now, because it can
    // be emitted ahead of that moment.
    fx_sequence_pose_at(*seq, Vec4{seq->events[i].time, seq->events[i].time, seq->events[i].time,
                                   seq->events[i].time}, &pose);
    const Mat34 local = seq_rotation_of_angles(e.rotation, e.position);
    fx_emit_event_rigid(&seq->events[i], batch, now, before, cam_world_to_camera(pose), local, e.item_bits);
  }
}

void fx_sequence_look_at(const FxSequence& seq, float now, uint32_t* selection, uint32_t* mask) {
  const FxSequenceDef& d = *seq.def;
  // The initial values are what remains once no event lies ahead. Events still to come override
  // them, the farthest one setting the selection, and hide their parts. With 0.25 s left on the
  // path stage, the 0.1 and 0.2 s events apply: the mask is 0x3FF without 0x003 and 0x018, so
  // 0x3E4, and the selection is 0.
  uint32_t sel = d.initial_selection, m = d.initial_mask;
  const float left = seq.arrival - now;
  for (uint32_t i = 0; d.events && i < d.event_count; ++i) {
    if (d.events[i].time > left) break;
    sel = d.events[i].selection;
    m &= ~d.events[i].item_bits;
  }
  *selection = sel;
  *mask = m;
}

uint32_t fx_draw_sequence(FxSequence* seq, void* layers, uint8_t variant, const FxSequenceFrame& frame) {
  const FxSequenceDef& d = *seq->def;
  // The batches come before the arrival test, as bursts go on after the model itself has stopped
  // drawing.
  for (uint32_t k = 0; seq->batches && k < d.kind_count; ++k) fx_update_batch(&seq->batches[k], static_cast<DrawLayer*>(layers));
  const float now = frame.now;
  if (!(now <= seq->arrival)) return 0;
  Mat34 pose, pose_before, M, M_before;
  fx_sequence_pose_at(*seq, Vec4{now, now, now, now}, &pose);
  // The previous matrix pairs last frame's camera with the pose one frame length earlier, so the
  // two records differ by both camera and model motion.
  const float then = now - frame.frame_seconds;
  fx_sequence_pose_at(*seq, Vec4{then, then, then, then}, &pose_before);
  mat34_mul(g_game_camera.cur.transform, pose, &M);
  mat34_mul(g_game_camera.prev.transform, pose_before, &M_before);
  uint32_t selection = 0, mask = 0;
  fx_sequence_look_at(*seq, now, &selection, &mask);
  ModelView v;
  if (seq->carrier && v.open(seq->carrier, seq->carrier_bytes)) {
    ModelInstanceRecord rec = {};
    rec.world = M;
    rec.previous_world = M_before;
    // Multiplying by 257 repeats the byte in the two low bytes: 0x12 becomes 0x1212.
    rec.word = uint32_t(variant) * 257u;
    // A count of zero is treated as one, since levels - 1 would otherwise wrap. A selection past
    // the last level falls back to that last level.
    const uint32_t levels = v.h.level_count ? v.h.level_count : 1;
    gfx_submit_model_instances(std::min(selection, levels - 1), layers, seq->carrier, &rec, 1, kSequenceSubmitOrder);
  }
  if (mask && seq->items) {
    // The mask has 32 bits, and a shift by 32 or more would be undefined, so later items are not
    // drawn.
    for (uint32_t i = 0; i < seq->items->count && i < 32; ++i) {
      if (!(mask >> i & 1u)) continue;
      const FxBatchItemSinks& sinks = fx_batch_item_sinks();
      const uint8_t* model = sinks.model_for_key ? sinks.model_for_key(seq->items->model_keys[i]) : nullptr;
      if (!model) continue;
      ModelInstanceRecord rec = {};
      mat34_translate_along_axes(&rec.world, M, seq->items->offsets[i]);
      mat34_translate_along_axes(&rec.previous_world, M_before, seq->items->offsets[i]);
      gfx_submit_model_instances(0, layers, model, &rec, 1, kSequenceSubmitOrder);
    }
  }
  // Trailing emitters along each entry's node path over the coming seconds.
  uint32_t submitted = 0;
  for (uint32_t e = 0; e < seq->entry_count; ++e) {
    const FxTimedEntry& entry = seq->entries[e];
    if (!(entry.time > now) || entry.group >= kFxEmitterGroups) continue;
    Mat34 node;
    if (!seq_carrier_node_matrix(*seq, entry.node, &node)) continue;
    const EmitterGroup& group = kFxEmitterGroupTable[entry.group];
    float span = 0;
    // The trail covers the longest lifetime in the group, so one sample path serves all of its
    // emitters.
    for (uint32_t k = 0; k < group.count; ++k) span = std::fmax(span, group.emitters[k].desc->max_life);
    auto* samples = static_cast<Vec4*>(gfx_alloc_draw_record(sizeof(Vec4) * kSeqTrailSamples, 16));
    if (!samples) return submitted;
    Vec4 lo = {1e30f, 1e30f, 1e30f, 0}, hi = {-1e30f, -1e30f, -1e30f, 0};
    for (uint32_t k = 0; k < kSeqTrailSamples; ++k) {
      // Ten samples make nine steps: a span of 0.9 s is sampled every 0.1 s. The present (k = 0)
      // lands at index 9 and the farthest future time at index 0.
      const float t = now + float(k) * span / float(kSeqTrailSamples - 1);
      Mat34 p, at, w;
      fx_sequence_pose_at(*seq, Vec4{t, t, t, t}, &p);
      mat34_mul(p, node, &at);
      mat34_mul(g_game_camera.cur.transform, at, &w);
      const Vec4 q = seq_translation(w);
      samples[kSeqTrailSamples - 1 - k] = q;  // the newest sample last
      lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z), 0};
      hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z), 0};
    }
    const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
    // The sphere sits at the centre of the samples' box, with half the diagonal as radius: a box
    // of 3 x 4 x 0 gives 2.5.
    const Vec4 sphere = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2,
                         std::sqrt(dx * dx + dy * dy + dz * dz) / 2};
    Mat34 identity;
    mat34_identity(&identity);
    // seq->seed is not advanced, so an emitter gets the same seed in every frame until a restart;
    // drawing a new one here would reshuffle its particles per frame. The entry index separates
    // the trails, and the step below separates the emitters of a group.
    uint32_t seed = seq->seed ^ e;
    const double left = double(entry.time) - double(now);
    for (uint32_t k = 0; k < group.count; ++k) {
      seed = seed * kSeqTrailSeedMul + kSeqTrailSeedAdd;
      // The samples are already in camera space, hence the identity matrix. When no instance can
      // be had, the draw stops and reports what it has submitted so far.
      EmitterInstance* m = fx_spawn_emitter_ex(identity, sphere, group.emitters[k].desc, seed, samples,
                                               uint8_t(kSeqTrailSamples), span / float(kSeqTrailSamples - 1), left, left);
      if (!m) return submitted;
      m->size_scale = frame.fade;
      fx_submit_emitter(m, group.emitters[k].layer);
      ++submitted;
    }
  }
  return submitted;
}

// Cue positions come straight from the pose, without the camera. An event at 59.6 s with 10 rows
// per second is placed at row 596.
void fx_push_sequence_cues(CueSet* cues, const FxSequence& seq, float rows_per_second) {
  for (uint32_t i = 0; seq.events && i < seq.def->event_count; ++i) {
    const float t = seq.events[i].time;
    Mat34 pose;
    fx_sequence_pose_at(seq, Vec4{t, t, t, t}, &pose);
    snd_cue_push_at(cues, kSequenceCueSlot, CuePoint{pose.r[0].w, pose.r[1].w, pose.r[2].w}, t * rows_per_second,
                    1.0f);
  }
}
