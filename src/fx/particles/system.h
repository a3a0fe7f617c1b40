// The particle system: its start-up (shader pack, static streams, vertex
// formats 25-28, the noise table, the preset list run, the draw class of
// one slot per VSPar pair) and the class's submit and slot draw. The CPU holds no particle
// state: a particle is its index in the emission sequence, and the vertex
// shader computes it from that index and the constants. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "render/draw/items.h"
#include "render/shaders/particle.h"

struct EmitterDesc;
struct EmitterInstance;
struct GpuBuffer;

// One per pair of the VSPar pack: a preset whose pair lay beyond the class's
// slots would never draw.
constexpr uint32_t kParticleSlots = kParticlePairCount;
static_assert(kParticleSlots <= 255, "slots are a byte of the key");
constexpr uint32_t kParticleIndexCount = 16384;  // point sprites per draw call
constexpr uint32_t kParticleQuadCount = 256;     // quads per draw call
constexpr uint32_t kParticleNoiseVectors = 12;
constexpr uint32_t kParticleNoiseRegister = 189;
constexpr uint32_t kParticleBatchRegister = 9;

// Vertex formats: corner stream, index stream, CPU points, CPU points with
// one extra value.
enum : int {
  kFmtParticleCorners = 25,
  kFmtParticleIndex = 26,
  kFmtParticlePoints = 27,
  kFmtParticlePointsExtra = 28,
};

enum class ParticlePath : uint8_t { kPointSprites, kQuads, kPoints };

// The draw path and vertex format of a permutation key.
ParticlePath fx_particle_path(uint32_t key_low, uint32_t key_high, int* format);

struct ParticleDrawClass {
  DrawClassRecord record;
  GpuBuffer* index_stream;
  GpuBuffer* corner_stream;
  GpuBuffer* quad_indices;
  DrawRoutineFn slots[kParticleSlots];
};

// Start-up, once: later calls do nothing. False when the class could not be
// registered (the registry is full) or the pack is missing.
bool fx_init_particle_system();
bool fx_particle_system_ready();
// The class's registry index, or -1 before the start-up.
int fx_particle_class_index();
// Releases the static buffers and forgets the start-up (renderer shutdown
// and tests); the registry is the renderer's to clear.
void fx_release_particle_system();
// Forgets the start-up when the renderer that held its buffers is already
// gone (their pool went with it): the next init makes them afresh.
void fx_forget_particle_system();

const Vec4* fx_particle_noise();
void fx_seed_noise_vectors(Vec4 out[kParticleNoiseVectors]);

uint32_t fx_submit_particle_items(DrawClassRecord* cls, DrawItem* items, uint32_t count);
int fx_draw_particles(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count);

// The secondary sort key of a descriptor's render-state word, so that equal
// words sit together.
uint32_t fx_particle_secondary_key(uint32_t draw_state, uint32_t draw_texture);

// The emission window of one item: which particles of the sequence are
// alive at time t, given the look-back start and end time.
struct ParticleWindow {
  double period_start;  // H: the latest period boundary not after the look-back start
  double local_time;    // t': the time since H
  double phase;         // J: the look-back start's place in its period
  uint32_t first;       // index of the first living particle
  uint32_t count;       // particles to draw; 0: nothing
  uint32_t ring_base;   // ring slot of index 0
};
// False (count 0) for a rate or period that is not positive and finite, a
// non-finite time, or a window holding no particle. The count never exceeds
// the ring's capacity.
bool fx_particle_window(double rate, double period, double capacity, double time, double look_back, double end_time,
                        ParticleWindow* out);

// Refills of the static buffers (also their first fill).
void fx_fill_index_stream(GpuBuffer* buffer, void* argument);
void fx_fill_corner_stream(GpuBuffer* buffer, void* argument);
void fx_fill_quad_indices(GpuBuffer* buffer, void* argument);
