// Keyed curve sets: the animation curves of scene props, stored in asset
// records and evaluated every frame at the song time. Channels come in
// groups that share a key kind (static floats, linear, smooth, one or two
// tangent slopes, weighted Bezier tangents) and pre- and post-infinity modes
// (constant, linear, cycle, cycle with offset, oscillate). A caller-owned
// state caches each channel's current segment, so a frame that stays in it
// costs one polynomial. Also: counting and finding packed channel records.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

// Record layout: unsigned 16-bit group count at offset 10, output float
// count at 12, the first group at 14. A group is a 16-bit header (bits 0-6
// channels - 1, 7-9 post mode, 10-12 pre mode, 13-15 key kind), one 16-bit
// entry per channel (kind 0: floats - 1; else bits 0-3 components - 1, bits
// 4-15 keys - 1), padding to 4 bytes, then the channels' data; groups start
// on 2-byte boundaries. A key is a float time then per component the value
// and the kind's tangent data: kind 1 and 2 nothing, 3 the slope sine s, 4
// s_in and s_out, 5 in_y, out_y, in_x, out_x.
enum CurveKeyKind { kCurveStatic, kCurveLinear, kCurveSmooth, kCurveSlope, kCurveSlopes, kCurveWeighted };
enum CurveInfinity { kCurveConstant, kCurveExtrapolate, kCurveCycle, kCurveCycleOffset, kCurveOscillate };

// Per channel of kinds 1-5: 20 bytes, then 36 per component.
struct CurveChannelState {
  int32_t cache[2];  // the key found by the last query; -1 after a reset
  int32_t segment;   // the segment whose coefficients are cached; -1 after a reset
  float start, end;  // the cached segment's times
};
struct CurveComponentState {
  uint8_t hold_start;      // the segment holds its start value
  uint8_t hold_end;        // the segment holds its end value
  uint8_t time_is_linear;  // a Bezier segment whose time needs no root solve
  uint8_t spare;
  float coef[8];
};
static_assert(sizeof(CurveChannelState) == 20 && sizeof(CurveComponentState) == 36);

// True when a record of size bytes can be evaluated: every group and channel
// inside it, kinds 0-5, and no more outputs than the record's output count.
// Loaders check with it.
bool curve_set_check(const void* set, size_t size);
// Bytes of evaluator state for the set. Other chapters call it curve_quant_size.
size_t curve_set_state_size(const void* set);
// Forgets every cached key and segment. Other chapters call it curve_quant_reset.
void curve_set_reset_state(const void* set, void* state);
// Every channel's values at the time, channel after channel, into out (the
// record's output count of floats; a set that would write more stops there).
// Other chapters call it curve_quant_decode.
void curve_set_evaluate(const void* set, float* out, void* state, float time);
// One channel of kind 1-5 with key_count keys.
void curve_group_evaluate(float* out, int kind, int components, const uint8_t* keys, int key_count, int pre_mode,
                          int post_mode, void* state, float time);

struct CurveChannelCounts {
  int a, b, v;  // 16-bit entries, floats, 12-byte vectors
};
// A: set bits among bits 1 and 3 of the six low nibbles; B: among bits 0
// and 2; V: among bits 24, 26, 28 and 30.
CurveChannelCounts curve_count_channels(uint32_t mask);
// Walks packed channel records {uint32 mask; uint16 word (bit 0 adds an
// entry); uint16 id; entries padded to 4 bytes; floats; vectors} from first
// until one has the id; null after limit records or when a record would
// reach past bytes.
const void* curve_find_channel(uint16_t id, const void* first, int limit, size_t bytes);
