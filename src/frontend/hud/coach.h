// The tutorial coach: it rides along the tutorial song and shows the player
// which lane to take, which button belongs to which lane and when to fire,
// stops the song with hint pop-ups at scripted chart rows when the player
// struggles, and releases the level's features step by step. The lane path
// is planned once from the chart at set-up; everything else runs per frame
// from the chart position and the first player's statistics. What the coach
// asks of the play (pop-ups, holding the song, lane points, the HUD's
// anchors) goes through CoachServices, so its rules run without a play.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat44.h"
#include "core/math/vec4.h"
#include "ui/panels/anchored_rect.h"
#include "ui/panels/panel.h"
#include "frontend/hud/state.h"

struct Chart;
struct PlayerLevel;
struct LoadMaskArrays;

constexpr int32_t kCoachSteps = 6;
constexpr int32_t kCoachChecks = 4;
constexpr int32_t kCoachMarkers = 6;  // lanes 0-4 and the fire marker
constexpr int32_t kCoachFireMarker = 5;
constexpr int32_t kCoachTargets = 6;
constexpr int32_t kCoachGuideWindows = 4;
constexpr uint8_t kCoachNoLane = 15;
constexpr uint8_t kCoachPathEnd = 255;
constexpr float kCoachNoRow = -1e30f;
constexpr float kCoachSpringRate = 7.0f / 12.0f;
constexpr float kCoachClosing = -0.5f;  // a fade's target while it closes
constexpr int32_t kCoachPointerFrames = 29;
constexpr uint8_t kCoachRefillCharges = 10;

// The four models, in namespace 0x35C54A4A.
enum CoachModel : int32_t { kCoachLaneArrow = 0, kCoachPointer = 1, kCoachCatchArrow = 2, kCoachHighlight = 3 };
constexpr uint32_t kCoachModelNamespace = 0x35C54A4Au;
extern const uint32_t kCoachModelNames[4];

// HUD highlight: which element (1 rewind lamps, 2 rewind pod, 3 fuel pod)
// and where it is in its life.
enum CoachHudState : uint8_t { kCoachHudFind = 0, kCoachHudShow = 1, kCoachHudFollow = 2, kCoachHudIdle = 3 };

struct CoachPrompt {
  uint8_t state;  // 0 locked, 1 released, 2 shown, 3 done
  float release_lead;  // rows
};

struct CoachTarget {
  float row;
  int32_t lane;
  int32_t flag;
};

struct CoachStepProgress {
  uint8_t checks;  // 0-4
  uint8_t shown;
  int32_t last_successes, last_failures;
};

struct CoachMarker {
  Vec4 position;
  float alpha;
  uint8_t visible;
};

struct TutorialCoach {
  CoachPrompt prompts[2];
  double panel_clock;  // seconds; starts at 200 (the panel's open time)
  float rewind_hint_row;
  uint8_t rewind_hint_shown, rewind_hint_suppressed;
  int32_t failure_snapshot;
  float arrow_timer;  // seconds the catch arrow stays
  float fire_timer;   // the fire marker's blink timer, seconds
  float last_row;
  uint8_t* lane_path;  // one byte a chart row; null without a chart
  int32_t lane_path_rows;
  const uint8_t* models[4];  // null when the content lacks one
  uint8_t prompt_state;  // the song-over prompt's choice
  uint8_t flag;          // raised at reset, cleared when a rewind hint is given
  int32_t target_count;
  Vec4 lane_arrow_position;
  HudSpring3 pointer, catch_arrow, lane_arrow, highlight;
  Vec4 pointer_position, catch_position;
  int32_t pointer_frames;
  CoachTarget targets[kCoachTargets];
  int32_t hud_kind;
  uint8_t hud_state;
  HudSpring3 hud_spring;
  Vec4 hud_position;
  uint8_t intro_state;  // 0 waiting, 1 power hint shown, 2 done
  int32_t guide_window;
  CoachStepProgress steps[kCoachSteps];
  int32_t previous_values[2];
  CoachMarker markers[kCoachMarkers];
  UiPanel panel;  // its clock paces the highlights' pulse
};

// What the coach reads of the play this frame.
struct CoachFrame {
  float row;               // the song row
  float rows_per_second;
  float frame_dt;          // seconds
  float audio_offset;      // seconds: the audio offset option
  float rows_ahead, rows_behind;
  bool held;               // an in-game menu holds the song
  bool went_back;          // the song time went back this frame
  bool rewinding;          // the play rewinds
  bool level_rewinding;    // the first player rewinds
  bool can_rewind_now;
  bool power_window;       // a power window is active
  bool alternate_input;
  bool lane_markers;       // the player's lane-marker option
  int32_t ship_lane;
  float ship_lane_position;
  const Chart* chart;
};

// What the coach asks of the play; tests give fakes.
struct CoachServices {
  void (*show_popup)(int32_t text);
  bool (*update_popup)();  // true when the pop-up closed
  void (*close_popup)();
  void (*hold_song)();     // for this frame
  void (*claim_upcoming_entry)();  // may be null
  bool (*hud_anchor)(int32_t kind, Vec4* out);
  // Lane of the judged note within the window of `rows`, or -1; offset in rows.
  int32_t (*note_near)(float rows, float* offset);
  Vec4 (*lane_point)(float row_offset, float lane);
};

// ---- Set-up and the lane path ----------------------------------------------------------

// The planner's answer: the lane, the last planned row, the new limit.
struct CoachPlan {
  int32_t lane;  // -1: no plan
  int32_t end;
  int32_t limit;
  uint8_t direct;
};
// Searches past this depth fail: no chart exhausts the stack.
constexpr int32_t kCoachSearchDepth = 48;

CoachPlan hud_path_search(const Chart& chart, int32_t from, int32_t start, int32_t lane, int32_t end, int32_t target,
                          int32_t limit, int32_t step, int32_t margin, int32_t depth = 0);
CoachPlan hud_path_fallback(const Chart& chart, int32_t lane, int32_t from, int32_t limit, int32_t previous_from,
                            int32_t previous_lane, int32_t up_to);
// Fills path (chart.row_count bytes): low nibble the advised lane, high
// nibble the lane still allowed while moving, 255 where nothing is planned.
void hud_plan_tutorial_path(const Chart& chart, uint8_t* path);

// Plans the path into `path` (room for the chart's rows, may be null),
// takes the models (entries may be null) and resets.
void hud_setup_tutorial(TutorialCoach* coach, const Chart* chart, uint8_t* path, const uint8_t* const models[4],
                        float rows_per_second, float row_span, PlayerLevel* level);
void hud_reset_tutorial(TutorialCoach* coach, PlayerLevel* level, uint32_t panel_id);
// The load-mask pass: marks the four models and what they use.
void hud_mark_tutorial_assets(LoadMaskArrays* masks);

// ---- Per frame ----------------------------------------------------------------------------

// The failure sum the coach watches: the odd counters 3-23 and counter 24.
int32_t hud_tutorial_failures(const int32_t* counters);
void hud_update_tutorial(TutorialCoach* coach, PlayerLevel* level, const CoachFrame& frame,
                         const CoachServices& services);
// One fixed step of the coach's critically damped springs.
void hud_coach_spring_step(HudSpring3* spring);

// ---- Drawing and the song-over prompts ---------------------------------------------------

// The markup of marker n's label.
const char* hud_coach_marker_label(int32_t marker);
// The song-over screen's string: refills the charges when they are spent.
int32_t hud_tutorial_retry_prompt(PlayerLevel* level, bool alternate_input);
// The song-over prompt of the tutorial, or -1.
int32_t hud_tutorial_next_prompt(uint8_t* prompt_state, PlayerLevel* level, bool alternate_input);

// What the draw reads besides the coach.
struct CoachDrawFrame {
  float row, rows_per_second, audio_offset;  // place the highlight targets
  Mat44 track_view_projection;               // the main view's, of track units
  bool mirrored;                             // the mirrored-view flag
  Vec4 (*lane_point)(float row_offset, float lane);
};
struct CoachLabel {
  int32_t marker;
  AnchoredPoint at;
  float alpha;
};
// The labels of the shown markers, projected: a marker behind the camera
// has none; the mirrored view places them from the right edge.
int32_t hud_coach_labels(const TutorialCoach& coach, const Mat44& track_view_projection, bool mirrored,
                         CoachLabel out[kCoachMarkers]);
// One model the draw places: which, where (track units on the playfield, or
// the HUD's space) and its signed scale.
struct CoachAid {
  CoachModel model;
  Vec4 at;
  float scale;
  bool on_track;
};
constexpr int32_t kCoachMaxAids = 4 + kCoachTargets;
// The aids shown this frame: fades below 0.1 (or closing) show none.
int32_t hud_coach_aids(const TutorialCoach& coach, const CoachDrawFrame& frame, CoachAid out[kCoachMaxAids]);
// Draws the coach's aids and the lane labels.
void hud_draw_tutorial(const TutorialCoach& coach, const CoachDrawFrame& frame);

// ---- The running game's coach (coach_driver.cpp) --------------------------------------------

const TutorialCoach& fe_tutorial_coach();
// The song-over screen's prompts of the tutorial (see above) for the first player.
int32_t fe_tutorial_retry_prompt();
int32_t fe_tutorial_next_prompt();
