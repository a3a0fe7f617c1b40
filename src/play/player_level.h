// One player's level inside the song play: what the song play asks of it.
// The ship, judged notes, spans, note track, stage and checkpoints arrive
// with the level itself; until then these members keep only the counters
// the song play reads and writes. Main thread only.
#pragma once
#include <cstdint>

struct LevelDescriptor;

struct alignas(16) PlayerLevel {
  int32_t player;
  const LevelDescriptor* level_desc;
  bool started;
  float fuel;
  float capacity;
  int32_t streak;
  int32_t multiplier;
  int32_t multiplier_bonus;
  float input_ready_time;
  float skipped_to;  // rows of the last skip
  bool visible;      // the fade state: false while hidden

  void start(int32_t player_index, const LevelDescriptor* level);
  void reset();
  void update(const LevelDescriptor* level, float rows, bool backwards, bool went_back);
  void draw(uint32_t layer);
  void stop();
  // The judged notes, spans, note track and stage object skip to rows.
  void skip_to(float rows);
  void save_checkpoint(bool keep);
  void restore_checkpoint();
};
