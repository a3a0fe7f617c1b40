/*
 * Answers questions about the running song play from one current view, which an EnvPlayViewScope
 * swaps in and puts back. With no scope open, the readers use an empty view, so they need no null
 * check on the view itself. The offered time offset and the player record are kept apart from the
 * view and outlive any scope.
 */
#include "env/scene/play_view.h"

#include <bit>

#include "audio/music/files.h"
#include "fx/play_view.h"

namespace {
const PlayView kNoPlay{};
const PlayView* g_env_view = &kNoPlay;
constexpr float kNoOffset = -1e30f;
float g_env_offered_offset = kNoOffset;
const float* g_env_player_record = nullptr;
}  // namespace

// Only the address is kept, so the view must stay alive until the scope ends.
EnvPlayViewScope::EnvPlayViewScope(const PlayView& view) : previous_(g_env_view) { g_env_view = &view; }
EnvPlayViewScope::~EnvPlayViewScope() { g_env_view = previous_; }

uint32_t env_hue_colour(int32_t hue_degree, uint8_t alpha, float saturation) {
  if (g_env_view->hue_colour) return g_env_view->hue_colour(hue_degree, alpha, saturation);
  return uint32_t(alpha) << 24 | 0x00FFFFFFu;
}

namespace {

// The play's music parameters by bit: bits 0-3 the band levels, 4 the beat
// pulse, 5-14 the envelope's values 1-10.
int32_t gather_music(const PlayView& view, uint32_t mask, float* out) {
  int32_t n = 0;
  for (int bit = 0; bit < 15; ++bit) {
    if (!(mask >> bit & 1u)) continue;
    // Values are packed without gaps: mask 0x31 writes band_levels[0], beat_pulse and
    // music_values[1] to out[0] to out[2].
    out[n++] = bit < 4 ? view.band_levels[bit] : bit == 4 ? view.beat_pulse : view.music_values[bit - 4];
  }
  return n;
}

}  // namespace

void env_music_values(float* out, uint32_t count) {
  // A count of 3 selects mask 0xE0, which is music_values[1] to [3]. A count above 10 selects
  // nothing, so the whole output is zero.
  float values[16] = {};
  // The section colours' music values: bits 5 and up of the play's mask.
  if (g_env_view->music_given && count > 0 && count <= 10)
    gather_music(*g_env_view, ((1u << count) - 1u) << 5, values);
  for (uint32_t i = 0; i < count; ++i) out[i] = i < 16 ? values[i] : 0.0f;
}

int32_t env_gather_music_params(uint32_t mask, float* out, int32_t capacity) {
  // gather_music knows no capacity, so the check must come first. It counts all set bits, even
  // those from 15 up that yield no value.
  if (!g_env_view->music_given || std::popcount(mask) > capacity) return 0;
  const int32_t n = gather_music(*g_env_view, mask, out);
  return n < 0 ? 0 : n > capacity ? capacity : n;
}

float env_song_seconds() { return g_env_view->song_seconds; }

float env_song_end_seconds() { return g_env_view->song_end_seconds; }

void env_sample_envelope(float seconds, float* out, int32_t count) {
  const SpectrumView* sp = g_env_view->envelope;
  const int32_t bands = sp ? (sp->bands < kPlayViewMusicValues ? int32_t(sp->bands) : kPlayViewMusicValues) : 0;
  for (int32_t i = 0; i < count; ++i) out[i] = i < bands ? music_sample_band(sp, i, seconds) : 0.0f;
}

float env_display_offset_seconds() { return g_env_view->display_offset_seconds; }

bool env_play_rewinding() { return g_env_view->rewinding; }

bool env_camera_held() { return g_env_view->camera_held; }
int32_t env_song_difficulty() { return g_env_view->difficulty; }

bool env_song_active() { return g_env_view->song_active; }

float env_song_rows_per_second() { return g_env_view->rows_per_second; }

float env_camera_track_seconds() {
  const float t = g_env_view->song_seconds + g_env_view->display_offset_seconds;
  return t > 0.0f ? t : 0.0f;
}

float env_power_level() {
  const float p = g_env_view->power_level;
  // A NaN level fails the first comparison and reads as 0.
  return p > 0.0f ? (p < 1.0f ? p : 1.0f) : 0.0f;
}

void env_offer_ship_time_offset(float offset) { g_env_offered_offset = offset; }

// The pointer is stored, not the floats, so the owner must clear it before the record goes away.
void env_set_player_record(const float* record) { g_env_player_record = record; }
const float* env_player_record() { return g_env_player_record; }

float env_take_ship_time_offset() {
  const float offset = g_env_offered_offset;
  g_env_offered_offset = kNoOffset;
  return offset;
}
