// One player's play of the current song: the ship, judged notes, stage
// object, hit markers, bad shots, statistics, rewind and input state, run in
// a fixed order every frame. Allocated from the arena when the song starts
// and kept until the in-game flow is left. Main thread only.
#pragma once
#include <cstdint>

#include "audio/sounds/cue_set.h"
#include "core/math/mat34.h"
#include "core/anim/transform_modifier.h"
#include "fx/particles/seeded_draws.h"
#include "play/notes/judgement.h"
#include "play/notes/note_track.h"
#include "play/level/input.h"
#include "play/scoring/score.h"
#include "play/ship/steering.h"
#include "play/song/position.h"
#include "play/song/timed_tone.h"

struct DodgeItemList;
struct LevelDescriptor;
struct PickupState;
struct PlayerShip;
struct StageObject;
struct TapSpanList;
struct SpanList;
struct ScorePopupList;


// rewind_flags bits
enum : uint8_t { kRewindActive = 0x01, kRewindBlocked = 0x02, kRewindBlink = 0x04, kRewindChargeTaken = 0x08 };
// level_flags bits
enum : uint8_t {
  kLevelStarted = 0x01, kLevelNibble1 = 0x02, kLevelNibble2 = 0x04, kLevelRewindMode = 0x08,
  kLevelNoFuelLoss = 0x30,
};
constexpr uint8_t kRewindCharges = 10;

struct alignas(16) PlayerLevel {
  TransformModifierStack modifiers;
  SineOffsetModifier offsets[3];
  SineRotationModifier rotations[3];
  LevelSway sway;    // the beat's sway directions, redrawn on each beat
  PlayerShip* ship;  // the ship and lane track, from the arena at start
  JudgedNotes notes;
  StageObject* stage;
  HitMarkerList markers;
  ScorePopupList* popups;  // from the arena at start
  BadShotList bad_shots;
  uint32_t checkpoint_word0, saved_word0;
  PlayerStats stats;
  uint32_t checkpoint_word1, saved_word1;
  PlayInputState input;
  TimingLog timing;
  float seconds_per_row;
  TimedTone tone;
  uint8_t fade_state;  // 0 shown, 1 hidden, 2 fading in, 3 fading out
  uint16_t fade_value;  // 0 hidden .. 0x8000 shown
  uint32_t hud_colour;
  uint8_t player;
  int32_t last_streak_shown;
  float settled_until;
  float fuel_safe_until;
  float last_catch_time;
  float streak_message_until;
  float skill;
  float rewind_accum;
  float blink_timer;
  uint32_t rewind_end_frame;
  uint8_t charges;
  uint8_t rewind_block;  // frames
  uint8_t rewind_flags;
  uint8_t level_flags;
  // Saved with the checkpoint.
  int32_t saved_marker_count;
  // The song-time sounds of this level (the stage's and the live ones) and
  // the live count at the checkpoint.
  CueSet cues;
  uint32_t saved_cue_count;
  // The ship's lane position and its whole lane (steer.lane) of this frame.
  float ship_lane_position;
  int32_t ship_lane;
  // Set while the scene is hidden before the first fade-in.
  bool visible;
  NoteTrack note_track;
  PickupState* pickups;  // from the arena at start
  // The dodge items of the level's stage kind, null when it has none.
  DodgeItemList* dodge_items;
  // The tap spans, from the arena at start; the stage's build hands over
  // its spans.
  TapSpanList* tap_spans;
  // The deliveries in flight, likewise.
  SpanList* span_list;

  bool started() const { return level_flags & kLevelStarted; }
  bool no_fuel_loss() const { return level_flags & kLevelNoFuelLoss; }

  void start(int32_t player_index, const LevelDescriptor* level);
  void reset();
  void update(const LevelDescriptor* level, SongPosition now, bool backwards, bool went_back);
  void settle_until(float time);
  void draw(uint32_t layer, SongPosition now);
  // The timeline strip of this player (timeline.cpp); fade 0..1.
  void draw_timeline(float fade, SongPosition now);
  void stop();
  // The judged notes, note track and stage object skip to rows.
  void skip_to(float rows);
  void save_checkpoint(bool full);
  void restore_checkpoint();
  Mat34 transform_at(float time, const Mat34& base) const;

  // Rewind.
  bool rewind_available() const;
  bool rewind_available_pressed();
  bool rewind_available_now();
  void begin_rewind();
  void end_rewind();
  void update_rewind_charges();
  // Shown charges x 0.1.
  float rewind_gauge_value() const;
  int32_t rewind_gauge_units() const;

  void update_hud(SongPosition now);
  void update_streak_message(float rows);
};

// Sets the six modifiers of every level and clears its started flag.
void play_init_level_modifiers(PlayerLevel* levels, int32_t count);
// The play type (play-modifier nibble 0): 1 no rewind, 2 free rewind.
uint32_t play_type();
