// The audio engine: the platform mixer's device, the fixed graph of submixes
// every sound passes through (mix, filter, output, reverb), the reverb and the
// route filter, and the once-per-frame operation set. Main thread only.
#pragma once
#include <cstdint>

#include "platform/mix/mix.h"

// The reverb settings the song play fills (or resets to the defaults) before
// setting the reverb dirty bit.
struct ReverbSettings {
  uint8_t enabled;
  float wet_level;  // volume of the reverb submix
  float dry_level;  // volume of the output submix
  uint8_t reflections_delay, reverb_delay, rear_delay;
  uint8_t position_left, position_right, position_matrix_left, position_matrix_right;
  uint8_t early_diffusion, late_diffusion;
  uint8_t low_eq_gain, low_eq_cutoff, high_eq_gain, high_eq_cutoff;
  float room_filter_freq, room_filter_main, room_filter_hf;
  float reflections_gain, reverb_gain, decay_time, density, room_size;
};
ReverbSettings snd_reverb_defaults();

// The filter on the mix's route. Kinds by request value.
enum : uint8_t { SND_FILTER_NONE, SND_FILTER_LOW_PASS, SND_FILTER_HIGH_PASS, SND_FILTER_BAND_PASS,
                 SND_FILTER_BAND_STOP };
struct RouteFilter {
  uint8_t on;
  uint8_t kind;
  float frequency;  // radians form
  float one_over_q;
};
struct RouteFilterRequest {
  uint8_t enabled;
  uint8_t kind;
  float cutoff_hz;
  float q;
};

enum : uint8_t { SND_DIRTY_REVERB = 1, SND_DIRTY_FILTER = 2 };
enum : uint8_t { SND_ROUTE_REVERB = 1, SND_ROUTE_FILTER = 2 };

struct SndEngine {
  MixDeviceDetails device;
  uint32_t device_rate;  // the output rate, at most 48000
  MixVoice* master;
  MixVoice* mix;
  MixVoice* filter;
  MixVoice* output;
  MixVoice* reverb;
  uint16_t reverb_channels;
  ReverbSettings reverb_settings;
  RouteFilter filter_params;
  uint8_t dirty;
  uint8_t route;
  uint32_t route_changes;  // re-routes since start, for tests
  uint32_t operation_set;  // 0 between frames
  uint32_t last_operation_set;
};
extern SndEngine g_snd_engine;

// Opens the device (SDL's output, or the null sink with KELVO_AUDIO=null) and
// builds the graph. Without a device: the message box and exit code 255.
void snd_engine_open();
// The same on a sink of the caller's choice at min(rate, 48000); false when
// the sink cannot open (tests).
bool snd_engine_open_sink(MixSink sink, uint32_t device_rate, uint16_t channels);
// Destroys the graph and closes the device.
void snd_engine_close();

// 2 sin(pi x cutoff / rate), or 1.0 when 6 x cutoff >= rate.
float snd_cutoff_to_radians(uint32_t rate, float cutoff_hz);
void snd_set_route_filter(const RouteFilterRequest& request);
// Re-sends the mix through the submixes for the route bits.
void snd_set_route(uint8_t bits);
// Applies dirty reverb and filter settings and re-routes when the bits change.
void snd_route_update();

// The frame's operation set: the previous id + 1 (after 0xffffffff comes 1).
uint32_t snd_begin_operation_set();
// Commits the frame's set; the id goes back to 0.
void snd_commit_operation_set();
