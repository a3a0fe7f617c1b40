// The particle system on the recording device: emission windows, instance
// submission with split copies and roll-back, and the slot draw read from
// the device's call log.
#include "fx/particles/system.h"

#include <gtest/gtest.h>

#include "fx/particles_fixture.h"
#include "fx/play_view.h"

namespace {

// ---- Emission windows ----------------------------------------------------------

TEST(ParticleWindow, CasesOfTheWindow) {
  struct Case {
    double rate, period, capacity, time, look_back, end;
    bool draws;
    uint32_t first, count;
  } cases[] = {
      {10, 1, 64, 5.25, 4.25, kInf, true, 2, 11},     // the worked window
      {10, 1, 64, 0.05, 0, kInf, true, 0, 1},          // the first particle
      {10, 1, 64, 5.25, 4.25, 4.0, false, 0, 0},       // ended before the window's first birth
      {0, 1, 64, 5.25, 4.25, kInf, false, 0, 0},       // switched off
      {-3, 1, 64, 5.25, 4.25, kInf, false, 0, 0},      // negative rate
      {10, 0, 64, 5.25, 4.25, kInf, false, 0, 0},      // zero period
      {10, 1, 64, NAN, 4.25, kInf, false, 0, 0},       // no time
      {10, 1, 64, kInf, 4.25, kInf, false, 0, 0},      // endless time
      {10, 1, 64, 5.25, NAN, kInf, false, 0, 0},
      {1e6, 1, 64, 5.25, 4.25, kInf, true, 250000, 64},  // never more than the ring
      {1e9, 1, 64, 5.25, 4.25, kInf, false, 0, 0},      // indices past what a float counts
  };
  for (const Case& c : cases) {
    ParticleWindow w;
    EXPECT_EQ(fx_particle_window(c.rate, c.period, c.capacity, c.time, c.look_back, c.end, &w), c.draws)
        << c.rate << " " << c.period << " " << c.time;
    EXPECT_EQ(w.count, c.count) << c.rate << " " << c.time;
    if (c.draws) {
      EXPECT_EQ(w.first, c.first) << c.rate << " " << c.time;
    }
  }
}

// A particle keeps its ring slot from frame to frame: slot = (ring base +
// index) mod capacity depends only on its birth.
TEST(ParticleWindow, RingSlotsStableAcrossFrames) {
  const double rate = 37.5, life = 1.3, period = 2.0, capacity = 128;
  std::vector<int> slot_of_birth(4000, -1);
  for (int frame = 0; frame < 600; ++frame) {
    const double t = 0.3 + frame / 60.0;
    ParticleWindow w;
    if (!fx_particle_window(rate, period, capacity, t, std::max(t - life, 0.0), kInf, &w)) continue;
    for (uint32_t i = 0; i < w.count; ++i) {
      const uint32_t index = w.first + i;
      const long birth = std::lround(w.period_start * rate) + long(index);
      const int slot = int((w.ring_base + index) % uint32_t(capacity));
      ASSERT_LT(birth, 4000);
      if (slot_of_birth[birth] < 0) slot_of_birth[birth] = slot;
      EXPECT_EQ(slot_of_birth[birth], slot) << "birth " << birth << " frame " << frame;
    }
  }
}

// ---- Instances and the draw ------------------------------------------------------

TEST_F(Particles, StartUpRunsOnceWithItsStreamsAndFormats) {
  const int index = fx_particle_class_index();
  ASSERT_GE(index, 0);
  EXPECT_TRUE(fx_init_particle_system());
  EXPECT_EQ(fx_particle_class_index(), index);
  EXPECT_EQ(g_gfx_draw_classes[index]->slot_count, kParticleSlots);
  EXPECT_EQ(gfx_vertex_format_stride(kFmtParticleCorners), 4u);
  EXPECT_EQ(gfx_vertex_format_stride(kFmtParticleIndex), 4u);
  EXPECT_EQ(gfx_vertex_format_stride(kFmtParticlePoints), 16u);
  EXPECT_EQ(gfx_vertex_format_stride(kFmtParticlePointsExtra), 20u);
  for (uint32_t i = 0; i < kParticleNoiseVectors; ++i) {
    const Vec4 n = fx_particle_noise()[i];
    for (float v : {n.x, n.y, n.z, n.w}) {
      EXPECT_GE(v, 44.687f);
      EXPECT_LE(v, 97.41f);
    }
  }
  // Every slot of the pack draws with a declaration of its path's format.
  ShaderPackRecord* pack = gfx_shader_pack(kParticlePackSlot);
  ASSERT_TRUE(pack && pack->pairs);
  for (uint32_t s = 0; s < pack->pair_count && s < kParticleSlots; ++s) {
    uint32_t lo, hi;
    ASSERT_TRUE(gfx_particle_shader_key(s, &lo, &hi));
    int format;
    fx_particle_path(lo, hi, &format);
    GpuVertexDecl* decl = gfx_decl_slot_for_pair(&pack->pairs[s], format);
    EXPECT_TRUE(decl && *decl) << s;
  }
}

TEST_F(Particles, SubmitQueuesReleasesOrLeavesAnInstance) {
  desc.max_life = 2.0f;
  // Not started: neither queued nor released.
  EmitterInstance* m = fx_spawn_emitter(identity(), &desc, 1, 0.0);
  ASSERT_TRUE(m);
  void* top = gfx_draw_records_top();
  fx_submit_emitter(m, 0);
  EXPECT_EQ(list().count, 0u);
  EXPECT_EQ(gfx_draw_records_top(), top);
  // Negative time: the same.
  m = fx_spawn_emitter(identity(), &desc, 1, -1.0);
  top = gfx_draw_records_top();
  fx_submit_emitter(m, 0);
  EXPECT_EQ(list().count, 0u);
  EXPECT_EQ(gfx_draw_records_top(), top);
  // Running: queued.
  m = fx_spawn_emitter(identity(), &desc, 1, 0.01);
  fx_submit_emitter(m, 0);
  EXPECT_EQ(list().count, 1u);
  EXPECT_EQ(list().last, &m->header);
  // Ended at its look-back start: released to its own address.
  m = fx_spawn_emitter(identity(), &desc, 1, 5.0);
  m->end_time = m->look_back;
  fx_submit_emitter(m, 0);
  EXPECT_EQ(list().count, 1u);
  EXPECT_EQ(gfx_draw_records_top(), static_cast<void*>(m));
  // A time that is no number: released.
  m = fx_spawn_emitter(identity(), &desc, 1, NAN);
  fx_submit_emitter(m, 0);
  EXPECT_EQ(gfx_draw_records_top(), static_cast<void*>(m));
  // A layer past the table: released, nothing queued.
  m = fx_spawn_emitter(identity(), &desc, 1, 1.0);
  fx_submit_emitter(m, kDrawLayers);
  EXPECT_EQ(gfx_draw_records_top(), static_cast<void*>(m));
}

TEST_F(Particles, SplitCopiesAtTheSwitchTime) {
  desc.max_life = 5.0f;
  desc.draw_slot = kSlotRamp;
  // Switch 0, end 1, time 3: only the copy, window [0, 1), the full slot.
  EmitterInstance* m = fx_spawn_emitter(identity(), &desc, 1, 3.0);
  m->switch_time = 0.0;
  m->end_time = 1.0;
  fx_submit_emitter(m, 0);
  ASSERT_EQ(list().count, 1u);
  auto* copy = reinterpret_cast<EmitterSplitCopy*>(list().first);
  EXPECT_EQ(fx_record_kind(copy->header), kSplitCopyKind);
  EXPECT_EQ(fx_record_slot(copy->header), kSlotRamp);
  EXPECT_EQ(copy->source, m);
  EXPECT_EQ(copy->look_back, 0.0);
  EXPECT_EQ(copy->end_time, 1.0);
  // Switch inside the window: the instance up to it, the copy from it.
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  m = fx_spawn_emitter(identity(), &desc, 1, 8.0);
  m->switch_time = 6.0;
  fx_submit_emitter(m, 0);
  ASSERT_EQ(list().count, 2u);
  EXPECT_EQ(list().first, &m->header);
  EXPECT_EQ(m->end_time, 6.0);
  copy = reinterpret_cast<EmitterSplitCopy*>(m->header.next);
  EXPECT_EQ(copy->look_back, 6.0);
  EXPECT_EQ(copy->end_time, kInf);
  // Equal slots never split.
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  desc.draw_slot = desc.draw_slot_reduced;
  m = fx_spawn_emitter(identity(), &desc, 1, 8.0);
  m->switch_time = 6.0;
  fx_submit_emitter(m, 0);
  EXPECT_EQ(list().count, 1u);
  EXPECT_EQ(m->end_time, kInf);
}

// A group spawned together (a hit set's emitters) queues what spawning,
// setting the times and submitting each one in turn queues, and takes no
// space for those a submit would give back.
TEST_F(Particles, GroupSpawnQueuesAsOneAtATime) {
  EmitterDesc split = desc, none = desc;
  split.max_life = 5.0f;
  split.draw_slot = kSlotRamp;
  none.draw_slot_reduced = kNoParticleShader;
  struct Case {
    const EmitterDesc* d;
    double time;
    EmitterTimes times;
    uint32_t layer;
  } cases[] = {
      {&desc, 0.5, {kInf, kInf, 1.0f}, 0},   // running
      {&desc, 0.0, {kInf, kInf, 1.0f}, 0},   // not yet started: kept, not queued
      {&desc, 5.0, {kInf, 4.0, 1.0f}, 0},    // ended before its look-back start
      {&desc, NAN, {kInf, kInf, 1.0f}, 0},   // no time
      {&none, 0.5, {kInf, kInf, 1.0f}, 0},   // never drawable
      {&split, 3.0, {0.0, 1.0, 1.0f}, 0},    // only the copy
      {&split, 8.0, {6.0, kInf, 2.0f}, 0},   // the instance up to the switch, then the copy
      {&desc, 0.25, {kInf, kInf, 0.5f}, 3},  // another layer
      {&desc, 0.25, {kInf, kInf, 1.0f}, kDrawLayers},  // no such layer
  };
  const Mat34 m = identity();
  // What a layer's list holds: kind, slot, seed, times and size of each record.
  const auto log = [&](uint32_t layer) {
    std::vector<double> out;
    for (const DrawRecord* r = list(layer).first; r; r = r->next) {
      const bool copy = fx_record_kind(*r) == kSplitCopyKind;
      const auto* in = copy ? reinterpret_cast<const EmitterSplitCopy*>(r)->source
                            : reinterpret_cast<const EmitterInstance*>(r);
      const double end = copy ? reinterpret_cast<const EmitterSplitCopy*>(r)->end_time : in->end_time;
      const double back = copy ? reinterpret_cast<const EmitterSplitCopy*>(r)->look_back : in->look_back;
      out.insert(out.end(), {double(fx_record_kind(*r)), double(fx_record_slot(*r)), double(in->seed), in->time,
                             in->switch_time, end, back, double(in->size_scale), in->sphere.w});
    }
    return out;
  };
  std::vector<double> alone[2];
  uint8_t* top = static_cast<uint8_t*>(gfx_draw_records_top());
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EmitterInstance* in = fx_spawn_emitter_scaled(m, 1.0f, c.d, i, c.time);
    in->switch_time = c.times.switch_time;
    in->end_time = c.times.end_time;
    in->size_scale = c.times.size_scale;
    fx_submit_emitter(in, c.layer);
  }
  const ptrdiff_t used_alone = static_cast<uint8_t*>(gfx_draw_records_top()) - top;
  alone[0] = log(0), alone[1] = log(3);
  ASSERT_EQ(alone[0].size(), 4u * 9u);

  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  top = static_cast<uint8_t*>(gfx_draw_records_top());
  // The group's queues looked up together, as a hit set looks up its three.
  EmitterQueue queues[std::size(cases)];
  uint32_t layer_ids[std::size(cases)];
  for (uint32_t i = 0; i < std::size(cases); ++i) layer_ids[i] = cases[i].layer;
  fx_emitter_queues(g_gfx_layers, layer_ids, uint32_t(std::size(cases)), queues);
  EmitterSpawn spawns[std::size(cases)];
  for (uint32_t i = 0; i < std::size(cases); ++i)
    spawns[i] = EmitterSpawn{&queues[i], &m, 1.0f, cases[i].d, i, cases[i].time, cases[i].times};
  fx_spawn_queued_emitters(spawns, uint32_t(std::size(spawns)));
  EXPECT_EQ(log(0), alone[0]);
  EXPECT_EQ(log(3), alone[1]);
  // One at a time the released ones gave their space back; the group never took it.
  EXPECT_LE(static_cast<uint8_t*>(gfx_draw_records_top()) - top, used_alone);
}

// A group's instances hold the bytes one spawned alone holds (all but the
// list link), whatever the region held before: kinds without and with
// optional blocks and path fields, odd sizes, a scaled frame.
TEST_F(Particles, GroupSpawnWritesTheBytesOfASpawnAlone) {
  EmitterDesc blocks = desc, path = desc, odd = desc;
  blocks.instance_size = 256;
  path.instance_kind = 1;
  odd.instance_size = 200;
  blocks.bounds_sphere[0] = 1.5f, blocks.bounds_sphere[3] = 2.0f;
  Mat34 m = identity();
  m.r[0].x = 2.0f, m.r[1].z = -0.5f, m.r[2].w = 9.0f;
  const struct Case {
    const EmitterDesc* d;
    uint32_t seed;
    double time;
    EmitterTimes times;
  } cases[] = {
      {&desc, 7, 0.5, {kInf, kInf, 1.0f}},
      {&blocks, 8, 0.75, {0.25, 3.0, 0.5f}},
      {&path, 9, 0.25, {kInf, 6.0, 2.0f}},
      {&odd, 10, 0.5, {kInf, kInf, 1.5f}},
  };
  const EmitterQueue queue = fx_emitter_queue(g_gfx_layers, 0);
  std::vector<std::vector<uint8_t>> alone;
  for (const Case& c : cases) {
    EmitterInstance* in = fx_spawn_emitter_scaled(m, 2.0f, c.d, c.seed, c.time);
    ASSERT_TRUE(in);
    in->switch_time = c.times.switch_time;
    in->end_time = c.times.end_time;
    in->size_scale = c.times.size_scale;
    const auto* bytes = reinterpret_cast<const uint8_t*>(in);
    alone.emplace_back(bytes + 8, bytes + std::max<uint32_t>(c.d->instance_size, kEmitterInstanceBaseSize[c.d->instance_kind]));
  }
  auto* top = static_cast<uint8_t*>(gfx_draw_records_top());
  std::memset(top, 0xAB, 4096);
  std::vector<EmitterSpawn> spawns;
  for (const Case& c : cases) spawns.push_back(EmitterSpawn{&queue, &m, 2.0f, c.d, c.seed, c.time, c.times});
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  fx_spawn_queued_emitters(spawns.data(), uint32_t(spawns.size()));
  uint32_t i = 0;
  for (const DrawRecord* r = list().first; r; r = r->next) {
    if (fx_record_kind(*r) == kSplitCopyKind) continue;
    ASSERT_LT(i, alone.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(r) + 8;
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + alone[i].size()), alone[i]) << "case " << i;
    ++i;
  }
  EXPECT_EQ(i, alone.size());
  // Later tests find the region as they expect it.
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  std::memset(top, 0, 4096);
}

// A hit set's follow emitter 1 takes the set's frame widened by the scale
// (x and y columns times it) and its bounds from that frame; at a scale of
// 1, the frame itself.
TEST_F(Particles, HitSetFollowEmitterTakesTheWidenedFrame) {
  LaneEffectSet set{};
  set.delay = 0.0625f, set.follow_time = 0.1f, set.follow_extra_time = 7.0f, set.follow_rate = 10.0f;
  for (EmitterDesc& f : set.follow) f = desc;
  set.follow[1].bounds_sphere[3] = 2.0f;
  Mat34 m = identity();
  m.r[0].y = 0.5f, m.r[0].w = 1.0f, m.r[2].w = 30.0f;
  for (const float x : {1.0f, 2.0f, 0.25f}) {
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    fx_draw_paired_emitters(5, g_gfx_layers, Vec4{}, Vec4{0.5f, 0.5f, 0.5f, 0.5f}, &set, m, x, 0, PlayView{});
    const DrawRecord* first = list(kLaneEmitterLayer).first;
    ASSERT_TRUE(first && first->next) << x;
    const auto* in = reinterpret_cast<const EmitterInstance*>(first->next);
    ASSERT_EQ(in->desc, &set.follow[1]);
    Mat34 wide = m;
    for (Vec4& r : wide.r) r.x *= x, r.y *= x;
    EXPECT_EQ(std::memcmp(&in->transform, &wide, sizeof wide), 0) << x;
    EXPECT_EQ(in->sphere.w, 2.0f * mat34_max_scale(wide)) << x;
  }
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
}

// A hit set with too little room left for all its parts at once takes
// what its commands and then its emitters took one group at a time: every
// part that fits in turn, in the place and with the bytes it has with room.
TEST_F(Particles, HitSetShortOfRoomKeepsWhatFitsInItsPlaces) {
  LaneEffectSet set{};
  set.delay = 0.0625f, set.follow_time = 0.1f, set.follow_extra_time = 7.0f, set.follow_rate = 10.0f;
  for (EmitterDesc& f : set.follow) f = desc;
  for (LaneBurst* b : {&set.burst_a, &set.burst_b}) {
    for (TimedSlotEmitter& e : b->emitters) e.emit_time = 0.5f, e.desc = desc;
    b->sprite.length = b->span = 1.0f;
    b->sprite.alpha_start = b->sprite.saturation_start = 1.0f;
  }
  set.streak = LaneStreak{0x24114, 0x41c80e8, 65.0f, 0.6666667f, 0.0f, 0x408080ffu, 0.6f, 0};
  Mat34 m = identity();
  m.r[2].w = 30.0f;
  uint8_t* const base = static_cast<uint8_t*>(gfx_draw_records_top());
  // Every record the set queued, by its place in the region.
  const auto draw = [&](uint32_t room) {
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    std::memset(base, 0xAB, 4096);
    g_gfx_frame_regions.draw_records.current = base;
    const uint8_t* end = g_gfx_frame_regions.draw_records.end;
    g_gfx_frame_regions.draw_records.end = base + room;
    fx_draw_paired_emitters(5, g_gfx_layers, Vec4{0, 0, 0, 4}, Vec4{0.1f, 0.1f, 0.1f, 0.1f}, &set, m, 1.0f, 0, PlayView{});
    g_gfx_frame_regions.draw_records.end = const_cast<uint8_t*>(end);
    std::vector<ptrdiff_t> places;
    for (uint32_t l = 0; l < kDrawLayers; ++l)
      for (const DrawRecordList& records : g_gfx_layers[l].lists)
        for (const DrawRecord* r = records.first; r; r = r->next) places.push_back(reinterpret_cast<const uint8_t*>(r) - base);
    std::sort(places.begin(), places.end());
    const ptrdiff_t used = static_cast<uint8_t*>(gfx_draw_records_top()) - base;
    return std::make_pair(places, std::vector<uint8_t>(base, base + used));
  };
  const auto roomy = draw(4096);
  ASSERT_EQ(roomy.first.size(), 11u) << "a streak, two sprites and eight emitters";
  const ptrdiff_t commands = roomy.first[3];
  for (const ptrdiff_t room : {ptrdiff_t(0), commands - 16, commands, commands + 2 * 192 + 100, ptrdiff_t(roomy.second.size()) - 1}) {
    const auto tight = draw(uint32_t(room));
    std::vector<ptrdiff_t> fits;
    for (size_t i = 0; i < roomy.first.size(); ++i) {
      const ptrdiff_t end = i + 1 < roomy.first.size() ? roomy.first[i + 1] : ptrdiff_t(roomy.second.size());
      if (end > room) break;
      fits.push_back(roomy.first[i]);
    }
    EXPECT_EQ(tight.first, fits) << room;
    ASSERT_LE(tight.second.size(), roomy.second.size()) << room;
    // The same bytes but for each record's link to the next.
    for (size_t i = 0; i < fits.size(); ++i) {
      const size_t from = size_t(fits[i]) + 8;
      const size_t to = i + 1 < fits.size() ? size_t(fits[i + 1]) : tight.second.size();
      EXPECT_TRUE(std::equal(tight.second.begin() + from, tight.second.begin() + to, roomy.second.begin() + from))
          << room << " record " << i;
    }
  }
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  std::memset(base, 0, 4096);
}

// A sine key whose shaders may take the shape from the emitter's mode
// (key bit 3) always states the shape in register 28 w.
TEST_F(Particles, OscillatorShapeChosenByTheModeIsAlwaysStated) {
  g_keys[6] = 1u << 16 | 1u << 3;
  struct Case {
    uint8_t mode;
    float shape;
  } cases[] = {{1, 1.0f}, {2, 2.0f}, {3, 3.0f}};
  for (const Case& c : cases) {
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gpu_rec_clear_log(dev());
    EmitterDesc d = make_desc(10.0f, 1.0f, 6);
    d.osc_mode = c.mode;
    d.osc_args[0] = 1.0f;
    EmitterInstance* m = fx_spawn_emitter(identity(), &d, 3, 2.5);
    ASSERT_TRUE(m);
    fx_submit_emitter(m, 0);
    ASSERT_EQ(draw_layer(), 1);
    uint32_t count = 0;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); ++i)
      if (calls[i].op == GPU_OP_SET_VS_CONSTANTS && calls[i].a[0] == 27) count = calls[i].a[1];
    ASSERT_EQ(count, 2u) << int(c.mode);
    const float* reg28 = gpu_rec_vs_constant(dev(), 28);
    ASSERT_TRUE(reg28);
    EXPECT_FLOAT_EQ(reg28[3], c.shape) << int(c.mode);
  }
}

TEST_F(Particles, FullRegionSpawnsNothing) {
  FrameRegionCursor& c = g_gfx_frame_regions.draw_records;
  uint8_t* saved = c.current;
  c.current = c.end - 64;
  EXPECT_EQ(fx_spawn_emitter(identity(), &desc, 1, 1.0), nullptr);
  EXPECT_EQ(fx_spawn_prebuilt_emitter(&desc, identity(), 1), nullptr);
  c.current = saved;
}

TEST_F(Particles, WindowDrawsInChunksWithBatchArgs) {
  // The worked window: 11 point sprites from index 2.
  EmitterInstance* m = fx_spawn_emitter(identity(), &desc, 7, 5.25);
  fx_submit_emitter(m, 0);
  EXPECT_EQ(draw_layer(), 1);
  std::vector<Draw> d = draws();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].type, uint32_t(GPU_PT_POINTLIST));
  EXPECT_EQ(d[0].count, 11u);
  EXPECT_FLOAT_EQ(d[0].batch[0], 1.25f);
  EXPECT_FLOAT_EQ(d[0].batch[1], 2.0f);
  EXPECT_FLOAT_EQ(d[0].batch[2], 1.0f / 1.25f);
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_POINTSPRITEENABLE), 0u);

  // 20,000 live point sprites: two calls, base advanced by 16,384.
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  gpu_rec_clear_log(dev());
  EmitterDesc many = make_desc(20000.0f, 1.0f, kSlotSprites);
  many.capacity = 32768;
  many.capacity_recip = 1.0f / 32768;
  fx_submit_emitter(fx_spawn_emitter(identity(), &many, 7, 3.0), 0);
  draw_layer();
  d = draws();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].count + d[1].count, 20000u);
  EXPECT_EQ(d[0].count, kParticleIndexCount);
  EXPECT_FLOAT_EQ(d[1].batch[1] - d[0].batch[1], float(kParticleIndexCount));

  // Quads: 256 per call as twice as many triangles.
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  gpu_rec_clear_log(dev());
  EmitterDesc quads = make_desc(300.0f, 1.0f, kSlotQuads);
  quads.capacity = 512;
  fx_submit_emitter(fx_spawn_emitter(identity(), &quads, 7, 3.0), 0);
  draw_layer();
  d = draws();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].op, uint32_t(GPU_OP_DRAW_INDEXED));
  EXPECT_EQ(d[0].count, 2 * kParticleQuadCount);
  EXPECT_EQ(d[0].count + d[1].count, 2u * 300u);
}

TEST_F(Particles, SwitchedOffInstanceDrawsNothing) {
  desc.instance_blocks = 1;
  desc.timing_offset = kEmitterInstanceBaseSize[0];
  desc.instance_size = uint16_t(desc.timing_offset + 20);
  EmitterInstance* m = fx_spawn_emitter(identity(), &desc, 7, 5.25);
  fx_set_instance_time(m, 0.0f);
  fx_submit_emitter(m, 0);
  EXPECT_EQ(draw_layer(), 0);
  EXPECT_TRUE(draws().empty());
  // Without a timing block the writer leaves the instance alone.
  EmitterDesc plain = make_desc(10.0f, 1.0f, kSlotSprites);
  EmitterInstance* p = fx_spawn_emitter(identity(), &plain, 7, 5.25);
  const EmitterInstance before = *p;
  fx_set_instance_time(p, 0.0f);
  const Vec4 boxes[2] = {{0, 0, 0, 0}, {1, 1, 1, 0}};
  fx_write_spawn_boxes(p, boxes);
  EXPECT_EQ(std::memcmp(&before, p, sizeof before), 0);
}

TEST_F(Particles, SameDescriptorSendsOnlyInstanceConstants) {
  desc.alpha_ref = 15;
  EmitterDesc other = desc;
  other.alpha_ref = -1;
  fx_submit_emitter(fx_spawn_emitter(identity(), &desc, 1, 2.0), 0);
  fx_submit_emitter(fx_spawn_emitter(identity(), &desc, 2, 2.0), 0);
  fx_submit_emitter(fx_spawn_emitter(identity(), &other, 3, 2.0), 0);
  EXPECT_EQ(draw_layer(), 3);
  EXPECT_EQ(vs_sets(10), 2u);  // emission block: per descriptor
  EXPECT_EQ(vs_sets(0), 3u);   // local-to-clip: per instance
  EXPECT_EQ(vs_sets(kParticleNoiseRegister), 1u);
  // Reference 15 set with GREATER, then the context's function and
  // reference back for the descriptor without one.
  std::vector<std::pair<uint32_t, uint32_t>> alpha;
  for (auto [state, value] : state_calls())
    if (state == GPU_RS_ALPHAFUNC || state == GPU_RS_ALPHAREF) alpha.push_back({state, value});
  const StateContext* ctx = gfx_current_state_context();
  ASSERT_EQ(alpha.size(), 4u);
  EXPECT_EQ(alpha[0], std::make_pair(uint32_t(GPU_RS_ALPHAFUNC), uint32_t(GPU_CMP_GREATER)));
  EXPECT_EQ(alpha[1], std::make_pair(uint32_t(GPU_RS_ALPHAREF), 15u));
  EXPECT_EQ(alpha[2], std::make_pair(uint32_t(GPU_RS_ALPHAFUNC), ctx->alpha_func()));
  EXPECT_EQ(alpha[3], std::make_pair(uint32_t(GPU_RS_ALPHAREF), uint32_t(ctx->alpha_ref)));
}

TEST_F(Particles, PrebuiltPointsDrawAtMostTheReservedBytes) {
  struct Case {
    uint8_t slot;
    uint32_t reserved, written;
    uint32_t drawn;
  } cases[] = {
      {kSlotPoints, 10, 10, 10},    // stride 16: every point
      {kSlotPoints20, 10, 10, 8},   // stride 20: 160 bytes hold 8
      {kSlotPoints, 10, 40, 10},    // a count past the reservation
  };
  for (const Case& c : cases) {
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gpu_rec_clear_log(dev());
    EmitterDesc d = make_desc(10.0f, 1.0f, c.slot);
    d.instance_kind = 3;
    EmitterInstance* m = fx_spawn_prebuilt_emitter(&d, identity(), 5);
    ASSERT_TRUE(m);
    PrebuiltVertexWriter w;
    auto* p = static_cast<float*>(fx_reserve_prebuilt_vertices(c.reserved, &w, m));
    ASSERT_TRUE(p);
    for (uint32_t i = 0; i < c.reserved * 4; ++i) p[i] = float(i);
    fx_finish_prebuilt_emitter(m, Vec4{0, 0, 0, 1}, &w, c.written, w.begin, w.begin + c.reserved * 16);
    fx_queue_prebuilt_emitter(m, 0);
    draw_layer();
    const std::vector<Draw> d2 = draws();
    ASSERT_EQ(d2.size(), 1u);
    EXPECT_EQ(d2[0].count, c.drawn) << int(c.slot);
  }
}

}  // namespace
