/*
 * Evaluates packed sets of animation curves at a given time. One walk over the packed groups
 * serves the size check, the state size, the state reset and the evaluation, so these agree on the
 * order of channels and on where each channel's state lies. The state must be reset before the
 * first evaluation; after that it remembers the last key or segment and the segment's cubic
 * coefficients, so steady playback avoids searching and setup. A separate lookup finds a channel
 * record by id in a run of records of varying size.
 */
#include "core/anim/curve_sets.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/math/poly_roots.h"
#include "platform/os/byte_order.h"

namespace {

constexpr float kNear = 1.0f / 65536.0f;          // 2^-16
// Compared with a squared length, so it stands for a length of 2^-13.
constexpr float kShortDirection = 1.4901161e-8f;  // 2^-26
constexpr float kEpsilon = FLT_EPSILON;           // 2^-23
// A weighted key whose outgoing tangent has both parts at this value holds the segment at its end
// value.
constexpr float kHoldEnd = FLT_MAX;

float rdf(const uint8_t* bytes) {
  float v;
  std::memcpy(&v, bytes, 4);
  return v;
}

// Bytes per component of a key, by kind; 0 for kinds that do not occur.
int component_bytes(int kind) {
  // Sizes are whole floats: 4 bytes are the value alone, 8 add one tangent field, 12 two and 20
  // four. The mask keeps the index inside the table.
  static constexpr int kBytes[8] = {0, 4, 4, 8, 12, 20, 0, 0};
  return kBytes[kind & 7];
}

// A view of one channel's packed keys, which it does not own: each key is a float time followed by
// its components, one after the other.
struct Keys {
  const uint8_t* data;
  int count, components, kind, stride;
  float time(int index) const { return rdf(data + static_cast<size_t>(index) * stride); }
  // Field f of component c of key i (0 the value, then the tangent data).
  float field(int index, int count, int factor) const {
    // With 12 bytes per component, field 1 of component 2 lies 4 + 24 + 4 = 32 bytes into its key.
    return rdf(data + static_cast<size_t>(index) * stride + 4 + count * component_bytes(kind) + 4 * factor);
  }
  float value(int index, int count) const { return field(index, count, 0); }
};

struct Vec2 {
  float x, y;
};

Vec2 direction(const Keys& keys, int from, int to, int count) {
  const float dx = keys.time(to) - keys.time(from), dy = keys.value(to, count) - keys.value(from, count);
  const float len2 = dx * dx + dy * dy;
  // Keys that nearly coincide give a flat unit direction instead of a division by almost zero; the
  // negated test sends NaN the same way.
  if (!(len2 >= kShortDirection)) return {1.0f, 0.0f};
  const float len = std::sqrt(len2);
  return {dx / len, dy / len};
}

// A slope is stored as the sine of its angle, and the cosine is taken as positive so that the
// tangent points forward in time: 0.6 gives (0.8, 0.6), a slope of 0.75.
Vec2 from_sine(float sine) { return {std::sqrt(1.0f - sine * sine), sine}; }

// The outgoing tangent of key i (toward i + 1) and the incoming one of key i.
Vec2 out_tangent(const Keys& keys, int index, int ch) {
  switch (keys.kind) {
    case kCurveLinear: return direction(keys, index, index + 1, ch);
    // Both tangents of a smooth key use the line between its two neighbours, so the slope is
    // continuous through the key; an edge key uses itself for the missing side.
    case kCurveSmooth: return direction(keys, index > 0 ? index - 1 : index, index + 1 < keys.count ? index + 1 : index, ch);
    case kCurveSlope: return from_sine(keys.field(index, ch, 1));
    case kCurveSlopes: return from_sine(keys.field(index, ch, 2));
    default: return {keys.field(index, ch, 4), keys.field(index, ch, 2)};
  }
}
Vec2 in_tangent(const Keys& keys, int index, int ch) {
  switch (keys.kind) {
    // Reads the key before, so index must be at least 1; setup_segment passes the segment's end
    // key.
    case kCurveLinear: return direction(keys, index - 1, index, ch);
    case kCurveSmooth: return direction(keys, index > 0 ? index - 1 : index, index + 1 < keys.count ? index + 1 : index, ch);
    case kCurveSlope: return from_sine(keys.field(index, ch, 1));
    case kCurveSlopes: return from_sine(keys.field(index, ch, 1));
    default: return {keys.field(index, ch, 3), keys.field(index, ch, 1)};
  }
}

float ratio_or_zero(float num, float den) { return den == 0.0f ? 0.0f : num / den; }

// Pulls the time handles (u1, 1 - w) of a Bezier segment into the region
// where its time runs monotonically.
void constrain_handles(float* u1, float* weights) {
  if (!(*u1 > 1.0f || *weights > 1.0f)) return;
  const float a = *u1, b = *weights;
  // With a = u1 and b = 1 - u2, time never runs backwards while a² + ab + b² - 2a - 2b + 1 is at
  // most 0. For a = 1.2, b = 0.5 it is -0.11, and the handles stay as they are.
  if (!(a * (b + a - 2.0f) + b * (b - 2.0f) + 1.0f + kEpsilon > 0.0f)) return;
  // 4/3 is the largest a the region reaches, and there b can only be 1/3, so both handles go to
  // that point.
  if (a > 4.0f / 3.0f - kEpsilon) {
    *u1 = 4.0f / 3.0f - kEpsilon;
    *weights = 1.0f / 3.0f - kEpsilon;
    return;
  }
  // For a fixed a the bounds of b are the roots of b² + (a - 2)b + (a - 1)² = 0. With a = 1 they
  // are 0 and 1, so b = 1.5 comes down to just under 1. With a = 1.2 they are about 0.054 and
  // 0.746, so b = 0 is raised. The fmax keeps rounding from giving a negative root argument.
  const float disc = std::fmax(0.0f, (a - 2.0f) * (a - 2.0f) - 4.0f * (a - 1.0f) * (a - 1.0f));
  const float root = std::sqrt(disc);
  const float upper = ((2.0f - a) + root) * 0.5f, lower = ((2.0f - a) - root) * 0.5f;
  if (b + kEpsilon > upper)
    *weights = upper - kEpsilon;
  else if (b < lower + kEpsilon)
    *weights = lower + kEpsilon;
}

// Computes the coefficients for the span from key index to index + 1, which must exist, and
// records the segment so that later calls can reuse them.
void setup_segment(const Keys& keys, int index, CurveChannelState* st, CurveComponentState* comps) {
  const float t0 = keys.time(index), t1 = keys.time(index + 1);
  st->segment = index;
  st->start = t0;
  st->end = t1;
  for (int c = 0; c < keys.components; ++c) {
    CurveComponentState& cs = comps[c];
    const Vec2 ts = out_tangent(keys, index, c), te = in_tangent(keys, index + 1, c);
    cs.hold_start = ts.x == 0.0f && ts.y == 0.0f;
    cs.hold_end = ts.x == kHoldEnd && ts.y == kHoldEnd;
    cs.time_is_linear = 0;
    // A held component gets no coefficients, so segment_value has to test the holds before it uses
    // any.
    if (cs.hold_start || cs.hold_end) continue;
    const float v0 = keys.value(index, c), v1 = keys.value(index + 1, c);
    const Vec2 p0{t0, v0}, p3{t1, v1};
    const Vec2 p1{p0.x + ts.x / 3.0f, p0.y + ts.y / 3.0f};
    Vec2 p2{p3.x - te.x / 3.0f, p3.y - te.y / 3.0f};
    if (keys.kind != kCurveWeighted) {
      const float e = ratio_or_zero(p1.y - p0.y, p1.x - p0.x);
      const float f = ratio_or_zero(p3.y - p2.y, p3.x - p2.x);
      const float dt = t1 - t0, dv = v1 - v0;
      // Cubic in the time since t0 with end slopes e and f. For dt = 2, dv = 4 and flat ends the
      // first two coefficients are -1 and 3, which gives 2 at the middle and 4 at the end.
      cs.coef[0] = (e + f) / (dt * dt) - 2.0f * dv / (dt * dt * dt);
      cs.coef[1] = 3.0f * dv / (dt * dt) - (2.0f * e + f) / dt;
      cs.coef[2] = e;
      cs.coef[3] = v0;
      continue;
    }
    const float d = p3.x - p0.x;
    if (d == 0.0f) {
      cs.hold_start = 1;
      continue;
    }
    float u1 = (p1.x - p0.x) / d, u2 = (p2.x - p0.x) / d;
    // Handles at one and two thirds make time equal to the curve parameter, so segment_value can
    // skip the root search.
    cs.time_is_linear = std::fmax(std::fabs(u1 - 1.0f / 3.0f), std::fabs(u2 - 2.0f / 3.0f)) < kNear;
    const float u1_old = u1, u2_old = u2;
    if (u1 < 0.0f) u1 = 0.0f;
    if (u2 > 1.0f) u2 = 1.0f;
    // Measured back from the end, the second handle mirrors the first, and constrain_handles can
    // treat the two alike.
    float w = 1.0f - u2;
    constrain_handles(&u1, &w);
    u2 = 1.0f - w;
    Vec2 q1 = p1;
    // A moved handle keeps its direction; a handle with no time extent has
    // no direction to keep and keeps its value.
    if (u1 != u1_old && u1_old != 0.0f) q1.y = p0.y + u1 * (p1.y - p0.y) / u1_old;
    // A handle pulled from 1.5 to 1.0 segment lengths before the end has its value distance scaled
    // alike, from 3 to 2.
    if (u2 != u2_old && u2_old != 1.0f) p2.y = p3.y - (p3.y - p2.y) * (1.0f - u2) / (1.0f - u2_old);
    // The first three coefficients give normalised time as a cubic of the parameter, running from
    // 0 to 1 with no constant term; the next four give the value as a cubic of the same parameter.
    cs.coef[0] = 1.0f + 3.0f * u1 - 3.0f * u2;
    cs.coef[1] = 3.0f * (u2 - 2.0f * u1);
    cs.coef[2] = 3.0f * u1;
    const float y0 = p0.y, y1 = q1.y, y2 = p2.y, y3 = p3.y;
    cs.coef[3] = y3 - 3.0f * y2 + 3.0f * y1 - y0;
    cs.coef[4] = 3.0f * (y2 - 2.0f * y1 + y0);
    cs.coef[5] = 3.0f * (y1 - y0);
    cs.coef[6] = y0;
    cs.coef[7] = 0.0f;
  }
}

float segment_value(const Keys& keys, const CurveChannelState* st, const CurveComponentState& cs, int count, float time) {
  if (cs.hold_start) return keys.value(st->segment, count);
  if (cs.hold_end) return keys.value(st->segment + 1, count);
  if (keys.kind != kCurveWeighted) {
    const float d = time - st->start;
    return ((cs.coef[0] * d + cs.coef[1]) * d + cs.coef[2]) * d + cs.coef[3];
  }
  const float linear = (time - st->start) / (st->end - st->start);
  float s = linear;
  if (!cs.time_is_linear) {
    // Lowest power first: the roots are the parameters at which the segment's time equals the
    // wanted one. Unless exactly one is found in 0 to 1, the parameter falls back to 0, the start
    // value.
    const float x[4] = {-linear, cs.coef[2], cs.coef[1], cs.coef[0]};
    float roots[4];
    s = poly_roots_in_interval(x, 3, 0.0f, true, 1.0f, true, roots) == 1 ? roots[0] : 0.0f;
  }
  return ((cs.coef[3] * s + cs.coef[4]) * s + cs.coef[5]) * s + cs.coef[6];
}

// The slope that linear extrapolation continues from an edge key.
float edge_slope(const Keys& keys, int edge, int neighbour, int ch) {
  switch (keys.kind) {
    case kCurveLinear:
    case kCurveSmooth:
      // With a single key the neighbour index lies outside the keys and must not be read.
      if (keys.count < 2) return 0.0f;
      return ratio_or_zero(keys.value(neighbour, ch) - keys.value(edge, ch), keys.time(neighbour) - keys.time(edge));
    case kCurveSlope:
    case kCurveSlopes: {
      // A vertical tangent (either direction) continues flat.
      const float s = keys.field(edge, ch, 1);
      if (std::fabs(1.0f - std::fabs(s)) < kNear) return 0.0f;
      return s / std::sqrt(1.0f - s * s);
    }
    default: {
      const float in_x = keys.field(edge, ch, 3), in_y = keys.field(edge, ch, 1);
      return std::fabs(in_x) < kNear ? 0.0f : in_y / in_x;
    }
  }
}

void key_values(const Keys& keys, int index, float* out, float offset_turns) {
  for (int c = 0; c < keys.components; ++c)
    out[c] = keys.value(index, c) + offset_turns * (keys.value(keys.count - 1, c) - keys.value(0, c));
}

// Whole-set walk: calls visit(kind, components, keys, key count, pre, post,
// floats of a static channel, channel data) for each channel of each group.
// Stops (returning false) at anything that does not fit in size bytes or a
// kind that does not occur.
template <typename Visit>
bool walk_set(const uint8_t* set, size_t size, Visit&& visit) {
  if (size < 14) return false;
  const int groups = os_le16(set + 10);
  size_t at = 14;
  for (int g = 0; g < groups; ++g) {
    at = (at + 1) & ~size_t{1};
    if (at + 2 > size) return false;
    const uint16_t header = os_le16(set + at);
    at += 2;
    // Header 0x2882, for example, means 3 channels, post mode 1, pre mode 2 and kind 1.
    const int channels = (header & 0x7F) + 1;
    const int post = (header >> 7) & 7, pre = (header >> 10) & 7, kind = header >> 13;
    if (kind > kCurveWeighted) return false;
    const size_t entries = at;
    at += 2 * static_cast<size_t>(channels);
    at = (at + 3) & ~size_t{3};
    // Covers the entry table before it is read, and keeps size - at from wrapping in the test
    // below.
    if (at > size) return false;
    for (int ch = 0; ch < channels; ++ch) {
      const uint16_t entry = os_le16(set + entries + 2 * ch);
      size_t bytes;
      int components, keys = 0;
      if (kind == kCurveStatic) {
        components = entry + 1;
        bytes = 4 * static_cast<size_t>(components);
      } else {
        // Four bits hold the components less one and twelve the keys less one: 0x0052 is 3
        // components and 6 keys, which at 12 bytes per component take 6 * (4 + 36) = 240 bytes.
        components = (entry & 0xF) + 1;
        keys = (entry >> 4) + 1;
        bytes = static_cast<size_t>(keys) * (4 + components * component_bytes(kind));
      }
      if (bytes > size - at) return false;
      if (!visit(kind, components, set + at, keys, pre, post)) return false;
      at += bytes;
    }
  }
  return true;
}

// Sets without a size are walked as far as their own counts say; loaders
// have checked them with curve_set_check.
constexpr size_t kTrustedSize = ~size_t{0} >> 1;

}  // namespace

bool curve_set_check(const void* set, size_t size) {
  // Needed ahead of the walk's own test, because the output count is read first.
  if (size < 14) return false;
  const auto* p = static_cast<const uint8_t*>(set);
  const size_t outputs = os_le16(p + 12);
  size_t written = 0;
  return walk_set(p, size, [&](int, int components, const uint8_t*, int, int, int) {
    written += components;
    return written <= outputs;
  });
}

size_t curve_set_state_size(const void* set) {
  size_t bytes = 0;
  walk_set(static_cast<const uint8_t*>(set), kTrustedSize, [&](int kind, int components, const uint8_t*, int, int, int) {
    // Static channels have no state. Reset and evaluation advance by this same amount per keyed
    // channel, so the three must change together.
    if (kind != kCurveStatic) bytes += sizeof(CurveChannelState) + sizeof(CurveComponentState) * components;
    return true;
  });
  return bytes;
}

void curve_set_reset_state(const void* set, void* state) {
  auto* at = static_cast<uint8_t*>(state);
  walk_set(static_cast<const uint8_t*>(set), kTrustedSize, [&](int kind, int components, const uint8_t*, int, int, int) {
    if (kind == kCurveStatic) return true;
    auto* st = reinterpret_cast<CurveChannelState*>(at);
    // -1 matches no key or segment, so the first evaluation searches the keys and computes fresh
    // coefficients.
    st->cache[0] = st->cache[1] = -1;
    st->segment = -1;
    auto* comps = reinterpret_cast<CurveComponentState*>(st + 1);
    for (int c = 0; c < components; ++c) comps[c].hold_start = comps[c].hold_end = 0;
    at += sizeof(CurveChannelState) + sizeof(CurveComponentState) * components;
    return true;
  });
}

void curve_set_evaluate(const void* set, float* out, void* state, float time) {
  const auto* p = static_cast<const uint8_t*>(set);
  const size_t outputs = os_le16(p + 12);
  size_t written = 0;
  auto* at = static_cast<uint8_t*>(state);
  walk_set(p, kTrustedSize, [&](int kind, int components, const uint8_t* data, int keys, int pre, int post) {
    // Tested before writing, so a set with more components than its output count stops here
    // instead of running past out.
    if (written + components > outputs) return false;
    if (kind == kCurveStatic) {
      std::memcpy(out + written, data, 4 * static_cast<size_t>(components));
    } else {
      curve_group_evaluate(out + written, kind, components, data, keys, pre, post, at, time);
      at += sizeof(CurveChannelState) + sizeof(CurveComponentState) * components;
    }
    written += components;
    return true;
  });
}

void curve_group_evaluate(float* out, int kind, int components, const uint8_t* keys, int key_count, int pre_mode,
                          int post_mode, void* state, float time) {
  if (key_count <= 0 || kind < kCurveLinear || kind > kCurveWeighted) return;
  const Keys k{keys, key_count, components, kind, 4 + components * component_bytes(kind)};
  auto* st = static_cast<CurveChannelState*>(state);
  auto* comps = reinterpret_cast<CurveComponentState*>(st + 1);
  const int n = key_count;
  const float t_first = k.time(0), t_last = k.time(n - 1);

  // Outside the keys: hold, extrapolate, or map the time back into them.
  float t = time, turns = 0.0f;
  if (time < t_first || time > t_last) {
    const bool before = time < t_first;
    const int mode = before ? pre_mode : post_mode;
    const int edge = before ? 0 : n - 1;
    const float range = t_last - t_first;
    if (mode == kCurveExtrapolate) {
      const int neighbour = before ? 1 : n - 2;
      for (int c = 0; c < components; ++c)
        out[c] = k.value(edge, c) + edge_slope(k, edge, neighbour, c) * (time - k.time(edge));
      return;
    }
    // Any other mode, or keys that span no time, holds the edge key; the range is a divisor below.
    if (mode < kCurveCycle || mode > kCurveOscillate || !(range > 0.0f)) {
      key_values(k, edge, out, 0.0f);
      return;
    }
    // For keys from 0 to 2, time 4.5 gives q = 1.25, rest 0.5 and repeats 2, so a cycle reads time
    // 0.5. Time 2.5 gives repeats 1, and an oscillation, mirrored on odd repeats, reads 1.5.
    const float q = (time - (before ? t_first : t_last)) / range;
    const float whole = std::trunc(q);
    const float rest = std::fabs(q - whole) * range;
    const float repeats = std::fabs(whole) + 1.0f;
    const float cycled = before ? t_last - rest : t_first + rest;
    const float mirrored = before ? t_first + rest : t_last - rest;
    t = cycled;
    if (mode == kCurveOscillate && std::fmod(repeats, 2.0f) == 1.0f) t = mirrored;
    // Each repeat adds the rise from first to last key, or subtracts it before the first: a rise
    // of 10 in the second repeat adds 20.
    if (mode == kCurveCycleOffset) turns = before ? -repeats : repeats;
  }

  // In range: the cached key decides when the time stays next to it.
  int key = -1, segment = -1;
  const int i = st->cache[0];
  // Tries the segments on either side of the cached key. A time within 2^-16 of the far key snaps
  // to it; a time equal to the cached key's own is left to the search.
  if (i >= 0 && i < n) {
    if (i < n - 1 && t > k.time(i)) {
      const float next = k.time(i + 1);
      if (std::fabs(t - next) < kNear)
        key = i + 1;
      else if (t < next)
        segment = i;
    } else if (i > 0 && t < k.time(i)) {
      const float prev = k.time(i - 1);
      if (std::fabs(t - prev) < kNear)
        key = i - 1;
      else if (t > prev)
        segment = i - 1;
    }
  }
  if (key < 0 && segment < 0) {
    // For keys at 0, 1 and 2, time 1.5 ends with lo = 2 and so segment 1. A segment is chosen only
    // when lo is neither 0 nor n, so it has a key at both ends.
    int lo = 0, hi = n;  // j = the number of keys before t
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (k.time(mid) < t)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo < n && k.time(lo) == t)
      key = lo;
    else if (lo == 0)
      key = 0;
    else if (lo == n)
      key = n - 1;
    else
      segment = lo - 1;
  }
  if (key >= 0) {
    st->cache[0] = st->cache[1] = key;
    key_values(k, key, out, turns);
    return;
  }
  st->cache[0] = st->cache[1] = segment;
  // Coefficients are kept while the segment stays the same, so a state must serve one channel and
  // be reset if its keys change.
  if (segment != st->segment) setup_segment(k, segment, st, comps);
  for (int c = 0; c < components; ++c) {
    out[c] = segment_value(k, st, comps[c], c, t);
    if (turns != 0.0f) out[c] += turns * (k.value(n - 1, c) - k.value(0, c));
  }
}

CurveChannelCounts curve_count_channels(uint32_t mask) {
  // The low 24 bits interleave two sets, odd and even bits, which are counted apart; the third
  // count takes the even bits of the top byte. 0x04000003 counts one in each.
  return {std::popcount(mask & 0x00AAAAAAu), std::popcount(mask & 0x00555555u), std::popcount(mask & 0x55000000u)};
}

const void* curve_find_channel(uint16_t id, const void* first, int limit, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(first);
  size_t at = 0;
  for (int r = 0; r < limit; ++r) {
    if (bytes - at < 8) return nullptr;
    const uint32_t mask = os_le32(p + at);
    const uint16_t word = os_le16(p + at + 4), record_id = os_le16(p + at + 6);
    const CurveChannelCounts n = curve_count_channels(mask);
    // An 8-byte head, 16-bit entries padded to 4 bytes, then 4 and 12 bytes per counted channel:
    // with n.a = 2, an odd word, n.b = 1 and n.v = 1 the size is 16 + 4 + 12 = 32.
    const size_t size = ((8 + 2 * static_cast<size_t>(n.a + (word & 1)) + 3) & ~size_t{3}) + 4 * n.b + 12 * n.v;
    // Tested before the id, so a matching record that runs past the end also gives null, and at
    // never exceeds bytes.
    if (size > bytes - at) return nullptr;
    if (record_id == id) return p + at;
    at += size;
  }
  return nullptr;
}
