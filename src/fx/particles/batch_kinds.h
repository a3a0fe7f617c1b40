// The five particle batch kinds of placed scene emitters, one row of
// operations each: point clouds (0), facing point clouds (1), flickering
// point clouds (2), scene emitters (3) and rings (4). A scene load reserves,
// gathers and creates; every frame draws; the unload releases. Main thread
// only.
#pragma once
#include <cstdint>

#include "fx/particles/point_groups.h"

struct ParticleBatchKind {
  bool (*init)();                                  // once at scene-system start-up
  void (*reserve)(KindRecord* record);             // storage for the gathered items
  void (*create)(uint32_t kind, KindRecord* record, uint32_t seed);  // items into permanent groups
  uint32_t (*draw)(const BatchKindInstance* instance, const KindFrameInput& in);
  void (*release)(BatchKindInstance* instance);    // null: nothing to release
};

constexpr uint32_t kParticleBatchKindCount = 5;
extern const ParticleBatchKind kParticleBatchKinds[kParticleBatchKindCount];

// Runs every kind's init: the point and ring classes and the particle
// system. False when one of them could not register.
bool fx_init_batch_kinds();
// Undoes fx_init_batch_kinds: the particle system's buffers released and the
// point and ring classes forgotten, so that the next init registers them in
// a draw-class table that was cleared since (a new renderer or device).
void fx_reset_batch_kinds();
// The same once the renderer that held the kinds' buffers is gone.
void fx_forget_batch_kinds();
// The instance record of a created kind record.
BatchKindInstance fx_make_kind_instance(uint32_t kind, const KindRecord& record, uint32_t seed);
