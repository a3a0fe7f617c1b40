// The sample registry: a pool of SampleInfo records that sound events address
// by a small index. Main thread only.
#pragma once
#include <cstdint>

enum : uint32_t { SND_MAX_SAMPLES = 512 };

struct SampleInfo {
  const uint8_t* record;  // the sample's asset row
  float length;           // seconds: sample count / rate
  float rate;
  float inv_rate;
  bool streamed;
  bool playable;  // a format the mixer can play; others register and stay silent
};

// The registered sample of an index; null for -1, an index past the pool or
// a free record.
const SampleInfo* snd_sample(int32_t index);
// Registers a sample with its length and rate directly; -1 when the pool is
// full or the rate is 0.
int32_t snd_register_sample_info(const uint8_t* record, uint32_t sample_count, uint32_t rate, bool streamed,
                                 bool playable);
void snd_reset_samples();
