// Particle batches: a small pool of moving effect carriers sharing one
// composite effect. Each live slot is one carrier (a transform relative to
// the main camera, a velocity, a seed, an item mask and a time window); the
// owner refreshes the slots it still wants, ages the batch, and the update
// spawns the composite's GPU emitters on each carrier and writes its point
// trails. FxEvents start a carrier when their time comes within reach.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/memory/handle_pool.h"
#include "core/math/mat34.h"
#include "core/math/vec4.h"

struct CompositeEffect;
struct DrawLayer;
struct EffectLight;
struct EffectLightArgs;
struct ModelInstanceRecord;

// The owner's item description: count (at most 32, one mask bit each), a
// centre, the offsets and, as keys, the models.
constexpr uint32_t kMaxBatchItems = 32;
struct BatchItemSet {
  uint8_t count;
  Vec4 centre;
  const Vec4* offsets;
  const uint32_t* model_keys;
};

// An item set as stored (a type-24 row's first column): the count byte, at
// 16 bytes the centre, at 32 bytes count offsets, then count 32-bit model
// keys. False (out untouched) when the count is over 32, the bytes are not
// 16-byte aligned or the size does not hold the count's arrays; out points
// into the bytes.
bool fx_read_item_set(const uint8_t* bytes, size_t size, BatchItemSet* out);

struct alignas(16) BatchSlot {
  Mat34 factor1, factor2;  // transform relative to the camera = factor1 x factor2
  float velocity[3];
  float time, previous_time;
  float min_scale;  // smallest axis scale of the product
  uint32_t seed;
  uint32_t item_mask;
  uint8_t entry;       // its id-map entry
  uint8_t keep_alive;  // 1 on emission and refresh
  uint8_t colour_slot;
  uint8_t pad;
};

struct ParticleBatch {
  const CompositeEffect* effect;
  const BatchItemSet* items;
  uint8_t slot_count;
  uint8_t live_count;
  BatchSlot* slots;
  HandlePool ids;
  uint32_t seed;
};

struct FxEvent {
  GenHandle handle;
  uint32_t state;  // 0 waiting, 1 active, 2 done
  float time;
};

// Slot array and id map from the arena. An item set of more than 32 items
// is refused (no items). At most 255 slots.
void fx_init_batch(const BatchItemSet* items, uint32_t slot_count, ParticleBatch* batch,
                   const CompositeEffect* effect, uint32_t seed);
// Frees the slots nobody refreshed since the last pass; returns the live count.
uint32_t fx_age_batch(ParticleBatch* batch);
// The same on the caller's storage: `slots` and `entries` hold `slot_count`
// (at most 255) entries each and live as long as the batch.
void fx_init_batch_in(const BatchItemSet* items, uint32_t slot_count, BatchSlot* slots, HandleSlot* entries,
                      ParticleBatch* batch, const CompositeEffect* effect, uint32_t seed);
// Every carrier gone at once, every handle given out before now stale.
void fx_empty_batch(ParticleBatch* batch);
// A new carrier; the empty handle when the batch is full.
GenHandle fx_emit_into_batch(const Mat34& factor2, const Vec4& velocity, ParticleBatch* batch, const Mat34& factor1,
                             float time, float previous_time, uint32_t seed, uint32_t item_mask);
GenHandle fx_emit_batch_burst(ParticleBatch* batch, const Mat34& transform, float time, float previous_time,
                              uint32_t seed);
// Keeps a carrier alive with new times; a stale handle, or one whose entry
// lies past the slots, changes nothing.
void fx_refresh_batch_slot(ParticleBatch* batch, GenHandle handle, float time, float previous_time);
// Spawns the composite's carrier emitters on every live carrier, writes the
// point trails, lights the scene with each carrier's light and flies the
// carriers' items: their meshes, and the item emitters along the recorded
// paths of the items that trail. Everything is queued into layers 7, 10 and
// 13 of `layers` (the frame's g_gfx_layers, or a pass's own table); null
// queues nothing. Carriers sit relative to the main camera: its current and
// previous transforms (g_game_camera) give each item mesh both poses.
void fx_update_batch(ParticleBatch* batch, DrawLayer* layers);

// Where the batch update sends what is not a particle. Every entry may be
// null, which drops that output. The defaults draw through the renderer and
// find an item's model through the model links (fx/particles/batch_records.h).
struct FxBatchItemSinks {
  // The model row of an item's key; null skips the mesh.
  const uint8_t* (*model_for_key)(uint32_t key);
  void (*submit_model)(DrawLayer* layers, const uint8_t* model, const ModelInstanceRecord& instance, uint32_t flags);
  void (*light)(const EffectLightArgs& args, const EffectLight& light, const Vec4& position, float time);
};
// Null restores the defaults. The table is copied.
void fx_set_batch_item_sinks(const FxBatchItemSinks* sinks);
const FxBatchItemSinks& fx_batch_item_sinks();

// Item paths keep at most this many position records (the newest), the most
// a path instance draws.
constexpr uint32_t kMaxItemTrailRecords = 132;
// Submit flags of item meshes.
constexpr uint32_t kBatchItemSubmitFlags = 247;

// True when the owner should fire the event's carrier now.
bool fx_poll_event(FxEvent* event, ParticleBatch* batch, float first, float bt, bool reevaluate, float lead);
void fx_fire_event_burst(FxEvent* event, ParticleBatch* batch, float first, float bt, const Mat34& transform);
// The event's carrier from two factors, at rest, with times event time - a
// and event time - b and a seed from the global generator.
void fx_emit_event_frames(FxEvent* event, ParticleBatch* batch, float first, float bt, const Mat34& factor1,
                          const Mat34& factor2, uint32_t item_mask);
// As fx_emit_event_frames with a velocity and every item; returns the handle.
GenHandle fx_emit_timed_burst(FxEvent* event, const Vec4& velocity, ParticleBatch* batch, float first, float bt,
                              const Mat34& factor1, const Mat34& factor2);
// Every item, the carrier's frame at point p of transform m (the product of
// the factors is m again).
void fx_emit_burst_at_point(const Mat34& matrix, const Vec4& point, FxEvent* event, ParticleBatch* batch, float alpha, float bt);
// The carrier from m x q and the rigid inverse of q.
void fx_emit_event_rigid(FxEvent* event, ParticleBatch* batch, float alpha, float bt, const Mat34& matrix, const Mat34& quotient,
                         uint32_t item_mask);

// -1 below 2^30, +1 above, per lane.
Vec4 fx_random_signs4(const Vec4& x_axis);
// The unit vector at angle acos(c) from u with the given azimuth about it.
Vec4 fx_tangent_offset(float sin_azimuth, float cos_azimuth, const Vec4& axis, float coefficient);
