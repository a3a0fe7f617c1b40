/*
 * Turns a credits script into letters that fly in, hold and fly out, and moves, shoots and resets
 * them. Layout does the planning: it splits the script into pages and lines, draws each line's
 * style from a seeded generator and writes every letter's base place, offsets and timed phases. An
 * update then steps the phase index along those times, forwards or back, and works the position
 * out from the clock, so no motion builds up from frame to frame. A shot stamps a letter's hit
 * time, from which later updates take the age of its burst.
 */
#include "frontend/flows/credits/letters.h"

#include <cmath>
#include <cstring>

#include "core/math/random.h"
#include "frontend/flows/ending/sequence.h"

CreditLetters g_fe_credit_letters = {};

// The first row serves the pages before the script's first form feed, the second all pages after
// it.
const CreditPageTiming kCreditTimings[2] = {
    {1.0f, 5.0f, 1.0f, 10.5f},
    {0.5f, 2.7f, 0.7f, 7.7f},
};

namespace {

struct CreditMotion {
  int32_t kind;
  float duration;
};
// The durations set where the next phase starts, while fe_credits_letter_position has the same 3
// and 1.5 written into its curves: change both together, or letters jump at the phase change.
constexpr CreditMotion kLetterInStyles[2] = {{kCreditPhaseInDamped, 3.0f}, {kCreditPhaseInQuadratic, 1.5f}};
constexpr CreditMotion kLetterOutStyles[2] = {{kCreditPhaseOutDamped, 3.0f}, {kCreditPhaseOutQuadratic, 1.5f}};
constexpr float kLetterOutAhead[2] = {70.0f, 50.0f};  // by out style
constexpr float kLetterInAhead = 50.0f;
constexpr float kLetterSideOffset = 20.0f;  // lane 0 comes from +y, lane 4 from -y
constexpr float kLetterStagger = 0.1f;
constexpr float kLetterDampIn = 10.0f, kLetterDampOut = 8.0f;
constexpr float kLetterLineRow = 16.5f;
// Start of the hidden phase, below any clock value in use, so that phase 0 has always begun.
constexpr float kLetterUnset = -1e30f;
constexpr uint32_t kLetterLineLetters = 64;  // a script line is far shorter

bool is_lower(uint8_t c) { return c >= 'a' && c <= 'z'; }
float advance_of(uint8_t c) { return is_lower(c) ? kCreditAdvanceLower : kCreditAdvance; }

// The bytes left differ at each page start, so each page gets its own seed, yet the same script
// and page seed lay out alike every time.
void seed_page(RandState* r, uint32_t bytes_left, uint32_t page_seed) {
  const uint32_t x0 = bytes_left ^ page_seed;
  const uint32_t x1 = x0 * 1664525u + 1013904223u;
  const uint32_t x2 = x1 * 1664525u + 1013904223u;
  r->s1 = x1 + 271534211u;
  r->s2 = x2 + 437686853u;
  r->s3 = x2 * 1664525u + 1706038883u;
}

// Lays out the page at `text` (up to five lines); returns the time after its
// last line and advances `text` past the page.
float layout_page(CreditLetters* out, const char** text, const char* end, float start, const CreditPageTiming& timing,
                  uint32_t page_seed, const RowLaneScreenMap& map) {
  RandState rand;
  seed_page(&rand, uint32_t(end - *text), page_seed);
  float t = start;
  const char* p = *text;
  // A page ends after five lanes or at a form feed, which is left in place for
  // fe_credits_layout_pages to act on.
  for (int32_t lane = 0; lane < 5 && p < end && *p != '\f'; ++lane) {
    const char* line_end = p;
    while (line_end < end && *line_end != '\n' && *line_end != '\f') ++line_end;
    const uint32_t count = uint32_t(line_end - p);
    // An empty line uses up its lane but no time: in "A", blank, "B" the B stands in lane 2 and
    // starts one line step after A.
    if (count > 0) {
      fe_credits_layout_line(out, p, count, lane, t, timing.hold, &rand, map);
      t += timing.line_step;
    }
    p = line_end < end && *line_end == '\n' ? line_end + 1 : line_end;
  }
  *text = p;
  return t;
}

}  // namespace

// Swaps each place with a random one at or after it, so the line keeps the same set of times in a
// new order. Testing k + 1 < count keeps a count of 0 from wrapping round.
void fe_credits_shuffle_times(float* times, uint32_t count, RandState* rand) {
  for (uint32_t k = 0; k + 1 < count; ++k) {
    const uint32_t j = rand_next(rand) % (count - k);
    if (j == 0) continue;
    const float swap = times[k];
    times[k] = times[k + j];
    times[k + j] = swap;
  }
}

// Adds one line's letters, centred on the line's middle, and returns how many were made. The order
// of the random draws is part of the layout: one more or one fewer changes everything later on the
// page.
uint32_t fe_credits_layout_line(CreditLetters* out, const char* text, uint32_t count, int32_t lane, float start,
                                float hold, RandState* rand, const RowLaneScreenMap& map) {
  float width = 0.0f;
  for (uint32_t i = 0; i < count; ++i) width += advance_of(uint8_t(text[i]));
  const float centre_x = kLetterLineRow * map.row_scale + map.x0;
  const float centre_y = float(lane) * map.lane_scale + map.y0;
  const float y = centre_y - kCreditLineHeight / 2.0f;
  const bool stagger_in = rand_next(rand) & 1u, stagger_out = rand_next(rand) & 1u;
  const CreditMotion in = kLetterInStyles[rand_next(rand) & 1u];
  const uint32_t out_style = rand_next(rand) & 1u;
  const CreditMotion outm = kLetterOutStyles[out_style];
  float in_offset[3] = {kLetterInAhead, 0.0f, 0.0f};
  float out_offset[3] = {kLetterOutAhead[out_style], 0.0f, 0.0f};
  bool shuffle_in = false, shuffle_out = false;
  // Only the outer lanes have a free side to come from. A side offset replaces the one ahead, and
  // times are shuffled only where they are also staggered, since equal times have nothing to mix.
  if (lane == 0 || lane == 4) {
    const bool side_in = rand_next(rand) & 1u, side_out = rand_next(rand) & 1u;
    const float side = lane == 0 ? kLetterSideOffset : -kLetterSideOffset;
    if (side_in) in_offset[0] = 0.0f, in_offset[1] = side;
    if (side_out) out_offset[0] = 0.0f, out_offset[1] = side;
    shuffle_in = stagger_in && side_in;
    shuffle_out = stagger_out && side_out;
  }
  // Times first, so that the shuffles can mix them across the line.
  float t_in[kLetterLineLetters], t_out[kLetterLineLetters];
  uint32_t n = 0;
  for (uint32_t i = 0; i < count && n < kLetterLineLetters; ++i) {
    if (text[i] == ' ') continue;
    t_in[n] = start + float(n) * (stagger_in ? kLetterStagger : 0.0f);
    // The out stagger is subtracted, so later letters leave first. With start 10, a 3 second way
    // in, hold 5 and both staggers, the letter at n = 3 sets off at 10.3, arrives at 13.3 and
    // leaves at 17.7.
    t_out[n] = start + in.duration + hold - float(n) * (stagger_out ? kLetterStagger : 0.0f);
    ++n;
  }
  if (shuffle_in) fe_credits_shuffle_times(t_in, n, rand);
  if (shuffle_out) fe_credits_shuffle_times(t_out, n, rand);
  float pen = centre_x - width / 2.0f;
  uint32_t k = 0, added = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t c = uint8_t(text[i]);
    // Spaces and characters without a model still move the pen, so the letters around them keep
    // their places.
    const float advance = advance_of(c);
    // A character without its model makes no letter: nothing to see or shoot.
    if (c != ' ' && k < n && out->count < kCreditLetterCapacity && fe_credits_letter_model(c)) {
      CreditLetter& l = out->letters[out->count++];
      l = CreditLetter{};
      l.base[0] = pen + advance / 2.0f;
      l.base[1] = y;
      std::memcpy(l.in_offset, in_offset, sizeof in_offset);
      std::memcpy(l.out_offset, out_offset, sizeof out_offset);
      l.phases[0] = {kLetterUnset, kCreditPhaseHidden};
      l.phases[1] = {t_in[k], in.kind};
      l.phases[2] = {t_in[k] + in.duration, kCreditPhaseHold};
      l.phases[3] = {t_out[k], outm.kind};
      l.phases[4] = {t_out[k] + outm.duration, kCreditPhaseGone};
      for (int a = 0; a < 3; ++a) l.position[a] = l.base[a] + l.in_offset[a];
      l.hit_time = kCreditNotHit;
      l.burst_age = -1.0f;
      l.code = c;
      l.lower_case = is_lower(c) ? 1 : 0;
      ++added;
    }
    // Counts every character but spaces, made into a letter or not, to stay in step with the loop
    // that filled the times.
    if (c != ' ') ++k;
    pen += advance;
  }
  return added;
}

// Replaces all letters in `out`. The script ends at its length or at a zero byte where a page
// would start.
void fe_credits_layout_pages(CreditLetters* out, const char* script, uint32_t length, uint32_t page_seed,
                             const RowLaneScreenMap& map) {
  out->count = out->appeared = out->hit = 0;
  const char* p = script;
  const char* end = script + length;
  const CreditPageTiming* timing = &kCreditTimings[0];
  float d = kCreditFirstPage;
  while (p < end && *p) {
    if (*p == '\f') {
      timing = &kCreditTimings[1];
      ++p;
      continue;
    }
    const float page_start = d;
    const float after = layout_page(out, &p, end, d, *timing, page_seed, map);
    // The next page waits for the longer of two spans. With line step 1, hold 5, pause 1 and
    // spacing 10.5, a page of one line needs 7 and waits for 10.5, while five lines need 11 and
    // get it.
    d = std::fmax(after + timing->hold + timing->pause, page_start + timing->min_spacing);
  }
}

// Drawing and shooting both ask this, so a letter that can't be seen can't be hit. Any real hit
// time lies below kCreditNotHit and hides the letter.
bool fe_credits_letter_shown(const CreditLetter& l) {
  const int32_t kind = l.phases[l.phase_index].kind;
  return kind != kCreditPhaseHidden && kind != kCreditPhaseGone && l.hit_time >= kCreditNotHit;
}

float fe_credits_letter_scale(const CreditLetter& l) { return l.lower_case ? kCreditScaleLower : kCreditScale; }

// Scales the phase's offset by a factor f and adds it to the base. The ways in take f from 1 to 0,
// the ways out from 0 to 1.
void fe_credits_letter_position(const CreditLetter& l, float time, float out[3]) {
  const CreditPhase& ph = l.phases[l.phase_index];
  const float u = time - ph.start;
  float f = 0.0f;
  const float* offset = nullptr;
  switch (ph.kind) {
    case kCreditPhaseInDamped: {
      const float s = u / 3.0f;
      // Falls without overshoot and is about 0.0005 at s = 1, so an offset of 50 ends some 0.02
      // from the base, too little to show as the hold begins.
      f = (1.0f + kLetterDampIn * s) * std::exp(-kLetterDampIn * s);
      offset = l.in_offset;
      break;
    }
    case kCreditPhaseInQuadratic: {
      const float s = (1.5f - u) / 1.5f;
      // Fast at first and slowing to a stop: halfway, at u = 0.75, f is 0.25 and an offset of 50
      // has shrunk to 12.5.
      f = s * s;
      offset = l.in_offset;
      break;
    }
    case kCreditPhaseHold:
      break;
    case kCreditPhaseOutDamped: {
      const float s = u / 3.0f;
      f = 1.0f - (1.0f + kLetterDampOut * s) * std::exp(-kLetterDampOut * s);
      offset = l.out_offset;
      break;
    }
    case kCreditPhaseOutQuadratic: {
      const float s = u / 1.5f;
      f = s * s;
      offset = l.out_offset;
      break;
    }
    default:  // hidden or gone: where it was
      std::memcpy(out, l.position, sizeof l.position);
      return;
  }
  for (int a = 0; a < 3; ++a) out[a] = l.base[a] + (offset ? offset[a] * f : 0.0f);
}

// Back to the state after layout, keeping places and phase times. The burst handle is cleared so
// that a new hit throws a new burst.
void fe_credits_reset_letters(CreditLetters* letters) {
  letters->appeared = letters->hit = 0;
  for (uint32_t i = 0; i < letters->count; ++i) {
    CreditLetter& l = letters->letters[i];
    l.hit_time = kCreditNotHit;
    l.burst_age = -1.0f;
    l.burst_handle = 0;
    l.phase_index = 0;
    for (int a = 0; a < 3; ++a) l.position[a] = l.base[a] + l.in_offset[a];
  }
}

// Prepares a reversed run: from the last phase the reversed update can step down to whatever the
// time asks for. Hit times stay, so bursts come round again.
void fe_credits_letters_to_end(CreditLetters* letters) {
  for (uint32_t i = 0; i < letters->count; ++i) {
    CreditLetter& l = letters->letters[i];
    l.phase_index = kCreditPhases - 1;
    l.burst_age = -1.0f;
    l.burst_handle = 0;
  }
}

void fe_credits_update_letters(CreditLetters* letters, float time, float step, bool reversed) {
  (void)step;
  for (uint32_t i = 0; i < letters->count; ++i) {
    CreditLetter& l = letters->letters[i];
    if (reversed) {
      while (l.phase_index > 0 && time < l.phases[l.phase_index].start) --l.phase_index;
    } else {
      // A loop, as one long step may pass several phases. Leaving the hidden phase forwards is
      // what counts a letter as appeared.
      while (l.phase_index + 1u < kCreditPhases && time >= l.phases[l.phase_index + 1].start) {
        if (l.phase_index == 0) ++letters->appeared;
        ++l.phase_index;
      }
    }
    if (time >= l.hit_time) {
      const float e = time - l.hit_time;
      l.burst_age = e < kCreditBurstLife ? e : -1.0f;
      // The position stays where the letter was hit, because the burst's carrier is built from it.
      continue;
    }
    l.burst_age = -1.0f;
    fe_credits_letter_position(l, time, l.position);
  }
}

Mat34 fe_credits_letter_frame(const float position[3], float scale) {
  // Model x (the width) out of the lanes' plane, y (the height) along the
  // lanes' axis, -z (its back) along the track away from the ship.
  Mat34 m = {};
  // The fourth component of each row is the place. Model x = 1 at scale 2 lands 2 further along
  // the third axis.
  m.r[0] = Vec4{0.0f, 0.0f, -scale, position[0]};
  m.r[1] = Vec4{0.0f, scale, 0.0f, position[1]};
  m.r[2] = Vec4{scale, 0.0f, 0.0f, position[2]};
  return m;
}

// Fires along +x from the ship and marks the nearest shown letter as hit. Returns its index, or -1
// with `distance` set to `reach` and no letter changed.
int32_t fe_credits_shoot(CreditLetters* letters, const float ship[2], float reach, float time, float* distance) {
  int32_t best = -1;
  float nearest = reach;
  Vec4 best_point{};
  const Vec4 origin{ship[0], ship[1], 0.0f, 1.0f};
  const Vec4 along{1.0f, 0.0f, 0.0f, 0.0f};
  for (uint32_t i = 0; i < letters->count; ++i) {
    const CreditLetter& l = letters->letters[i];
    if (!fe_credits_letter_shown(l)) continue;
    const CollisionShapeList* shapes = fe_credits_letter_shapes(l.code);
    if (!shapes) continue;
    // The shot in the letter's own space, and its hit brought back.
    const Mat34 frame = fe_credits_letter_frame(l.position, fe_credits_letter_scale(l));
    Mat34 inverse;
    mat34_inverse(&inverse, frame);
    Vec4 hit, normal;
    if (!fe_ending_raycast(&hit, &normal, mat34_transform_point(inverse, origin), mat34_rotate_vector(inverse, along),
                           *shapes))
      continue;
    const Vec4 at = mat34_transform_point(frame, hit);
    // Measured in the playfield, not in model space, where the two letter scales would make
    // distances differ. A hit exactly at `reach` counts, and of two equal hits the later letter
    // wins.
    const float d = at.x - origin.x;
    if (d >= 0.0f && d <= nearest) nearest = d, best = int32_t(i), best_point = at;
  }
  *distance = nearest;
  if (best < 0) return -1;
  CreditLetter& hit = letters->letters[best];
  hit.hit_time = time;
  hit.hit_point[0] = best_point.x;
  hit.hit_point[1] = best_point.y;
  hit.hit_point[2] = best_point.z;
  ++letters->hit;
  return best;
}
