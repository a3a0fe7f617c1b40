/*
 * Runs a two-deck turntable screen: binding finds the model's nodes and builds the track list,
 * entering opens the song choice, and leaving stops the stems while the model slides away. The
 * state shared by these steps is g_tt, whose state field goes from off to running to leaving and
 * back to off. Input goes through fe_tt_update, which changes the deck transports and the
 * crossfader; fe_tt_update_decks then turns these into stem gains, tonearm, wobble, needles and
 * lights. While a song choice is pending, its answer is the one input handled, and it goes to the
 * current deck.
 */
#include "frontend/turntable/turntable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "audio/music/files.h"
#include "core/anim/springs.h"
#include "core/math/geometry.h"
#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "core/text/hash.h"
#include "data/database/asset_database.h"
#include "data/loading/loader.h"
#include "data/archive/resident_files.h"
#include "data/save/record.h"
#include "data/save/saved_game.h"
#include "core/memory/arena.h"
#include "data_tables/play/song_tables.h"
#include "data_tables/render/model_row.h"
#include "frontend/turntable/turntable_parts.h"
#include "frontend/pages/menu_input.h"
#include "fx/particles/seeded_draws.h"
#include "input/actions.h"
#include "input/controller_types.h"
#include "input/devices.h"
#include "platform/os/os_harness_notes.h"
#include "play/song/play.h"

Turntable g_tt;

namespace {

// The goal when leaving lies beyond the start on purpose: a damped slide only creeps up to its
// goal, but it does cross -30 on the way to -40, and that crossing switches the turntable off.
constexpr float kSlideStart = -30.0f, kSlideGone = -40.0f, kSlideStiffness = 10.0f;
constexpr float kTonearmStart = -0.13962634f;  // -8 degrees
constexpr float kTonearmSweep = 0.40142572f;   // to -31 degrees at the end
constexpr float kTwoPi = 6.2831855f;
constexpr float kNeedleStiffness = 10.0f;
constexpr float kFaderSpeed = 5.0f;  // crossfader units per second at full axis
constexpr uint16_t kStringFirstSong = 409, kStringFirstExtra = 464;
// 466 is the info box's "any level": the third extra track's name lives at 583.
constexpr uint16_t kStringThirdExtra = 583;
// In beats, not seconds: fe_tt_sync_deck adds these to a deck's beat phase.
constexpr float kExtraBeatOffsets[kTtExtraTracks] = {0.0f, -10.0f, 0.0f, 0.0f};
constexpr uint32_t kSpectrumLoadMask = 0x7ffffffu;
// Game actions the screen reads.
constexpr int kActionTempoUp = 1, kActionTempoDown = 2, kActionPlayOrLoad = 5, kActionFaderLeft = 15,
              kActionFaderRight = 16, kActionLoad = 29, kActionSwitchDeck = 30, kActionWhammy = 32,
              kActionTempoAxis = 33, kActionScratchAxis = 34, kActionFaderAxis = 35;
// The needle's wobble: small swings of a few seconds.
constexpr AxisMotionRange kWobbleRange = {{0.004f, 0.004f, 0.002f}, {0.012f, 0.01f, 0.006f},
                                          {1.1f, 2.3f, 5.0f},        {1.9f, 3.7f, 7.5f}};

// The order is that of TtDeck::nodes, which fe_tt_bind fills by index. The deck number is
// appended, so "tt_play" becomes "tt_play0" and "tt_play1".
const char* const kDeckNodeNames[kTtDeckNodes] = {"tt_play",      "tt_load",   "tt_tempo",  "tt_platter",
                                                  "tt_display",   "tt_tonearm", "tt_highlight", "tt_beat_a",
                                                  "tt_beat_b",    "tt_beat_c", "tt_beat_d"};
// Needle k of a deck is entry 3 * deck + k in both needle_nodes and needles, and matches
// targets[k] in fe_tt_update_decks.
const char* const kNeedleNames[3] = {"tt_meter_a", "tt_meter_b", "tt_meter_c"};


// A negative deck looks the name up without a number. A view that is not valid, or a node index
// too large to be kept below kTtNoNode, gives kTtNoNode like a name that is not found.
uint8_t node_by_name(const ModelView& view, const char* name, int32_t deck) {
  char text[32];
  const int n = deck < 0 ? std::snprintf(text, sizeof text, "%s", name) : std::snprintf(text, sizeof text, "%s%i", name, deck);
  if (n <= 0 || !view.valid()) return kTtNoNode;
  const uint16_t node = view.find_node(hash_mul33(text, uint32_t(n)));
  return node < kTtNoNode ? uint8_t(node) : kTtNoNode;
}

const LevelDescriptor* first_level(const SongRecord* record) {
  if (!record) return nullptr;
  for (const LevelDescriptor* level : record->levels)
    if (level) return level;
  return nullptr;
}

// Songs come first and the extra tracks after them, so a row of the list is also an index into
// tracks. Rows are kept for tracks without a level; fe_tt_load_track deals with those.
void build_song_list() {
  for (uint32_t i = 0; i < kTtTracks; ++i) {
    FeChoiceEntry& e = g_tt.list[i];
    e = FeChoiceEntry{};
    e.own[0] = uint8_t(i);
    if (i < kTtSongCount) {
      g_tt.tracks[i] = TtTrack{first_level(kSongRecords[i]), 0.0f};
      e.string_id = uint16_t(kStringFirstSong + i);
      e.number = int8_t(10 - int32_t(i));
    } else {
      g_tt.tracks[i] = TtTrack{fe_tt_extra_track_level(i - kTtSongCount), kExtraBeatOffsets[i - kTtSongCount]};
      const int32_t extra = i - kTtSongCount;
      // Extras 0, 1 and 3 get 464, 465 and 467, and extra 2 gets 583.
      e.string_id = extra == 2 ? kStringThirdExtra : uint16_t(kStringFirstExtra + extra);
      e.number = -1;
    }
  }
  g_tt.list_count = uint8_t(kTtTracks);
}

// The level pointer is the mark of a loaded song, whether it is playing or paused.
bool deck_has_song(const TtDeck& d) { return d.transport.stems.level != nullptr; }

float beats_per_second(const TtDeck& d) { return std::isfinite(d.transport.bpm) ? d.transport.bpm / 60.0f : 0.0f; }

float track_beat_offset(const TtDeck& d) { return d.track < kTtTracks ? g_tt.tracks[d.track].beat_offset : 0.0f; }

// Forgets the track and the arm's motion but leaves the transport alone. With no track, the next
// play press opens the song choice.
void clear_deck_motion(TtDeck* d) {
  d->wobble_rates = d->wobble_phases = d->wobble_weights = Vec4{};
  d->wobble = 0.0f;
  d->tonearm = d->tonearm_velocity = 0.0f;
  d->track = kTtNoTrack;
}

void stop_deck(TtDeck* d) {
  if (deck_has_song(*d)) music_stems_stop(&d->transport.stems);
}

float clamp_axis(float v) { return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f; }

}  // namespace

// ---- Pieces -------------------------------------------------------------------------------

float fe_tt_deck_gain(uint32_t deck, float crossfader) {
  // A straight line across the fader: at -1 deck 0 has gain 1 and deck 1 has 0, at 0 both have
  // 0.5, and at 0.5 they have 0.25 and 0.75.
  const float side = deck == 0 ? -crossfader : crossfader;
  return std::max(0.0f, 0.5f + 0.5f * side);
}

// The angle is in radians and grows more negative with time: 90 seconds into a 180 second track
// gives -0.1396 - 0.2007, about -0.34 or -19.5 degrees.
float fe_tt_tonearm_target(float seconds, float length) {
  // A track of no length (or none known) keeps the arm at its start.
  if (!(length > 0.0f) || !std::isfinite(length) || !std::isfinite(seconds)) return kTonearmStart;
  return kTonearmStart - (seconds / length) * kTonearmSweep;
}

// Returns 0 for dark or 1 to 4 for the light of the beat within its bar. Beat 6.1 at 2 beats a
// second is beat 2 of its bar, counted from 0, so light 3 is on.
uint32_t fe_tt_beat_light(float beat, float bps) {
  if (!std::isfinite(beat) || !std::isfinite(bps)) return 0;
  const float whole = std::floor(beat);
  // The fraction is in beats, so scaling by beats per second keeps a light on for a tenth of a
  // second at ordinary tempos: at 120 bpm that is the first 0.2 of the beat.
  if (beat - whole > 0.1f * bps) return 0;
  // A negative beat (an offset before the first) still lands on one of the
  // four lights.
  const float bar = whole - 4.0f * std::floor(whole / 4.0f);
  return uint32_t(std::clamp(bar, 0.0f, 3.0f)) + 1u;
}

// Rounds towards zero before the cap: 0.5 gives 8.95 and so 8 rows. A value that is not finite
// gives an empty meter.
int32_t fe_tt_meter_height(float value) {
  if (!std::isfinite(value)) return 0;
  // File data: held inside the meter's rows.
  const float h = std::trunc(17.9f * value);
  return int32_t(std::clamp(h, 0.0f, float(kTtMeterTallest)));
}

// How far the audio calibration exceeds the video one, or 0 if it does not. fe_tt_update_decks
// adds it to the song position when it samples the meters. While a load is running the saved
// values are not used.
float fe_tt_offset_seconds() {
  if (g_save.load_mode == kSaveLoadRunning) return 0.0f;
  const float audio = save_calibration_offset(g_save.live.calibration[1]);
  const float video = save_calibration_offset(g_save.live.calibration[0]);
  const float d = audio - video;
  return std::isfinite(d) && d > 0.0f ? d : 0.0f;
}

// Counts the set bits among bits 20 to 33. Which of them are set makes no difference: bits 20, 21
// and 25 give 3.
uint32_t fe_tt_available_tracks(uint64_t unlocks) { return uint32_t(core_popcount64(unlocks & (0x3FFFull << 20))); }

// ---- Deck operations ------------------------------------------------------------------

void fe_tt_load_track(uint32_t deck, uint32_t track) {
  if (deck > 1 || track >= kTtTracks) return;
  TtDeck& d = g_tt.decks[deck];
  const LevelDescriptor* level = g_tt.tracks[track].level;
  music_transport_start(&d.transport, level);
  // The track is kept even when it has no level, so a later play press tries this track again
  // instead of opening the song choice.
  d.track = uint8_t(track);
  d.playing = level ? 1 : 0;
  d.length = 0.0f;
  if (!level) {
    char note[64];
    std::snprintf(note, sizeof note, "turntable deck %u: track %u has no stems", unsigned(deck), unsigned(track));
    os_harness_note(note);
    return;
  }
  // An extra track's spectrum is named outside the songs' music table.
  if (track >= kTtSongCount)
    music_open_resident_spectrum(fe_tt_extra_spectrum_file(track - kTtSongCount), &d.transport.stems.spectra[0]);
  const float length = d.transport.stems.length;
  // An unusable or absurdly large length becomes 0, which makes fe_tt_tonearm_target hold the arm
  // at its start.
  d.length = std::isfinite(length) && length < 1e29f ? length : 0.0f;
  // Each load draws new rates, phases and amplitudes, so the needle does not sway the same way on
  // both decks or on the next play.
  AxisMotion wobble{};
  fx_rand_pose(rand_next(&g_rand_state), &wobble, Vec4{1, 1, 1, 1}, kWobbleRange);
  d.wobble_rates = Vec4{wobble.rates[0], wobble.rates[1], wobble.rates[2], 0};
  d.wobble_phases = Vec4{wobble.phases[0], wobble.phases[1], wobble.phases[2], 0};
  d.wobble_weights = Vec4{wobble.amplitudes[0], wobble.amplitudes[1], wobble.amplitudes[2], 0};
  char note[64];
  std::snprintf(note, sizeof note, "turntable deck %u: track %u", unsigned(deck), unsigned(track));
  os_harness_note(note);
}

// Flips playing in every case, but touches the transport only where it can follow: a stopped
// transport, or one scratched backwards, is left as it is.
void fe_tt_toggle_play(uint32_t deck) {
  if (deck > 1) return;
  TtDeck& d = g_tt.decks[deck];
  SongTransport& t = d.transport;
  if (d.playing) {
    // A scratch running the record backwards keeps it going until released.
    if (!(t.mode == kDeckScratch && t.rate < 0.0f)) {
      // The scratch is ended before the pause, so the deck goes back to its normal speed mode and
      // does not stay in scratch mode while held.
      if (t.mode == kDeckScratch) t.mode = kDeckSpringToSpeed;
      if (!t.stopped) music_deck_hold_stems(&t);
      t.paused = 1;
    }
  } else if (!t.stopped) {
    // The stems start again once the rate runs forward.
    t.paused = 0;
    t.resume_pending = 1;
  }
  d.playing = uint8_t(!d.playing);
}

// The answer is loaded onto g_tt.current and not onto the deck given here, so the two must agree
// when the list opens. While a load is running the unlock bits are not read and the count is 0.
void fe_tt_open_song_choice(uint32_t deck) {
  if (deck > 1) return;
  const uint32_t available = fe_tt_available_tracks(g_save.load_mode == kSaveLoadRunning ? 0 : g_save.live.unlocked_levels);
  fe_choice_open(g_tt.list, g_tt.list_count, available, deck == 1);
  g_tt.choice_pending = 1;
}

// A loaded deck toggles, a deck that never had a track asks for one, and a deck with a track but
// no song loads that track again.
void fe_tt_play_or_load(uint32_t deck) {
  if (deck > 1) return;
  TtDeck& d = g_tt.decks[deck];
  if (deck_has_song(d)) fe_tt_toggle_play(deck);
  else if (d.track == kTtNoTrack) fe_tt_open_song_choice(deck);
  else fe_tt_load_track(deck, d.track);
}

// Brings this deck into step with the other one, which must have a song and not be stopped. With
// no usable rate there, the deck is left as it was.
void fe_tt_sync_deck(uint32_t deck) {
  if (deck > 1) return;
  TtDeck& d = g_tt.decks[deck];
  const TtDeck& o = g_tt.decks[deck ^ 1u];
  if (!deck_has_song(o) || o.transport.stopped) return;
  const float o_rate = o.transport.speed * o.transport.bpm;
  if (!(std::fabs(o_rate) > 0.0f) || !std::isfinite(o_rate)) return;
  const float phase_o = o.transport.position * beats_per_second(o) + track_beat_offset(o);
  const float phase_d = d.transport.position * beats_per_second(d) + track_beat_offset(d);
  // The gap is taken within a bar of four beats and made positive, so this deck catches up
  // forwards. Phases of 5.5 and 10 differ by -4.5, which leaves -0.5 and becomes 3.5 beats.
  float diff = std::fmod(phase_o - phase_d, 4.0f);
  if (!std::isfinite(diff)) return;
  if (diff < 0.0f) diff += 4.0f;
  music_deck_start_catchup(&d.transport, o_rate, diff);
}

// ---- Hooks ----------------------------------------------------------------------------------

void fe_tt_mark_assets(LoadMaskArrays* masks) {
  if (!masks) return;
  if (g_global_db.block_count) {
    if (const AssetRowHandle row = adb_find_linked_model(kTtModelNamespace, kTtModelName)) {
      uint32_t count = 0;
      // The gathered rows are needed only until they are marked, so the arena is put back straight
      // after.
      const ArenaMark mark = arena_mark();
      if (AssetRowHandle* all = adb_gather_dependencies(1, &row, &count)) adb_mark_refs(count, all, kSpectrumLoadMask, masks->table_masks);
      arena_restore(mark);
    }
  }
  // The spectra drive the meters of whatever a deck plays.
  const uint32_t files = g_resident_files.count;
  // A negative stem index means no stem. The file number is checked against the count before it
  // indexes the masks.
  auto mark_spectra = [&](const LevelDescriptor* level) {
    if (!level) return;
    for (int32_t index : level->stems) {
      const int32_t file = index >= 0 ? music_find_spectrum_file(index) : -1;
      if (file >= 0 && uint32_t(file) < files) masks->resident_file_masks[file] |= kSpectrumLoadMask;
    }
  };
  // This must pick the same level as build_song_list, or a deck could play a song whose spectra
  // were not marked for loading.
  for (uint32_t i = 0; i < kTtSongCount; ++i) mark_spectra(first_level(kSongRecords[i]));
  for (uint32_t i = 0; i < kTtExtraTracks; ++i) {
    const int32_t file = fe_tt_extra_spectrum_file(i);
    if (file >= 0 && uint32_t(file) < files) masks->resident_file_masks[file] |= kSpectrumLoadMask;
  }
}

void fe_tt_bind() {
  const uint8_t* bytes = nullptr;
  ModelView view;
  g_tt.model = g_global_db.block_count ? adb_find_linked_model(kTtModelNamespace, kTtModelName) : AssetRowHandle{};
  if (g_tt.model) {
    const AdbSpan span = adb_row_column_span(g_tt.model, 0, &g_global_db);
    if (view.open(span.data, span.size)) bytes = span.data;
  }
  // An empty view makes the lookups below give kTtNoNode, so no node of an earlier model survives
  // when this one is missing. The song list is built either way.
  if (!bytes) view = ModelView{};
  for (uint32_t d = 0; d < 2; ++d)
    for (uint32_t n = 0; n < kTtDeckNodes; ++n) g_tt.decks[d].nodes[n] = node_by_name(view, kDeckNodeNames[n], int32_t(d));
  g_tt.crossfader_node = node_by_name(view, "tt_crossfader", -1);
  for (uint32_t d = 0; d < 2; ++d)
    for (uint32_t k = 0; k < 3; ++k) g_tt.needle_nodes[3 * d + k] = node_by_name(view, kNeedleNames[k], int32_t(d));
  build_song_list();
  g_tt.slide = kSlideStart;
  g_tt.slide_velocity = 0.0f;
  g_tt.state = kTtOff;
  os_harness_note(bytes ? "turntable model bound" : "turntable model missing");
}

// Starts with the crossfader fully on deck 0, the deck that the opened song choice will load. The
// slide is not reset: it carries on from where binding or the last leave put it.
void fe_tt_enter() {
  g_tt.state = kTtRunning;
  for (TtDeck& d : g_tt.decks) clear_deck_motion(&d);
  g_tt.current = 0;
  g_tt.crossfader = -1.0f;
  g_tt.crossfader_velocity = 0.0f;
  for (TtNeedle& n : g_tt.needles) n = TtNeedle{};
  g_tt.drag = TtDrag{};
  fe_tt_open_song_choice(0);
  os_harness_note("turntable open");
}

// The state becomes leaving rather than off, so that fe_tt_update_decks can go on moving the model
// out. A pending choice is dropped, as nobody is left to take its answer.
void fe_tt_leave() {
  if (g_tt.state != kTtRunning) return;
  g_tt.state = kTtLeaving;
  g_tt.choice_pending = 0;
  g_fe_choice.page.want_shown = 0;
  for (TtDeck& d : g_tt.decks) stop_deck(&d);
}

void fe_tt_shutdown() {
  for (TtDeck& d : g_tt.decks) stop_deck(&d);
}

void fe_tt_reset() {
  // Stopping comes first: once g_tt is overwritten the decks no longer know which stems were
  // sounding.
  fe_tt_shutdown();
  for (TtDeck& d : g_tt.decks) d.transport.stems.level = nullptr;
  g_tt = Turntable{};
  for (TtDeck& d : g_tt.decks) {
    // Zero is a usable node index and track 0 a real song, so "none" has to be written out.
    std::fill(std::begin(d.nodes), std::end(d.nodes), kTtNoNode);
    d.track = kTtNoTrack;
  }
  g_tt.crossfader_node = kTtNoNode;
  std::fill(std::begin(g_tt.needle_nodes), std::end(g_tt.needle_nodes), kTtNoNode);
  build_song_list();
}

// ---- Update -----------------------------------------------------------------------------------

namespace {

bool take_choice_answer() {
  const uint32_t answer = g_fe_choice.answer;
  if (answer == kFeChoiceNone) return false;
  // The selected row serves directly as the track number, because the list is built in track
  // order. Another answer just closes the list.
  if (answer == kFeChoiceChosen) fe_tt_load_track(g_tt.current, g_fe_choice.selector.selected);
  g_tt.choice_pending = 0;
  g_fe_choice.page.want_shown = 0;
  return true;
}

void controller_input(float dt) {
  // The keyboard (no slot) is always there; a pad must still be connected.
  const int slot = inp_current_controller();
  if (slot >= 0 && slot < kNoSlot && !inp_slot_connected(slot)) return;
  const int player = g_current_player;
  // The slot is range-checked before it indexes the type table, so the keyboard counts as not a
  // guitar and uses the axis controls.
  const bool guitar = slot >= 0 && slot < 8 && g_slot_type_bytes[slot][1] == kClassGuitar;
  const uint32_t deck = g_tt.current;
  SongTransport* t = &g_tt.decks[deck].transport;
  float tempo = 0.0f;
  if (guitar) tempo = inp_menu_action_down(kActionTempoUp, player) ? 1.0f : inp_menu_action_down(kActionTempoDown, player) ? -1.0f : 0.0f;
  else tempo = clamp_axis(fe_tt_axis(kActionTempoAxis));
  music_deck_tempo_input(t, tempo, dt);
  float scratch = 0.0f;
  if (guitar) {
    const float c = fe_tt_axis(kActionWhammy);
    // The whammy bar can only pull the record backwards: -1 at rest gives 0, the middle gives -0.5
    // and fully pressed gives -1.
    scratch = c > 1.0f ? -1.0f : c < -1.0f ? 0.0f : -0.5f - 0.5f * c;
    if (!std::isfinite(scratch)) scratch = 0.0f;
  } else {
    scratch = clamp_axis(fe_tt_axis(kActionScratchAxis));
  }
  // A true result marks the release of a scratch. The deck has lost its place by then, so it is
  // lined up with the other one again.
  if (music_deck_scratch_input(t, scratch)) {
    fe_tt_sync_deck(deck);
    os_harness_note(deck ? "turntable deck 1: scratch released" : "turntable deck 0: scratch released");
  }
  // One press is handled per frame, with play first. A deck switch takes effect from the next
  // frame, as this one goes on using the deck read above.
  if (g_fe_menu_input->pressed(kActionPlayOrLoad, player)) fe_tt_play_or_load(deck);
  else if (g_fe_menu_input->pressed(kActionLoad, player)) fe_tt_open_song_choice(deck);
  else if (g_fe_menu_input->pressed(kActionSwitchDeck, player)) g_tt.current = uint8_t(deck ^ 1u);
  float fade = 0.0f;
  if (guitar) fade = inp_menu_action_down(kActionFaderLeft, player) ? -1.0f : inp_menu_action_down(kActionFaderRight, player) ? 1.0f : 0.0f;
  else fade = clamp_axis(fe_tt_axis(kActionFaderAxis));
  // At full axis the fader covers its whole range of 2 units in 0.4 seconds.
  g_tt.crossfader = std::clamp(g_tt.crossfader + fade * dt * kFaderSpeed, -1.0f, 1.0f);
}

}  // namespace

// Returns true when the player backs out. With the song choice open this is not tested, so a back
// press there closes the list and not the screen.
bool fe_tt_update() {
  if (g_tt.choice_pending) {
    take_choice_answer();
    return false;
  }
  if (g_fe_menu_input->back()) return true;
  const float dt = std::isfinite(g_frame_state.dt) ? std::max(0.0f, g_frame_state.dt) : 0.0f;
  fe_tt_pointer_controls(dt);
  // The pointer may just have opened the song choice; going on would let a button press in the
  // same frame act behind the list.
  if (g_tt.choice_pending) return false;
  controller_input(dt);
  return false;
}

void fe_tt_update_decks(float dt) {
  if (g_tt.state == kTtOff) return;
  if (!std::isfinite(dt) || dt < 0.0f) dt = 0.0f;
  const float goal = g_tt.state == kTtLeaving ? kSlideGone : 0.0f;
  math_smooth_damp(&g_tt.slide, &g_tt.slide_velocity, g_tt.slide, g_tt.slide_velocity, goal, kSlideStiffness, dt);
  if (g_tt.state == kTtLeaving && g_tt.slide < kSlideStart) {
    g_tt.state = kTtOff;
    return;
  }
  const float offset = fe_tt_offset_seconds();
  for (uint32_t k = 0; k < 2; ++k) {
    TtDeck& d = g_tt.decks[k];
    // An empty deck's arm goes to 0, off the record; a loaded song brings it to -8 degrees or
    // further.
    float arm_target = 0.0f;
    float targets[3] = {0, 0, 0};
    if (deck_has_song(d)) {
      music_stems_set_gain(&d.transport.stems, music_stems_active_mask(&d.transport.stems), fe_tt_deck_gain(k, g_tt.crossfader));
      music_update_deck_transport(&d.transport, dt);
    }
    // Tested again after the transport step, so that the stems are read only if the deck still has
    // its song.
    if (deck_has_song(d)) {
      const float p = music_stems_position(&d.transport.stems);
      arm_target = fe_tt_tonearm_target(p, d.length);
      const Vec4& r = d.wobble_rates;
      const Vec4& ph = d.wobble_phases;
      const Vec4& w = d.wobble_weights;
      // The sines run on the song position and not on a clock, so the wobble halts with a paused
      // record and runs back with a reversed one.
      d.wobble = w.x * std::sin(r.x * p + ph.x) + w.y * std::sin(r.y * p + ph.y) + w.z * std::sin(r.z * p + ph.z);
      if (!std::isfinite(d.wobble)) d.wobble = 0.0f;
      float env[kMusicValues] = {};
      play_sample_envelope(env, &d.transport.stems.spectra[0], p + offset);
      // The first needle follows value 0, the second the loudest of values 1 to 5 and the third
      // the loudest of 6 to 10.
      targets[0] = env[0];
      targets[1] = *std::max_element(env + 1, env + 6);
      targets[2] = *std::max_element(env + 6, env + 11);
    } else {
      d.wobble = 0.0f;
    }
    math_smooth_damp(&d.tonearm, &d.tonearm_velocity, d.tonearm, d.tonearm_velocity, arm_target, kTwoPi, dt);
    // Without a song the targets are 0, so the needles sink back smoothly instead of jumping.
    for (uint32_t n = 0; n < 3; ++n) g_tt.needles[3 * k + n].target = std::isfinite(targets[n]) ? targets[n] : 0.0f;
  }
  for (TtNeedle& n : g_tt.needles) math_smooth_damp(&n.value, &n.velocity, n.value, n.velocity, n.target, kNeedleStiffness, dt);
  fe_tt_set_lights();
}
