// Effect sequences: a flying object of the stage kinds that arrives at a
// fixed point in song time on a ballistic path while it spins, with timed
// events on the way. Each event fires a particle burst a little ahead of its
// time, changes which parts of the model show and which mesh selection
// draws, and has a sound cue; timed entries make emitter groups trail
// behind nodes of the model. The definitions are the program's own; the
// model, item set and timed entries come from the asset database.
// Main thread only.
//
// The owner (a stage kind) loads its sequence when it is built, restarts it
// on reset, updates it before drawing and draws it every frame; the song
// play's times come in as seconds, so nothing here reaches up to the play.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "data/database/asset_key.h"
#include "fx/particles/batch.h"

struct CompositeEffect;
struct CueSet;
struct EmitterDesc;

struct FxSequenceEvent {
  float position[3];  // of the burst, relative to the model
  float rotation[3];  // angles (radians) of the burst's frame
  float time;         // seconds before the arrival
  uint32_t selection;  // mesh selection from here on
  uint32_t kind;       // burst kind: index of the batch
  uint32_t item_bits;  // parts the burst throws off
};

struct FxSequenceDef {
  AssetKey key;  // the carrier (through its model link) and the item set
  float acceleration[3];
  float velocity[3];
  float spin;  // radians per second about the model's own X axis
  const CompositeEffect* const* effects;  // one per burst kind
  const FxSequenceEvent* events;          // by increasing time
  uint32_t kind_count;
  uint32_t event_count;
  uint32_t initial_selection;
  uint32_t initial_mask;
};

// The curve stage's and the path stage's sequences.
extern const FxSequenceDef kCurveStageSequence;
extern const FxSequenceDef kPathStageSequence;

struct FxEmitterGroupEntry {
  const EmitterDesc* desc;
  uint8_t layer;
};
struct EmitterGroup {
  const FxEmitterGroupEntry* emitters;
  uint32_t count;
};
constexpr uint32_t kFxEmitterGroups = 2;
extern const EmitterGroup kFxEmitterGroupTable[kFxEmitterGroups];

struct FxTimedEntry {
  float time;  // song seconds: the trail draws until then
  uint8_t node;
  uint8_t group;
};
constexpr uint32_t kMaxTimedEntries = 4;
// A time bit with this flag: the entry lasts until the arrival itself.
constexpr uint8_t kEntryUntilArrival = 0x80;
// An entry whose bit no event has: long past.
constexpr float kEntryNoEventSeconds = 1000.0f;
// Events fire this long ahead of their time.
constexpr float kSequenceLookAheadSeconds = 3.5f;
// Sound slot of an event's cue, and the submission order value.
constexpr uint32_t kSequenceCueSlot = 54;
constexpr uint32_t kSequenceSubmitOrder = 247;

// A timed-entry row (record type 70, column 0): the emitter group and the
// time bit; the node index is the row's per-row word (low byte).
struct SequenceEntryRow {
  uint8_t group;
  uint8_t time_bit;  // kEntryUntilArrival, or an item bit number (mod 32) of the events
  uint8_t pad[2];
};
static_assert(sizeof(SequenceEntryRow) == 4, "timed-entry row");
// Record types the sequences read.
constexpr uint32_t kSequenceItemSetType = 24;
constexpr uint32_t kSequenceEntryType = 70;

struct FxSequence {
  const FxSequenceDef* def;
  const uint8_t* carrier;  // model row; null when the database has none
  uint32_t carrier_bytes;
  Mat34 base;  // where the model arrives
  ParticleBatch* batches;  // one per burst kind
  FxEvent* events;         // one per event
  const BatchItemSet* items;  // null when absent
  float arrival;  // song seconds
  uint32_t seed;
  FxTimedEntry entries[kMaxTimedEntries];
  uint8_t entry_count;
};

// What a load reads of the database, gathered by fx_load_sequence (or a test).
struct FxSequenceSource {
  const uint8_t* carrier;
  uint32_t carrier_bytes;
  const uint8_t* item_set;  // a type-24 row's column 0
  uint32_t item_set_bytes;
  // The timed-entry row of a three-digit name's hash: false when the name is
  // missing or its row is not a timed entry.
  bool (*find_entry)(void* context, uint32_t name_hash, uint32_t sequence_name, SequenceEntryRow* row,
                     uint8_t* node);
  void* context;
};

// The hash of the n-th timed entry's name ("000", "001", ...).
uint32_t fx_sequence_entry_hash(uint32_t count);
// Loads from the global database.
void fx_load_sequence(const FxSequenceDef* def, FxSequence* out, const Mat34& base, float arrival);
// Loads from gathered rows. Batches and events come from the bump arena;
// the counting scratch is released before it returns. Entries past the
// fourth, with a group past 1 or a node past the carrier's nodes, are
// skipped.
void fx_load_sequence_from(const FxSequenceDef* def, const FxSequenceSource& source, FxSequence* out,
                           const Mat34& base, float arrival);
// New seed; events back to waiting; batches emptied (old handles fail).
void fx_restart_sequence(FxSequence* seq);
// Ages the batches and fires the events due within the look-ahead. `now`
// and `before` are this and the previous frame's song seconds (with the
// visual offset); `backwards` when time does not run forward this frame.
void fx_update_sequence(FxSequence* seq, float now, float before, bool backwards);

// What a draw needs of the song play: song seconds (with the visual offset),
// the frame's length and the level's fade (0-1).
struct FxSequenceFrame {
  float now;
  float frame_seconds;
  float fade;
};
// The mesh selection and part mask at a time: the events still to come
// decide.
void fx_sequence_look_at(const FxSequence& seq, float now, uint32_t* selection, uint32_t* mask);
// Updates the batches, then (until the arrival) draws the carrier, its
// shown parts and the trailing emitters. Returns the trailing emitters
// submitted.
uint32_t fx_draw_sequence(FxSequence* seq, void* layers, uint8_t variant, const FxSequenceFrame& frame);
// One positioned cue per event at its pose, timed in rows.
void fx_push_sequence_cues(CueSet* cues, const FxSequence& seq, float rows_per_second);
// The model's pose at time t (lane x): the base turned about its own X axis
// by spin x r and moved by velocity x r + acceleration x r^2 / 2, with r the
// seconds still to go (never below 0).
void fx_sequence_pose_at(const FxSequence& seq, const Vec4& translation, Mat34* out);
