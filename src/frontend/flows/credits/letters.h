// The credits' letters: every line of a page of the letter script spelled
// along one of the five lanes, each letter with its own timetable (fly in,
// hold, fly out), the shots that burst them and their drawing. The timing
// belongs to the credits sequence (credits_sequence.h), which calls these.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/raycast.h"
#include "fx/particles/batch.h"
#include "play/draw/layout.h"

struct LoadMaskArrays;

enum CreditPhaseKind : int32_t {
  kCreditPhaseHidden = 0,
  kCreditPhaseInDamped = 1,     // fly in over 3 s, damped
  kCreditPhaseInQuadratic = 2,  // fly in over 1.5 s
  kCreditPhaseHold = 3,
  kCreditPhaseOutDamped = 4,    // fly out over 3 s, damped
  kCreditPhaseOutQuadratic = 5, // fly out over 1.5 s
  kCreditPhaseGone = 6,
};

struct CreditPhase {
  float start;
  int32_t kind;  // CreditPhaseKind
};

constexpr uint32_t kCreditPhases = 5;
constexpr float kCreditNotHit = 1e30f;
constexpr float kCreditHitScore = 2500.0f;
constexpr float kCreditAdvance = 1.95f;
constexpr float kCreditAdvanceLower = 1.35f;
constexpr float kCreditLineHeight = 1.755f;
constexpr float kCreditScale = 0.65f;
constexpr float kCreditScaleLower = 0.45f;
constexpr float kCreditBurstLife = 2.0f;
constexpr float kCreditMissLength = 64.0f;  // rows a shot that meets nothing flies
constexpr float kCreditFirstPage = 5.0f;
// Bursts at a time in the letters' burst batches, per model.
constexpr uint32_t kCreditBurstSlots = 16;

struct CreditLetter {
  float base[3];
  float position[3];
  float hit_point[3];
  float in_offset[3];
  float out_offset[3];
  CreditPhase phases[kCreditPhases];
  float hit_time;  // kCreditNotHit: not hit
  float burst_age;  // seconds the burst has run; < 0 none
  uint32_t burst_handle;  // its burst in its model's batch; 0 none
  uint8_t phase_index;
  uint8_t code;  // the character (lower case kept)
  uint8_t lower_case;
};

// Page timing: the second set applies after the script's page mark.
struct CreditPageTiming {
  float line_step, hold, pause, min_spacing;
};
extern const CreditPageTiming kCreditTimings[2];

// Every letter of a run; a script with more letters than this lays out the
// first ones only.
constexpr uint32_t kCreditLetterCapacity = 2048;
struct CreditLetters {
  CreditLetter letters[kCreditLetterCapacity];
  uint32_t count;
  uint32_t appeared;  // letters that entered their first motion going forward
  uint32_t hit;
};
extern CreditLetters g_fe_credit_letters;

// Lays out every page of the script (lines end with '\n', '\f' switches to
// the second timing); the lanes' centres come from the playfield map at row
// 16.5. The page seed varies the styles run by run.
void fe_credits_layout_pages(CreditLetters* out, const char* script, uint32_t length, uint32_t page_seed,
                             const RowLaneScreenMap& map);
// One line of `count` characters in lane `lane` from `start`; the generator
// picks styles and staggers. Characters without a model make no letter.
// Returns the letters added.
uint32_t fe_credits_layout_line(CreditLetters* out, const char* text, uint32_t count, int32_t lane, float start,
                                float hold, RandState* rand, const RowLaneScreenMap& map);
// Shuffles `count` times in place with the generator.
void fe_credits_shuffle_times(float* times, uint32_t count, RandState* rand);

// Every letter not hit, its burst cleared, its phase as of no time yet.
void fe_credits_reset_letters(CreditLetters* letters);
// Every letter put in its last phase with no burst (a reverse wrapped).
void fe_credits_letters_to_end(CreditLetters* letters);
// One frame at credits time `time`; `step` the signed time step.
void fe_credits_update_letters(CreditLetters* letters, float time, float step, bool reversed);
// The position of a letter not hit at `time` in its current phase.
void fe_credits_letter_position(const CreditLetter& letter, float time, float out[3]);
// Shown (in a motion or holding) and not hit.
bool fe_credits_letter_shown(const CreditLetter& letter);
float fe_credits_letter_scale(const CreditLetter& letter);

// A shot from the ship point {x, y} along +x that reaches `reach`: cast
// against the hit shapes of every shown letter's model in the letter's own
// space, the nearest letter met is hit at `time`. Returns its index, or -1
// with nothing hit; `distance` gets how far the shot flew (reach when it
// missed).
int32_t fe_credits_shoot(CreditLetters* letters, const float ship[2], float reach, float time, float* distance);
// A letter standing at `position` in the playfield, at its scale: its width
// across the lanes' plane, its height along the lanes' axis, its face toward
// the ship.
Mat34 fe_credits_letter_frame(const float position[3], float scale);

// ---- Models and drawing (credits_letter_draw.cpp) ----------------------------

// The characters that have letter models: lower-case letters use their
// capital's, '0' the 'O'. Each model may have hit shapes (a letter without
// them cannot be hit) and a burst's item set (without one its burst throws
// sparks only).
constexpr uint32_t kCreditFirstCode = 40, kCreditLastCode = 126;
constexpr uint32_t kCreditCodes = kCreditLastCode - kCreditFirstCode + 1;
struct CreditLetterModels {
  const uint8_t* models[kCreditCodes];  // null: none, the letter is not drawn
  CollisionShapeList shapes[kCreditCodes];  // base null: none
  BatchItemSet items[kCreditCodes];
  bool has_items[kCreditCodes];
  uint32_t count;
};
extern CreditLetterModels g_fe_credit_models;
// The asset name hash of a character's model ("A.ma", "Tilde.ma" ...).
uint32_t fe_credits_letter_name_hash(uint8_t code);
// The character whose model a character draws with.
uint8_t fe_credits_model_code(uint8_t code);
// The letters come with the package of the last song's level, where the
// credits play: their models, hit shapes, burst items and what those need
// are marked into it (from the mark-preloads hook).
constexpr uint32_t kCreditsLevel = 9;
void fe_credits_mark_letter_models(LoadMaskArrays* masks);
// Finds the models (at schema bound, and again when a run is set up, once
// the level's package is attached); a missing one leaves its letters
// undrawn.
void fe_credits_bind_letter_models();

const uint8_t* fe_credits_letter_model(uint8_t code);
const CollisionShapeList* fe_credits_letter_shapes(uint8_t code);
// The burst batches, one per model, on the credits' own storage; emptied.
void fe_credits_open_bursts(uint32_t seed);
void fe_credits_empty_bursts();
// After the letters' update: each bursting letter's carrier kept at its age
// (or thrown when it has none), the rest let go.
void fe_credits_update_bursts(CreditLetters* letters, float step);
// The batch the bursts of a character's letters go into; null before the
// batches open or for a character without a model.
const ParticleBatch* fe_credits_burst_batch(uint8_t code);
// The shown letters and the bursts of the hit ones, into the frame's layers.
void fe_credits_draw_letters(const CreditLetters& letters, float time);
