// Draw classes that log what they are asked to draw, records built in the
// arena (where every draw record lives), and a view looking along +z.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "render/draw/items.h"
#include "render/view/records.h"

// One routine call: class, slot, and the records of the run in order.
struct DrawCall {
  uint32_t class_index;
  uint32_t slot;
  std::vector<const DrawRecord*> records;
  std::vector<DrawSortKey> keys;
};

inline std::vector<DrawCall>& draw_log() {
  static std::vector<DrawCall> log;
  return log;
}

inline int log_routine(DrawClassRecord* cls, uint32_t slot, DrawItem* first, uint32_t count) {
  DrawCall c{cls->index, slot, {}, {}};
  for (uint32_t i = 0; i < count; i++) {
    c.records.push_back(first[i].record());
    c.keys.push_back(first[i].key);
  }
  draw_log().push_back(c);
  return int(count);
}

// A class with `slots` slots that all log; its submit keeps submission
// order (secondary key = position) and sets each item's slot from the
// record's first spare byte (so tests choose it), leaving the class words.
struct LoggingClass {
  DrawClassRecord record;
  DrawRoutineFn routines[8];
  uint32_t submits = 0;

  static uint32_t submit(DrawClassRecord* cls, DrawItem* items, uint32_t count) {
    reinterpret_cast<LoggingClass*>(cls)->submits++;
    for (uint32_t i = 0; i < count; i++) {
      items[i].secondary = i;
      items[i].key.set_slot(items[i].record()->pad[0] % cls->slot_count);
    }
    return count;
  }

  explicit LoggingClass(uint8_t slots = 1) {
    std::memset(&record, 0, sizeof record);
    for (auto& r : routines) r = log_routine;
    record.submit = submit;
    record.slot_count = slots;
    record.routines = routines;
  }
};

// A culled record in the arena (records must live in the engine's memory).
inline BoundedDrawRecord* arena_record(uint16_t flags, uint8_t order, Vec4 centre, float half, uint8_t depth = 16) {
  auto* r = static_cast<BoundedDrawRecord*>(arena_alloc(sizeof(BoundedDrawRecord), 16));
  std::memset(r, 0, sizeof *r);
  r->header.flags = flags;
  r->header.order = order;
  r->header.depth = depth;
  r->sphere = Vec4{centre.x, centre.y, centre.z, half * 1.7320508f};
  r->box.r[0] = Vec4{half, 0, 0, centre.x};
  r->box.r[1] = Vec4{0, half, 0, centre.y};
  r->box.r[2] = Vec4{0, 0, half, centre.z};
  return r;
}

// A view at the origin looking along +z, 90 degrees, square, 1 to 1001.
inline ViewRecord test_view(float znear = 1.0f, float zfar = 1001.0f) {
  ViewRecord v = {};
  mat34_identity(&v.camera);
  gfx_init_view(&v, gfx_persp_params(1.5707964f, 1.0f, znear, zfar));
  v.depth_min = 0.125f;
  v.depth_max = 0.9375f;
  return v;
}

// Registry and log emptied before and after each test.
struct DrawItemsFixture : ::testing::Test {
  void SetUp() override {
    gfx_clear_draw_classes();
    draw_log().clear();
    std::memset(&layer, 0, sizeof layer);
  }
  void TearDown() override {
    gfx_clear_draw_classes();
    draw_log().clear();
  }
  void add(uint32_t class_index, DrawRecord* record) {
    core_slist_append(layer.lists, class_index, record);
    layer.record_count++;
  }
  ArenaScope arena;
  DrawLayer layer;
};
