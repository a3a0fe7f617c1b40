// Sound events, their instances and the handles callers keep. An instance
// exists whether or not it is heard and keeps its own position; callers hold
// a SoundHandle that goes stale when the instance ends. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  SND_MAX_EVENTS = 256,
  SND_MAX_INSTANCES = 1024,
  SND_GROUPS = 8,
  SND_DEFAULT_LIMIT = 16,
  SND_DEFAULT_ENTRIES = 4,
  SND_MAX_VARIATIONS = 255,
};

// Variation modes of a definition.
enum : uint8_t { SND_MODE_SINGLE = 1, SND_MODE_RANDOM = 2, SND_MODE_SEQUENCE = 3, SND_MODE_NOT_PLAYABLE = 4 };

// Instance flags.
enum : uint8_t {
  SND_INST_HELD = 0x01,
  SND_INST_LOOP = 0x02,
  SND_INST_USE_REFERENCE = 0x04,
  SND_INST_PASSED = 0x08,
  SND_INST_STREAMED = 0x10,
  SND_INST_READY = 0x20,
  SND_INST_SEEK = 0x40,
};

// One variation of a definition, its optional fields read out.
struct SoundVariation {
  uint8_t flags;
  uint16_t sample;
  uint32_t reference;
  float gain, pitch;
  int32_t gain_range, pitch_range;  // scaled by 2^-31
};

// A definition read within its row: the mode, the header (gains and pitches
// of every variation) and where the variations lie.
struct SoundDefView {
  const uint8_t* def;
  size_t bytes;
  uint8_t mode;
  uint8_t variations;
  uint8_t loops;
  uint8_t default_limit, default_entries;
  SoundVariation header;  // pitch 1, gain 1 and no ranges for a single one
};
// Reads a definition; overruns, 0 variations or any other layout give the
// not-playable mode.
SoundDefView snd_read_definition(const uint8_t* def, size_t bytes);
// Variation i (0-based) of a playable definition.
bool snd_read_variation(const SoundDefView& view, uint32_t index, SoundVariation* out);

// One voice entry of an event: the instance it sounds (0xffff once released)
// and its voice.
struct EventVoiceEntry {
  uint16_t instance;
  uint8_t has_voice;
  uint16_t voice;
};

struct SoundEvent {
  SoundDefView view;
  EventVoiceEntry* entries;  // entry_capacity of them, from the arena once the package is loaded
  uint8_t playing;
  uint8_t limit;
  uint8_t entries_in_use;
  uint8_t entry_capacity;
  uint8_t entries_allocated;  // the length of `entries`
  uint8_t playable;
  uint16_t next_in_bucket;
};

struct SoundInstance {
  uint8_t flags;
  uint8_t group;
  uint8_t entry;       // 255 none
  uint8_t keep_alive;
  uint8_t sequence;
  uint16_t event;
  uint16_t handle_slot;
  float position;
  float duration;
  float gain;
  float speed;
  uint32_t seed;
  float random_state;
};

struct SoundPlayParams {
  uint8_t group;
  float gain;
  float speed;
};
struct SoundPlayRequest {
  uint8_t flags;
  uint8_t sequence;
  float start;
  uint32_t seed;
};
using SoundHandle = uint32_t;

struct SoundGroupState {
  uint8_t muted;  // a bit per group
  float gain[SND_GROUPS];
  float pitch[SND_GROUPS];
};

extern SoundEvent g_snd_events[SND_MAX_EVENTS];
extern uint32_t g_snd_event_count;
extern SoundInstance g_snd_instances[SND_MAX_INSTANCES];
extern uint32_t g_snd_instance_count;
extern SoundGroupState g_snd_groups;

// Sets a group's gain (the volume settings); other groups are untouched.
void snd_set_group_gain(uint32_t group, float gain);
// Mutes (or lets play again) the groups in `mask`: a muted group's sounds
// stand where they are. The song's pause and a dialog over a scripted
// level use it.
constexpr uint8_t kSndPauseGroups = 0x07;  // the song's effects, voice and stems
void snd_set_groups_paused(uint8_t mask, bool paused);
// Empties the pools, seeds the audio generator from the global one.
void snd_events_init(uint32_t global_random);
// The next word of the audio generator.
uint32_t snd_random_next();
// The event of a definition, made when new; -1 when the pool is full.
int32_t snd_event_for_definition(const uint8_t* def, size_t bytes, uint8_t limit, uint8_t entries);
SoundHandle snd_play_event(int32_t event, const SoundPlayParams& params, const SoundPlayRequest& request);
struct SoundPick {
  uint8_t flags;
  float duration;
};
// A pick's duration when no sample answers it (none registered, or refused).
constexpr float kSndNoPickDuration = 1e-6f;
void snd_pick_variation(uint32_t seed, int32_t event, SoundPick* out, uint8_t request_flags, uint8_t sequence);
// The instance of a handle, -1 when stale or 0.
int32_t snd_instance_of(SoundHandle handle);
uint32_t snd_release_instance(uint32_t instance);
void snd_release_instance_list(SoundHandle* handles, uint32_t* count);
void snd_stop_group_sounds();
// Whether the instance should sound now (looping or not ended, and streamed
// or not muted, not held and loud enough).
bool snd_instance_audible(const SoundInstance& inst);
// Ends, releases and advances instances by the frame time.
void snd_update_instances(float dt);
// The gain and pitch of an instance's variation, again from its random state.
void snd_instance_gain_pitch(const SoundInstance& inst, float* gain, float* pitch);
// The sample index of the instance's variation, -1 for none.
int32_t snd_instance_sample(const SoundInstance& inst);
