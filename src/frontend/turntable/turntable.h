// The turntable toy: a record player of two decks, a crossfader, a tempo
// slider per deck and a dot-matrix display per deck, drawn as one model whose
// nodes the screen poses. Each deck plays a song of the game (or an extra
// track) from its stems through its SongTransport; the player scratches,
// changes the tempo, starts and stops the decks, loads another track from
// the numbered choice list and fades between the decks. Main thread only.
#pragma once
#include <cstdint>

#include "audio/music/transport.h"
#include "core/math/vec4.h"
#include "data/database/asset_key.h"
#include "frontend/pages/choice_list.h"

struct LevelDescriptor;
struct LoadMaskArrays;
struct Mat34;

constexpr uint32_t kTtSongCount = 10;
constexpr uint32_t kTtExtraTracks = 4;
constexpr uint32_t kTtTracks = kTtSongCount + kTtExtraTracks;
constexpr uint8_t kTtNoNode = 255;
constexpr uint8_t kTtNoTrack = 255;
// The turntable model's link key.
constexpr uint32_t kTtModelNamespace = 0x35c54a4au, kTtModelName = 0x3fd34cafu;
// The display: 132 columns by 50 rows, one bit a dot.
constexpr uint32_t kTtDisplayRows = 50, kTtDisplayColumns = 132;
constexpr uint32_t kTtDisplayWords = (kTtDisplayRows * kTtDisplayColumns + 31) / 32;
constexpr uint32_t kTtMeterBands = 10;
constexpr uint32_t kTtMeterTallest = 46;  // a bar fills rows 47 - h .. 46

enum TtScreenState : int32_t { kTtOff = 0, kTtRunning = 1, kTtLeaving = 2 };
enum TtDragMode : int32_t { kTtNoDrag = 0, kTtDragFader = 1, kTtDragTempo = 2, kTtDragPlatter = 4 };  // + deck

// One track of the song list: its level (null: the track has no stems) and
// the beats added to the deck's beat position.
struct TtTrack {
  const LevelDescriptor* level;
  float beat_offset;
};

// The nodes of one deck, found by name plus the deck's number.
enum TtDeckNode : uint32_t {
  kTtNodePlay = 0,
  kTtNodeLoad,
  kTtNodeTempo,
  kTtNodePlatter,
  kTtNodeDisplay,
  kTtNodeTonearm,
  kTtNodeHighlight,
  kTtNodeBeat1,  // the four beat lights follow
  kTtDeckNodes = kTtNodeBeat1 + 4,
};

struct TtDeck {
  SongTransport transport;
  uint8_t playing;
  uint8_t track;  // song list row, kTtNoTrack none
  float length;   // seconds of the loaded track
  // The needle's wobble: rates, phases, weights and the output (radians).
  Vec4 wobble_rates, wobble_phases, wobble_weights;
  float wobble;
  float tonearm, tonearm_velocity;
  uint8_t nodes[kTtDeckNodes];
};

constexpr uint32_t kTtMaxNodes = 128;

struct TtNeedle {
  float value, target, velocity;
};

struct TtDrag {
  float start_x;  // the crossfader's grab point, or the tempo slider's grab offset
  int32_t mode;   // TtDragMode (+ deck)
  float time;     // the platter drag's song seconds
  float last_angle;
};

struct Turntable {
  int32_t state;  // TtScreenState
  float crossfader, crossfader_velocity;
  float slide, slide_velocity;
  uint8_t current;  // the deck the controls move
  uint8_t choice_pending;
  uint8_t list_count;
  uint8_t crossfader_node;
  uint8_t needle_nodes[6];
  TtNeedle needles[6];
  TtDrag drag;
  FeChoiceEntry list[kTtTracks];
  TtTrack tracks[kTtTracks];
  TtDeck decks[2];
  AssetRowHandle model;
};
extern Turntable g_tt;

// ---- The screen's hooks -------------------------------------------------------------
// Marks the model with its dependencies and every track's spectrum files.
void fe_tt_mark_assets(LoadMaskArrays* masks);
// Binds the model and finds its nodes, builds the song list; slide -30, off.
void fe_tt_bind();
// Running: the decks' needles and arms at rest, deck 0 current, the fader
// at deck 0, the song choice prepared for deck 0 and pending.
void fe_tt_enter();
// The controls, while the screen is on top; true once the player leaves.
bool fe_tt_update();
// Every frame: slide, fader gains, transports, tonearms and meter needles.
void fe_tt_update_decks(float dt);
// Every frame while not off: the model and the displays.
void fe_tt_draw();
// The table's placement before the camera: (0, 0.4 + slide, 10.5) in its
// space, the deck's top turned toward the viewer.
void fe_tt_frame(Mat34* out, const Mat34& camera);
// Leaving: the table slides away and the decks' stems stop.
void fe_tt_leave();
void fe_tt_shutdown();
// For tests: everything back to its start.
void fe_tt_reset();

// ---- Deck operations ------------------------------------------------------------------
void fe_tt_play_or_load(uint32_t deck);
void fe_tt_toggle_play(uint32_t deck);
void fe_tt_open_song_choice(uint32_t deck);
// Beat-matches the deck with the other one (after a scratch or a drag).
void fe_tt_sync_deck(uint32_t deck);
// Loads list row `track` into the deck; a track without stems leaves the
// deck empty (and says so).
void fe_tt_load_track(uint32_t deck, uint32_t track);
// Tracks that may be chosen: unlock bits 20-33 of the saved game.
uint32_t fe_tt_available_tracks(uint64_t unlocks);

// ---- Pieces the drawing and the tests share --------------------------------------------
// The deck's stem gain for a crossfader at -1..1.
float fe_tt_deck_gain(uint32_t deck, float crossfader);
// The tonearm's angle at `seconds` of a track `length` long (0 length: the
// start of the record).
float fe_tt_tonearm_target(float seconds, float length);
// The beat light lit at beat b (0 none, 1-4) for `beats_per_second`.
uint32_t fe_tt_beat_light(float beat, float beats_per_second);
// The bar height of a meter band's value, 0..kTtMeterTallest.
int32_t fe_tt_meter_height(float value);
// The display's lines 2 and 3 into 256-byte buffers.
void fe_tt_time_line(char* out, const char* label, float seconds, float length);
void fe_tt_speed_line(char* out, const char* speed_label, float speed, const char* tempo_label, float bpm);
// Builds deck d's display into zeroed words.
void fe_tt_build_display(uint32_t deck, uint32_t* bits);
// Sets the dots of a meter bar, and the baseline.
void fe_tt_fill_bar(uint32_t* bits, uint32_t band, int32_t height);
void fe_tt_draw_baseline(uint32_t* bits);
// The seconds the display and the lights are ahead of the stems: the saved
// audio offset less the video offset, at least 0 (0 without a saved game).
float fe_tt_offset_seconds();
