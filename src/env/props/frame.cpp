// The stage props per frame: the channels sampled, every part's pose at a
// song time, each part's burst fired when its time comes, the four music
// lights, the draw of every part that has appeared, and the build's ray
// test that decides from how far ahead a plain note shows.
#include <cmath>

#include "core/anim/model_instances.h"
#include "core/math/rotation.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "core/memory/arena.h"
#include "data_tables/render/model_row.h"
#include "env/props/stage_props.h"
#include "render/device/state_shadow.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"
#include "render/lighting/level_lights.h"
#include "render/view/cameras.h"

// Poses, fires and draws the stage props, and finds how far a ray gets before it meets one. The
// update polls each part's event and emits its burst at the pose the part will hold at the event's
// time, then ages the batches and sets the lights. The draw submits parts whose event has reached
// state 2 and keeps its times for the next draw's previous poses. All three share the same pose
// functions, where channels are sampled in seconds but env_prop_transform takes rows. Sampling
// moves cursors stored in the props, so even asking for a pose writes to them.
const uint32_t kStagePropLightSlots[4] = {10, 11, 12, 13};

namespace {

constexpr float kEventLead = 2.0f;
constexpr float kMoverRow = 12.0f;
constexpr float kMoverScale = 0.4f;
constexpr float kChannelBurst = 50.0f;
constexpr float kRingBurst = 30.0f;
constexpr float kRingBaseScale = 0.8f;
constexpr float kRingLinkScale = 1.028f;
constexpr float kShortKey = 1.0f / 1024.0f;
constexpr float kLightFloor = 1.0f / 1024.0f;
// Also the answer when nothing is hit, so a result of 100 means no part was found nearer.
constexpr float kRayReach = 100.0f;

// The stage light the four music slots share: a dim violet that ramps to a
// bright violet as its band rises past 0.95.
constexpr LightDesc kStagePropLight = {0,     {0, 0, 0}, {0.1f, 0.0f, 0.125f, 0.0f}, {0.75f, 0.3f, 1.0f, 1.0f},
                                       0.95f, 0.5f,      {0.75f, 0.3f, 1.0f, 1.0f},  {0.75f, 0.3f, 1.0f, 1.0f},
                                       1.0f};

// Falls back to one row a second without a usable rate, so callers can divide by the result; rows
// and seconds are then the same number.
float frame_rps(const StageProps* props) {
  return props->play && props->play->rows_per_second > 0.0f ? props->play->rows_per_second : 1.0f;
}

// Multiplies the turn in on the right, so the part turns about its own z axis. The translation
// sits in w and is left alone, so the part stays where it is.
Mat34 turned_about_z(const Mat34& m, float a) {
  const float c = std::cos(a), s = std::sin(a);
  Mat34 out = m;
  for (Vec4& r : out.r) {
    const float x = r.x, y = r.y;
    r.x = x * c + y * s;
    r.y = y * c - x * s;
  }
  return out;
}

Mat34 turned_about_y(const Mat34& m, float a) {
  const float c = std::cos(a), s = std::sin(a);
  Mat34 out = m;
  for (Vec4& r : out.r) {
    const float x = r.x, z = r.z;
    r.x = x * c - z * s;
    r.z = x * s + z * c;
  }
  return out;
}

// Leaves w alone: scaling resizes a part in place and never moves it. Offsets that should follow
// the scale must be scaled by the caller, as env_channel_prop_pose does.
void scale_linear(Mat34* m, float s) {
  for (Vec4& r : m->r) r.x *= s, r.y *= s, r.z *= s;
}

// The rotation part of `b` times `q`, keeping b's translation.
Mat34 rotate_by(const Mat34& b, const Mat34& q) {
  Mat34 out;
  for (int32_t i = 0; i < 3; ++i) {
    const Vec4& r = b.r[i];
    out.r[i] = Vec4{r.x * q.r[0].x + r.y * q.r[1].x + r.z * q.r[2].x, r.x * q.r[0].y + r.y * q.r[1].y + r.z * q.r[2].y,
                    r.x * q.r[0].z + r.y * q.r[1].z + r.z * q.r[2].z, r.w};
  }
  return out;
}

// A part's carrier at point p of its pose.
void emit_point_burst(const Vec4& p, float size, FxEvent* event, ParticleBatch* batch, float now, float prev,
                      const Mat34& pose) {
  Mat34 at;
  mat34_identity(&at);
  at.r[0].w = p.x, at.r[1].w = p.y, at.r[2].w = p.z;
  // Splits the pose in two: a pure translation to p, and the pose with p taken off its
  // translation. Translation times rest gives the pose back, and the first factor alone goes
  // through the camera transform.
  Mat34 rest = pose;
  rest.r[0].w -= p.x, rest.r[1].w -= p.y, rest.r[2].w -= p.z;
  fx_emit_timed_burst(event, Vec4{size, 0, 0, 0}, batch, now, prev, cam_track_to_camera(at), rest);
}

// The model's node locals with node `spin` turned about z; null when the
// model has no nodes. The spin node must lie in the first level's range.
Mat34* node_matrices(const uint8_t* model, uint8_t spin, float seconds, float start, float rate) {
  ModelView view;
  if (!model || !view.open(model, ModelView::stated_size(model)) || !view.h.node_count) return nullptr;
  // The locals are a copy, so the spin never alters the model's own data. They live in the arena
  // until env_draw_stage_props restores its mark, so a caller elsewhere needs a mark of its own.
  Mat34* locals = static_cast<Mat34*>(arena_alloc(sizeof(Mat34) * view.h.node_count, 16));
  const uint8_t* block = static_cast<const uint8_t*>(view.node_block());
  for (uint32_t i = 0; i < view.h.node_count; ++i) mat34_copy_from(&locals[i], block + size_t(i) * kModelNodeMatrixSize);
  const bool in_range = view.h.level_count > 0 && spin >= view.h.levels[0].first_node && spin < view.h.levels[0].end_node;
  if (spin != kPropNoNode && in_range) locals[spin] = env_spin_about_z(seconds, start, rate, locals[spin]);
  return locals;
}

// The parts' material selectors: the main prop, the channel props, the
// rings and the items each their own; a mover its lane's.
constexpr uint8_t kMainId = 10, kChannelId = 11, kRingId = 12, kItemId = 13;
constexpr uint32_t kPropIdKind = 2;

void submit(const uint8_t* model, const Mat34& pose, const Mat34& previous, const Mat34* nodes, uint8_t id) {
  ModelView view;
  if (!model || !g_gfx_layers || !view.open(model, ModelView::stated_size(model)) || view.h.level_count == 0) return;
  ModelInstanceRecord instance = {};
  instance.world = cam_track_to_world(pose);
  instance.previous_world = cam_track_to_world(previous, true);
  instance.pose = nodes;
  // The id fills both low bytes and the kind sits above them: the main prop's id 10 gives 10 +
  // 2560 + 131072, or 0x20A0A.
  instance.word = uint32_t(id) | uint32_t(id) << 8 | kPropIdKind << 16;
  gfx_submit_model_instances(0, g_gfx_layers, model, &instance, 1, 0);
}

// Decides whether a part is drawn; until its event reaches state 2, just its batch is handled.
bool done(const FxEvent& e) { return e.state == 2; }

// A mover without lane keys has no place on the stage, so it is neither fired, drawn nor tested by
// rays.
bool mover_shows(const PropMover& m) { return m.lane.count > 0; }

}  // namespace

// Two parabolas that meet at 0.5 with equal slope: 0.25 gives 0.125 and 0.75 gives 0.875.
float env_ease_in_out(float f) { return f < 0.5f ? 2.0f * f * f : 1.0f - 2.0f * (1.0f - f) * (1.0f - f); }

// Keys must be sorted by start. The saved cursor makes forward play cheap, and the second walk
// steps back after a rewind, so the result does not depend on earlier calls. In a gap between keys
// the last one's end value holds. A key from 0 to 8 over seconds 2 to 4, sampled at 3.5, has f =
// 0.75, eased to 0.875, and gives 7.
float env_sample_interval_channel(IntervalChannel* c, float t) {
  if (!c->count) return 0.0f;
  int32_t k = c->cursor < c->count ? c->cursor : 0;
  while (k + 1 < c->count && t >= c->keys[k + 1].start) ++k;
  while (k > 0 && t < c->keys[k].start) --k;
  c->cursor = uint16_t(k);
  const IntervalKey& key = c->keys[k];
  if (t >= key.end) return key.to;
  const float span = key.end - key.start;
  // A key this short stays at its start value until its end, which avoids dividing by a span near
  // zero.
  const float f = span < kShortKey ? 0.0f : (t - key.start) / span;
  return key.from + (key.to - key.from) * env_ease_in_out(f);
}

// Integrates a rate that moves smoothly from key.rate to next.rate, so speed has no jump at either
// key. Over the whole interval the turn is the mean rate times its length: rates 1 and 3 over 2
// seconds add 4 radians, of which 1.375 are done halfway. next.angle is not read, so the keys'
// angles must already agree with this sum or the part jumps at the next key.
float env_rotation_key_blend(const RotationKey& key, const RotationKey& next, float t) {
  const float d = next.time - key.time;
  // Two keys at one time: the next is reached at once.
  const float u = d != 0.0f ? (t - key.time) / d : 1.0f;
  return math_wrap_angle(key.angle + key.rate * d * u + (next.rate - key.rate) * d * u * u * u * (1.0f - 0.5f * u));
}

float env_sample_rotation_channel(RotationChannel* c, float t) {
  if (!c->count) return 0.0f;
  int32_t k = c->cursor < c->count ? c->cursor : 0;
  while (k + 1 < c->count && c->keys[k + 1].time <= t) ++k;
  while (k > 0 && c->keys[k].time > t) --k;
  c->cursor = uint16_t(k);
  const RotationKey& key = c->keys[k];
  // Past the last key the part keeps turning at that key's rate. The clamp matters for a lone key
  // sampled before its time, which holds its angle instead of turning backwards.
  if (k + 1 == c->count) return math_wrap_angle(key.angle + std::fmax(t - key.time, 0.0f) * key.rate);
  return env_rotation_key_blend(key, c->keys[k + 1], t);
}

// The linked form of the channel sampler, with the same blend and the same run-on after the last
// key. The list is circular and its head holds no key, so reaching the head again means the end.
// No cursor is kept: each call walks from the first node.
float env_sample_rotation_list(const PropList* list, float t) {
  const PropListNode* first = list->head.next;
  if (first == &list->head) return 0.0f;
  const PropListNode* k = first;
  while (k->next != &list->head && k->next->w[0] <= t) k = k->next;
  const RotationKey key{k->w[0], k->w[1], k->w[2]};
  if (k->next == &list->head) return math_wrap_angle(key.angle + std::fmax(t - key.time, 0.0f) * key.rate);
  return env_rotation_key_blend(key, RotationKey{k->next->w[0], k->next->w[1], k->next->w[2]}, t);
}

Mat34 env_turned_anchor_basis(float angle) {
  const Mat34 anchor = {{{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}}};
  return turned_about_y(anchor, angle);
}

Mat34 env_spin_about_z(float seconds, float start, float rate, const Mat34& m) {
  // Wrapping keeps the angle small late in a song, where seconds times rate grows large. At start
  // the turn is zero.
  return turned_about_z(m, math_wrap_angle((seconds - start) * rate));
}

// t is in seconds for the channels and is turned into rows for the transform stack. out_lane may
// be null; when given, it receives the unrounded lane, from which the draw picks the mover's
// material.
Mat34 env_mover_pose(StageProps* props, float t, int32_t i, float* out_lane) {
  PropMover& m = props->movers[i];
  const float lane = env_sample_interval_channel(&m.lane, t);
  const float angle = env_sample_interval_channel(&m.angle, t);
  const float height = env_sample_interval_channel(&m.height, t);
  const Mat34 r = env_turned_anchor_basis(angle);
  const Vec4 s = env_prop_screen_point(props, kMoverRow, lane);
  Mat34 m0 = r;
  m0.r[0].w = s.x, m0.r[1].w = s.y, m0.r[2].w = height;
  const Mat34 sway = play_eval_transform_stack(t * frame_rps(props), &m.stack);
  Mat34 out;
  mat34_mul(m0, sway, &out);
  // Scaling after the product resizes the mover but not the offset that the sway adds to its
  // position.
  scale_linear(&out, kMoverScale * env_prop_scale(props->play));
  if (out_lane) *out_lane = lane;
  return out;
}

// group is the props' transform at the same moment as t; the caller computes it once and passes it
// to each channel prop.
Mat34 env_channel_prop_pose(StageProps* props, int32_t k, float t, const Mat34& group) {
  const ChannelPropRow& row = kChannelPropRows[k];
  const float a = env_sample_rotation_channel(&props->channel_props[k].channel, t);
  Mat34 id;
  mat34_identity(&id);
  Mat34 l = turned_about_y(id, a);
  // Negating the first two rows is a half turn about z, not a mirror, so the winding of the faces
  // is kept. It must come before the offset is written, which would otherwise be cleared.
  if (row.side < 0.0f)
    for (int32_t i = 0; i < 2; ++i) l.r[i] = Vec4{-l.r[i].x, -l.r[i].y, -l.r[i].z, 0.0f};
  const float sm = kPropModelRows[row.model].scale;
  // The offset is scaled by hand because scale_linear below does not touch translations. It runs
  // along the group's y axis, although the row calls it x.
  l.r[1].w = row.x * sm;
  Mat34 out;
  mat34_mul(group, l, &out);
  scale_linear(&out, sm);
  return out;
}

Mat34 env_ring_base(const Mat34& group) {
  Mat34 out = group;
  scale_linear(&out, kRingBaseScale);
  return out;
}

// Each ring is a quarter turn about y from the one before, then turned by its own angle about z.
// Since rotate_by keeps the translation, the rings stay concentric.
Mat34 env_ring_link(float angle, const Mat34& previous) {
  const Mat34 quarter = {{{0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}}};
  Mat34 q = turned_about_z(quarter, angle);
  scale_linear(&q, kRingLinkScale);
  return rotate_by(previous, q);
}

// Builds the chain from the base through ring k, because each ring carries the turns of those
// before it. The draw and the ray test carry a running matrix instead of calling this per ring.
Mat34 env_ring_pose(StageProps* props, float t, int32_t k) {
  Mat34 b = env_ring_base(env_prop_transform(props, t * frame_rps(props)));
  for (int32_t j = 0; j <= k; ++j) b = env_ring_link(env_sample_rotation_channel(&props->rings[j].channel, t), b);
  return b;
}

// Rebuilds the pose from its normalised axes with one scale, the length of its first column, and
// restores the translation. A zero column is left as it is rather than divided by its length.
Mat34 env_uniform_pose(const Mat34& m) {
  Vec4 c[3];
  for (int32_t j = 0; j < 3; ++j) c[j] = Vec4{(&m.r[0].x)[j], (&m.r[1].x)[j], (&m.r[2].x)[j], 0.0f};
  const float len = std::sqrt(vec4_dot3(c[0], c[0]));
  for (Vec4& v : c) {
    const float l = std::sqrt(vec4_dot3(v, v));
    if (l > 0.0f) v = Vec4{v.x / l, v.y / l, v.z / l, 0.0f};
  }
  Mat34 out;
  mat34_basis_from_vectors(c[0], c[2], c[1], &out);
  scale_linear(&out, len);
  for (int32_t i = 0; i < 3; ++i) out.r[i].w = m.r[i].w;
  return out;
}

void env_update_stage_props(StageProps* props, const StagePropFrame& frame) {
  const float rps = frame_rps(props), spr = 1.0f / rps;
  const float now = frame.song_seconds + frame.display_offset_seconds;
  // The previous frame arrives in rows and the offset in seconds, so the offset goes into rows
  // before the sum is converted: row 240 at 8 rows a second with 0.1 s of offset gives 240.8 / 8 =
  // 30.1 s.
  const float prev = (frame.previous_rows + frame.display_offset_seconds * rps) * spr;
  const bool back = frame.back;
  auto poll = [&](FxEvent* e, ParticleBatch* b) { return fx_poll_event(e, b, now, prev, back, kEventLead); };
  if (poll(&props->main_event, &props->slots[kPropModelMain].batch))
    fx_fire_event_burst(&props->main_event, &props->slots[kPropModelMain].batch, now, prev,
                        cam_track_to_camera(env_prop_transform(props, props->main_event.time * rps)));
  for (int32_t i = 0; i < props->mover_count; ++i) {
    PropMover& m = props->movers[i];
    if (!mover_shows(m) || !poll(&m.event, &props->slots[kPropModelMover].batch)) continue;
    // Posed at the event's time, not at now, so the burst forms where the mover will be when it
    // appears.
    const Mat34 pose = env_mover_pose(props, m.event.time, i, nullptr);
    m.event.handle = fx_emit_batch_burst(&props->slots[kPropModelMover].batch, cam_track_to_camera(pose),
                                         m.event.time - now, m.event.time - prev, rand_next(&g_rand_state));
  }
  for (int32_t k = 0; props->channel_props && k < kChannelProps; ++k) {
    ChannelProp& c = props->channel_props[k];
    ParticleBatch* b = &props->slots[kChannelPropRows[k].model].batch;
    if (!(c.event.time < kPropNoTime) || !poll(&c.event, b)) continue;
    const Mat34 pose = env_channel_prop_pose(props, k, c.event.time, env_prop_transform(props, c.event.time * rps));
    emit_point_burst(c.launch_point, kChannelBurst, &c.event, b, now, prev, pose);
  }
  for (int32_t k = 0; props->rings && k < kPropRings; ++k) {
    PropRing& r = props->rings[k];
    ParticleBatch* b = &props->slots[kPropModelRing].batch;
    // An unlaunched ring ends the chain.
    if (!(r.event.time < kPropNoTime)) break;
    if (!poll(&r.event, b)) continue;
    emit_point_burst(r.launch_point, kRingBurst, &r.event, b, now, prev, env_ring_pose(props, r.event.time, k));
  }
  for (int32_t k = 0; props->items && k < kPropItems; ++k) {
    PropItem& it = props->items[k];
    ParticleBatch* b = &props->slots[it.model].batch;
    // env_start_prop_items leaves keys null for items that never launch or found no room, so these
    // are skipped here, in the draw and in the ray test.
    if (!it.keys || !poll(&it.event, b)) continue;
    Mat34 pose;
    env_item_pose(props, k, it.event.time, env_prop_transform(props, it.event.time * rps), &pose);
    it.event.handle = fx_emit_batch_burst(b, cam_track_to_camera(pose), it.event.time - now, it.event.time - prev,
                                          rand_next(&g_rand_state));
  }
  // Runs once per slot after all the polls, since several parts can share one model's batch;
  // ageing inside the loops above would age a shared batch repeatedly.
  for (PropModelSlot& slot : props->slots) fx_age_batch(&slot.batch);
  Mat34 id;
  mat34_identity(&id);
  for (int32_t n = 0; n < 4; ++n) {
    const float level = frame.band_levels[n];
    const float v = level >= kLightFloor ? level : 0.0f;
    gfx_set_light_slot(kStagePropLightSlots[n], id, kStagePropLight, Vec4{v, v, v, v}, Vec4{1, 1, 1, 1});
  }
}

void env_draw_stage_props(StageProps* props, const StagePropFrame& frame, float now_rows_in) {
  // Batches are updated before the early return, so bursts are handled even while the main prop
  // has yet to appear and no part is drawn.
  for (PropModelSlot& slot : props->slots) fx_update_batch(&slot.batch, g_gfx_layers);
  if (!done(props->main_event)) return;
  const GfxLayerRoutes routes = gfx_set_layer_routes({2, 6});
  const ArenaMark mark = arena_mark();
  const float rps = frame_rps(props);
  const float now_rows = now_rows_in + frame.display_offset_seconds * rps;
  const float now = frame.song_seconds + frame.display_offset_seconds;
  // The first draw has no earlier times, so it uses the current ones and previous poses equal
  // current ones, which means no false motion.
  const float prev_rows = props->previous_valid ? props->previous_rows : now_rows;
  const float prev = props->previous_valid ? props->previous_seconds : now;
  const Mat34 group = env_prop_transform(props, now_rows);
  const Mat34 group_prev = env_prop_transform(props, prev_rows);
  {
    const PropModelSlot& s = props->slots[kPropModelMain];
    Mat34 w = group, wp = group_prev;
    scale_linear(&w, kPropModelRows[kPropModelMain].scale);
    scale_linear(&wp, kPropModelRows[kPropModelMain].scale);
    submit(s.model, w, wp,
           node_matrices(s.model, props->main_spin_node, now, props->main_event.time, props->main_spin_rate), kMainId);
  }
  for (int32_t i = 0; i < props->mover_count; ++i) {
    PropMover& m = props->movers[i];
    if (!mover_shows(m) || !done(m.event)) continue;
    float lane;
    const Mat34 pose = env_mover_pose(props, now, i, &lane);
    const Mat34 pose_prev = env_mover_pose(props, prev, i, nullptr);
    if (m.event_count) {
      // The beam follows the mover while it fires.
      int32_t e = m.event_cursor < m.event_count ? m.event_cursor : 0;
      while (e + 1 < m.event_count && m.events[e + 1].start <= now) ++e;
      while (e > 0 && m.events[e].start > now) --e;
      m.event_cursor = uint16_t(e);
      // Cursor search as in the channels; between two events the chart object is not aimed.
      if (now >= m.events[e].start && now <= m.events[e].end) env_aim_chart_object(props, m.events[e].index, pose);
    }
    const PropModelSlot& s = props->slots[kPropModelMover];
    submit(s.model, pose, pose_prev, node_matrices(s.model, props->mover_spin_node, now, m.event.time, m.spin_rate),
           uint8_t(std::lround(lane) + 1));
  }
  for (int32_t k = 0; props->channel_props && k < kChannelProps; ++k) {
    if (!done(props->channel_props[k].event)) continue;
    const PropModelSlot& s = props->slots[kChannelPropRows[k].model];
    // The two poses share one channel cursor and C++ does not fix which argument is evaluated
    // first. Either order gives the same poses because the sampler searches both ways.
    submit(s.model, env_channel_prop_pose(props, k, now, group), env_channel_prop_pose(props, k, prev, group_prev), nullptr,
           kChannelId);
  }
  if (props->rings) {
    Mat34 b = env_ring_base(group), bp = env_ring_base(group_prev);
    // Stops at the first ring that is not done, since later ones hang from it.
    for (int32_t k = 0; k < kPropRings && done(props->rings[k].event); ++k) {
      b = env_ring_link(env_sample_rotation_channel(&props->rings[k].channel, now), b);
      bp = env_ring_link(env_sample_rotation_channel(&props->rings[k].channel, prev), bp);
      submit(props->slots[kPropModelRing].model, b, bp, nullptr, kRingId);
    }
  }
  for (int32_t k = 0; props->items && k < kPropItems; ++k) {
    const PropItem& it = props->items[k];
    if (!it.keys || !done(it.event)) continue;
    Mat34 pose, pose_prev;
    env_item_pose(props, k, now, group, &pose);
    env_item_pose(props, k, prev, group_prev, &pose_prev);
    submit(props->slots[it.model].model, pose, pose_prev, nullptr, kItemId);
  }
  // Both values already include the display offset, so the next draw must not add it again.
  props->previous_seconds = now;
  props->previous_rows = now_rows;
  props->previous_valid = 1;
  arena_restore(mark);
  gfx_set_layer_routes(routes);
}

// Returns the distance to the nearest part that has launched by the given row, or kRayReach when
// none is hit or no ray service is set.
float env_prop_blocking_row(StageProps* props, int32_t lane, int32_t row) {
  const StagePropServices* play = props->play;
  float d = kRayReach;
  if (!play || !play->raycast_to_row) return d;
  const float rps = frame_rps(props);
  const float t = float(row) / rps;
  const Vec4 e = env_prop_lane_point(props, 0.0f, lane, 0);
  const Mat34 m = env_prop_transform(props, float(row));
  auto cast = [&](const Mat34& pose, int32_t model) {
    const PropModelSlot& s = props->slots[model];
    float r;
    // r is written by the cast, so it is read only after a reported hit.
    if (s.has_shapes && play->raycast_to_row(pose, e, &r, 0, s.shapes) && r < d) d = r;
  };
  // The spin is applied to the whole pose here, whereas the draw turns a single node of the model.
  cast(env_spin_about_z(t, props->main_event.time, props->main_spin_rate, m), kPropModelMain);
  for (int32_t i = 0; i < props->mover_count; ++i) {
    PropMover& mv = props->movers[i];
    // Ends the scan rather than skipping, so movers have to be stored in order of launch time.
    if (!mover_shows(mv) || mv.event.time > t) break;
    cast(env_spin_about_z(t, mv.event.time, mv.spin_rate, env_mover_pose(props, t, i, nullptr)), kPropModelMover);
  }
  for (int32_t k = 0; props->channel_props && k < kChannelProps; ++k)
    if (props->channel_props[k].event.time <= t) cast(env_channel_prop_pose(props, k, t, m), kChannelPropRows[k].model);
  if (props->rings) {
    Mat34 b = env_ring_base(m);
    for (int32_t k = 0; k < kPropRings && props->rings[k].event.time <= t; ++k) {
      b = env_ring_link(env_sample_rotation_channel(&props->rings[k].channel, t), b);
      cast(b, kPropModelRing);
    }
  }
  for (int32_t k = 0; props->items && k < kPropItems; ++k) {
    const PropItem& it = props->items[k];
    if (!it.keys || it.event.time > t) continue;
    Mat34 pose;
    // Where the drift has not yet reached t, the sampler answers with the latest key made, so the
    // drift should be run through t before this test.
    env_item_pose(props, k, t, m, &pose);
    cast(env_uniform_pose(pose), it.model);
  }
  return d;
}
