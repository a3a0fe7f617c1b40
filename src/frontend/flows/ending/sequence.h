// The ending: a scripted level that plays forward (intro, camera flight,
// the title, the joke-credits roll, a music finale) and then rewinds
// itself to its start before the song ends. Its own clock runs from 0
// downwards while it plays forward (the elapsed time is -t); a skip dialog
// (pause key, lost controller or focus) halts it and can end it at once.
// The first ending marks the saved game. Main thread only.
#pragma once
#include <cstdint>

#include "audio/sounds/cue_set.h"
#include "audio/sounds/events.h"
#include "core/math/mat34.h"
#include "env/scene/keyframe_track.h"
#include "env/sequence/timed_lists.h"

struct TextParams;

struct SequenceDriverOps;

enum EndingStateId : int32_t {
  kEndingOpening = 0,  // waits for the opening message
  kEndingIntro = 1,
  kEndingTurn = 2,
  kEndingFlight = 3,
  kEndingTitle = 4,
  kEndingRoll = 5,
  kEndingHold = 6,    // the clock slows to a stand
  kEndingFinale = 7,  // the finale music plays
  kEndingRest = 8,    // a breath before the rewind
};
constexpr int32_t kEndingStates = 9;

enum EndingPrompt : int32_t { kEndingPromptNone = 0, kEndingPromptSkip = 1, kEndingPromptFire = 2 };

// When each state hands on (seconds after its entry, forward).
constexpr float kEndingIntroEnd = 12.0f;
constexpr float kEndingTurnLength = 0.25f;
constexpr float kEndingFlightLength = 6.5f;
constexpr float kEndingTitleLength = 2.5f;
constexpr float kEndingRollLength = 13.7f;
constexpr float kEndingRestLength = 0.5f;
constexpr float kEndingHoldStep = 1.0f / 24.0f;  // the hold's fixed step
constexpr float kEndingRewindRate = 4.0f;
constexpr float kEndingSlowTail = 3.75f;  // the rewind slows to speed 1 over its last seconds
constexpr float kEndingMusicWait = 2.0f;   // music that has not started by then is taken as finished
constexpr uint8_t kEndingSeenBit = 0x80;  // in the saved option bits' low byte

struct EndingState {
  uint8_t active;
  uint8_t prompt_shown;
  uint8_t end_message;
  uint8_t restart_pending;
  uint8_t rewinding;
  uint8_t finished;  // the song may end
  uint8_t guided;    // the opening message, fire hint and closing message
  uint8_t hint_done;
  int32_t prompt;    // EndingPrompt
  int32_t state;     // EndingStateId
  SoundHandle music;
  float music_wait;  // seconds the music has been awaited
  float t, rate, target_rate, step;
  float lead;  // drives the playfield depth
  float entry[kEndingStates];  // t at each state's entry; -1e30 unset
  float hold_timer, finale_time, rest_timer;
  float finale_length;  // seconds of the finale music
  float roll_fade;
  Vec4 finale_target;  // the finale's camera target in the world, left by the roll
  uint8_t finale_target_set;
  float screen_point[2];  // the finale's point on the screen (0..1, y down), as the view shows it
};
extern EndingState g_fe_ending;

// What the ending reads of the player each frame (the game's input through
// the in-game flow's table; tests give their own).
struct EndingInput {
  bool controller_lost;
  bool window_inactive;
  bool skip_pressed;  // the pause action, newly pressed
  bool fire_pressed;
  float frame_seconds;
};

// The guided form (opened from the extras the first time) adds the opening
// message, the fire hint and the closing message.
void fe_ending_set_guided(bool guided);
void fe_ending_reset(bool start);
// One frame of the controller (prompts, clock, states).
void fe_ending_control(const EndingInput& in);
// Ends the sequence: the music released, the saved game marked as having
// seen the ending (and written when that is new).
void fe_ending_finish();
// The finale's point on the screen (0..1 each way, y down), stored as the
// view shows it: mirrored when the frame is.
void fe_ending_store_screen_point(float x, float y);
// The roll leaves the finale's camera target (a world point) as it ends;
// the state machine puts it on the screen when the finale starts.
void fe_ending_set_finale_target(const Vec4& point);
// The gains: music and base, lowered while rewinding.
float fe_ending_gain_a();
float fe_ending_gain_b();
// The elapsed seconds of the roll's scroll at state-5 time e (units risen).
float fe_ending_roll_scroll(float e, float height);
// 0 until the roll has passed, then 1.
float fe_ending_roll_fade(float e);

extern const SequenceDriverOps kEndingDriver;

// ---- The world (ending_world.cpp) --------------------------------------------

struct CollisionShapeList;
// The beacon's model and its hit shapes share the ending's model key.
constexpr AssetKey kEndingWorldKey{0x35C54A4Au, 0x31D8DB36u};
constexpr uint32_t kEndingMoverCount = 8;
// The row ahead where the beacon stands at elapsed time e: far ahead for
// the first second, then springing in to 24 rows.
float fe_ending_path_row(float e);
// The beacon's sway about its own point (and, after the launch, the
// movers' turns) at e: a function of e and the phases drawn at the start.
Mat34 fe_ending_sway_at(float e);
// The beacon's frame on the playfield at e: doubled in size, at its row in
// the middle lane, falling away after eleven seconds.
Mat34 fe_ending_transform_at(float e);
// A ray (direction of any length) through the shapes; on a hit the point
// and the surface normal and true.
bool fe_ending_raycast(Vec4* hit_point, Vec4* hit_normal, const Vec4& origin, const Vec4& direction,
                       const CollisionShapeList& shapes);
// The model and shapes found (none: shots run their full reach, nothing
// draws) and the sway's phases drawn.
void fe_ending_start_world();
// The beacon's hit shapes in place of the model's (tests give their own;
// null: none).
void fe_ending_use_shapes(const CollisionShapeList* shapes);
// How many rows a shot from the ship in `lane` runs at e before it strikes
// the beacon; `reach` when it misses.
float fe_ending_shot_rows(float e, int32_t lane, float reach);
void fe_ending_draw_world(float e);

// ---- When the game shows it (ending_start.cpp) -------------------------------

struct FlowStack;
// True when the menus come back from a play (not attract play) with the
// last song cleared and the ending not yet seen.
bool fe_ending_due(bool after_play);
// Starts the ending over the last song's world in its guided form, with
// player 0's controller; false when that song or level is missing.
bool fe_start_ending(FlowStack* stack);

// ---- Watching it again (ending_replay.cpp) ---------------------------------

// Whether the extras offer the ending (it has been seen).
bool fe_ending_offered(uint32_t option_bits);
// The string id of the extras item's hint line; 0 (no hint) while the
// strings lack it.
uint16_t fe_ending_item_hint();
// Starts the ending over the last song's world without its guiding
// messages, with the controller that chose it; false when that song or
// level is missing.
bool fe_extras_start_ending(FlowStack* stack, int32_t controller);

// ---- The scene (ending_scene.cpp) --------------------------------------------

// The fireworks of the flight, the title, the roll and the finale: four
// timed effect lists on the playfield, fired as the elapsed time passes
// their entries; a started burst is refreshed every frame, thrown again at
// the turn to the rewind and let go once the clock runs back before it, so
// the rewind plays each one backwards.
constexpr uint32_t kEndingEffectLists = 4;
constexpr uint32_t kEndingModelLists = 2;
// Room for every entry of the lists in the script's tables.
constexpr uint32_t kEndingSetPieceCapacity = 64;
struct EndingScene {
  TimedEffectList effects[kEndingEffectLists];
  // Rocks tumbling across the flight and the roll, bursting at their time.
  TimedModelGroup models[kEndingModelLists];
  Mat34 effects_frame;  // where the fireworks stand: the view at the flight's start
  CueSet cues;          // the set pieces' sounds (ending_cues.cpp)
  uint8_t cues_ready;
  float elapsed;  // of the last update
  // The script's tables: every entry's list and elapsed time, in time order
  // (the set pieces are told as the clock passes them), and the time of the
  // last one (then they are all told over).
  TimedIdTime events[kEndingSetPieceCapacity];
  uint32_t event_count;
  TimedTimeId tracks[kEndingSetPieceCapacity];
  uint32_t track_count;
  float set_pieces_end;
};
extern EndingScene g_fe_ending_scene;
// The elapsed time from which effect list k counts its entries' times.
float fe_ending_list_origin(uint32_t list);
// The script's tables from the lists (at the start of a run).
void fe_ending_collect_events();
// At the turn to the rewind: every list emptied and each entry's burst
// thrown again, fully aged, where it stands in the world as seen now, so
// that the clock running back brings each one back to life.
void fe_ending_rethrow_set_pieces();
// The intro's flashing light at elapsed time e: 0.5 to 4 s, rising to 2
// by 7 s, then toward 6 by 11 s with a flash each second, 0.2 after.
float fe_ending_light_intensity(float e);
// The built-in lists are in time order (a list out of order fires nothing).
bool fe_ending_effect_lists_in_order();
bool fe_ending_model_lists_in_order();

// Each frame while active: the ship's shots of the intro, the fireworks,
// the ship's glow over the flight, the title, the roll and the closing
// fade, by state.
void fe_ending_draw(uint32_t layer);
// The joke-credits roll at the time since the roll began: its titles are
// the title variables (in the plain text variant while visual option bit 5
// is set), the size snapped to a size row of the font; once it has passed it
// aims the finale's camera. Returns the finale's fade (fe_ending_roll_fade).
float fe_ending_roll_credits();
// The text size snapped to the font's nearest size row, unless the params
// keep their size or neither the style nor the font asks for scaled rows.
void fe_ending_fit_text(TextParams* params);
// The finale's camera target at fade f: a point 30 units (scaled by the
// view's projection factor) ahead of the camera, times f, through the camera.
Vec4 fe_ending_finale_target(const Mat34& camera, float projection_factor, float fade);
// A world frame in the camera's space: the inverse of the view transform
// times the frame (what mirrored scene parts take).
void fe_ending_mirror_transform(Mat34* out, const Mat34& frame);
// The shots' state for a new run (the intro's twelve seconds).
void fe_ending_start_scene();
// Steps the ship's shots to elapsed time `e` (seeking while rewinding) and
// the fireworks' windows from the last update's time to `e`.
void fe_ending_update_scene(float e, bool rewinding);

// ---- The camera (ending_camera.cpp) -----------------------------------------

// An orbit round a point: the eye looks along (cos yaw cos pitch, sin
// pitch, sin yaw cos pitch) at it from `distance` away.
struct EndingOrbit {
  float yaw, pitch, distance;
};
// The camera track's key and the points the two cameras orbit: the world's
// centre of the scene and the ship's point on the track; both turn by the
// same angles, so the playfield stays put in the world while the view
// circles the ship.
constexpr AssetKey kEndingCameraTrackKey{0xCC24FAA8u, 0x6AA725C1u};
constexpr Vec4 kEndingOrbitCentre{0.0f, 45.0f, 37.0f, 1.0f};
constexpr Vec4 kEndingShipPoint{-5.818f, 1.0f, 0.0f, 1.0f};
// The flight's camera: still for half a second, then a critically damped
// close-in on the ship, and from 6.9 s a faster rise that lets it fly on.
constexpr float kEndingFlightHold = 0.5f;
constexpr float kEndingFlightRise = 6.9f;
constexpr float kEndingFlightSpringRate = 1.2f;  // per second
constexpr float kEndingFlightRiseFactor = 1.5f;
constexpr EndingOrbit kEndingFlightCloseIn = {-1.0208f, -0.42f, 30.0f};
constexpr EndingOrbit kEndingFlightRisen = {-1.4208f, -0.78f, 72.0f};

struct EndingCamera {
  KeyframeTrack track;
  TimedShakeList shakes;
  Mat34 saved_transform, saved_rig;  // the game's camera, put back when the ending ends
  uint8_t saved_valid;
};
extern EndingCamera g_fe_ending_camera;

// The camera pose over the whole ending as a function of elapsed time `e`
// alone (so the rewind retraces it exactly): the intro follows the track;
// from `flight_start` (negative: not yet flying) the flight springs away
// from the intro's last pose, carrying the track's drift since then.
EndingOrbit fe_ending_orbit_at(const KeyframeTrack& track, float e, float flight_start);
// The critically damped share (0 to 1) of a spring at rate w after x s.
float fe_ending_spring_share(float w, float x);
// The world frame the fireworks stand in: the view at the flight's start.
Mat34 fe_ending_effects_frame();
// The track decoded (the default track when its row is missing) and the
// game's camera kept.
void fe_ending_start_camera();
// Each frame while active: the orbit of the state and time with the shakes
// of the set pieces on top, as the game camera's pose and rig.
void fe_ending_apply_camera();
// The game's camera as it was before the ending.
void fe_ending_restore_camera();

// ---- The sounds (ending_cues.cpp) -------------------------------------------

// The elapsed time of the k-th of the pulses before the launch.
float fe_ending_pulse_time(uint32_t k);
// The cue set of the ending's sounds, the swell at the audio offset.
void fe_ending_build_cues(float audio_offset);
// Each frame: the sounds due at elapsed time e, backwards while rewinding.
void fe_ending_update_cues(float e, bool rewinding);
// Every sound of the set released.
void fe_ending_stop_cues();

// ---- The music values and the pads' rumble (ending_envelopes.cpp) -----------

struct LoadMaskArrays;
struct SpectrumView;
// The ending's envelope track comes with the last song's level package.
void fe_ending_mark_preloads(LoadMaskArrays* masks);
// The thuds' keys laid out and the pads' rumble state reset (a new run).
void fe_ending_start_envelopes();
// The pads' strength at elapsed time e: the strongest thud sounding then
// (the envelope's cursor steps back while rewinding).
float fe_ending_rumble_at(float e, bool rewinding);
// The track's bands at e become the play's music values for this frame
// (zeros without a track).
void fe_ending_sample_envelope(const SpectrumView* track, float e);
// Each frame while active: the music values from the ending's envelope
// track (the play's first spectrum) and, unless a prompt waits, the pads'
// rumble for the play's next rumble update.
void fe_ending_update_envelopes(float e, bool rewinding, bool prompt_open);
