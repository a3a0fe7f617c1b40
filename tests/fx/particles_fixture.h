// The particle tests' fixture: the particle system started on the recording
// device with a test key table of five slots.
#pragma once

#include "fx/particles/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fx/particles/emitter_instance.h"
#include "fx/lanes/effects.h"
#include "render/draw/records.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/light_sets.h"
#include "render/shaders/particle.h"
#include "render/render_fixture.h"
#include "render/view/records.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Slots of the test key table: point sprites, quads, CPU points, CPU
// points with an extra value, point sprites with end-relative terms.
enum : uint8_t { kSlotSprites = 0, kSlotQuads = 1, kSlotPoints = 2, kSlotPoints20 = 3, kSlotRamp = 4 };
uint64_t g_keys[kParticlePairCount];

struct Particles : RenderFixture {
  EmitterDesc desc = {};
  ViewRecord view = {};

  void SetUp() override {
    RenderFixture::SetUp();
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    gfx_clear_draw_classes();
    for (uint64_t& k : g_keys) k = 1ull << 63;
    g_keys[kSlotSprites] = 0;
    g_keys[kSlotQuads] = 1u << 2;
    g_keys[kSlotPoints] = 3u << 8;
    g_keys[kSlotPoints20] = 1u << 10;
    g_keys[kSlotRamp] = 1u << 19;
    gfx_set_particle_shader_keys(g_keys, kParticlePairCount);
    ASSERT_TRUE(fx_init_particle_system());
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 1000.0f));
    gfx_reset_view_stack(&view);
    desc = make_desc(10.0f, 1.0f, kSlotSprites);
    gpu_begin_scene(dev());
    gpu_rec_clear_log(dev());
  }
  void TearDown() override {
    gpu_end_scene(dev());
    fx_release_particle_system();
    gfx_clear_draw_classes();
    gfx_set_particle_shader_keys(nullptr, 0);
    RenderFixture::TearDown();
  }

  // A compiled descriptor by hand: rate r, life = period, one slot.
  static EmitterDesc make_desc(float rate, float life, uint8_t slot) {
    EmitterDesc d = {};
    d.max_life = life;
    d.capacity = 64;
    d.capacity_recip = 1.0f / 64;
    d.emit_args[0] = rate;
    d.emit_args[1] = life;
    d.emit_args[2] = 1.0f / rate;
    d.emit_args[4] = kInf;
    d.draw_slot = d.draw_slot_reduced = slot;
    d.alpha_ref = -1;
    d.time_scale = 1.0f;
    return d;
  }
  static Mat34 identity() {
    Mat34 m;
    mat34_identity(&m);
    return m;
  }

  DrawRecordList& list(uint32_t layer = 0) { return g_gfx_layers[layer].lists[fx_particle_class_index()]; }

  // Items of layer 0's particle list, completed by the class's submit, drawn
  // one slot run at a time in list order.
  int draw_layer() {
    std::vector<DrawItem> items;
    for (DrawRecord* r = list().first; r; r = r->next) {
      DrawItem it = {};
      it.set_record(r);
      items.push_back(it);
    }
    DrawClassRecord* cls = g_gfx_draw_classes[fx_particle_class_index()];
    cls->submit(cls, items.data(), uint32_t(items.size()));
    int drawn = 0;
    for (size_t i = 0; i < items.size();) {
      size_t j = i;
      while (j < items.size() && items[j].key.slot() == items[i].key.slot()) ++j;
      drawn += cls->routines[items[i].key.slot()](cls, items[i].key.slot(), &items[i], uint32_t(j - i));
      i = j;
    }
    return drawn;
  }

  struct Draw {
    uint32_t op, type, count;
    float batch[4];  // register 9 as last sent before the draw
  };
  std::vector<Draw> draws() const {
    std::vector<Draw> out;
    float batch[4] = {};
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); ++i) {
      const GpuCall& c = calls[i];
      if (c.op == GPU_OP_SET_VS_CONSTANTS && c.a[0] == kParticleBatchRegister) std::memcpy(batch, &c.a[2], 16);
      if (c.op == GPU_OP_DRAW) out.push_back({c.op, c.a[0], c.a[2], {batch[0], batch[1], batch[2], batch[3]}});
      if (c.op == GPU_OP_DRAW_INDEXED) out.push_back({c.op, c.a[0], c.a[5], {batch[0], batch[1], batch[2], batch[3]}});
    }
    return out;
  }
  size_t vs_sets(uint32_t reg) const {
    size_t n = 0;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); ++i)
      n += calls[i].op == GPU_OP_SET_VS_CONSTANTS && calls[i].a[0] == reg;
    return n;
  }
};

}  // namespace
