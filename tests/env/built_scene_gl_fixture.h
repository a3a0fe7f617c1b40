// The built archive's background scenes drawn on the gl device: the game's
// database loaded with the texture, mesh and model owners bound as the game
// binds them (so the scenes' models have their buffers, colour maps and
// material instances), on top of the model-row fixture's device, lit-mesh
// kinds and layers, with the sun-lit material kind registered as the game's
// components register it; the song clock the kinds read comes from the test.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "render/draw/builtin_classes.h"
#include "data/built_archive.h"
#include "data/database/components.h"
#include "fx/play_view.h"
#include "env_model_gl_fixture.h"
#include "materials/classes.h"
#include "render/draw/items.h"
#include "render/textures/records.h"
#include "render/stepped_texture_ops.h"

// The song clock the kinds read through the play's view.
struct BuiltSceneSongClock {
  static float& seconds() {
    static float s = 0.0f;
    return s;
  }
  static float& end_seconds() {
    static float s = 120.0f;
    return s;
  }
};

class BuiltSceneGlFixture : public EnvModelGlFixture {
 protected:
  void SetUp() override {
    EnvModelGlFixture::SetUp();
    if (!dev || HasFatalFailure()) return;
    world = std::make_unique<LoaderWorld>();
    // The station's sun-lit structures draw through the lit material kind.
    mat_reset_classes();
    // The game registers the built-in classes first, so no material kind
    // shares a list with the records pushed straight into a built-in
    // class's list (the sky's commands): their places held here alike.
    static DrawClassRecord builtin_places[GFX_BUILTIN_CLASS_COUNT] = {};
    for (DrawClassRecord& place : builtin_places)
      if (g_gfx_draw_class_count < GFX_BUILTIN_CLASS_COUNT) gfx_register_draw_class(&place);
    ComponentSlot lit = {};
    mat_lit_component_init(&lit);
    lit.begin(&lit, 1);
    // The models' rows bind and make their buffers as the game's load does.
    adb_set_record_type_owners(kTextureRecordOwners);
    adb_set_record_type_owners(kMeshRecordOwners);
    adb_set_record_type_owners(kModelRecordOwners);
    adb_register_record_types();
    // The textures decode as the game decodes them, the worker's passes on
    // the test's thread, and become the models' colour maps.
    adb_loader_set_texture_ops(&texture_ops);
    test_load_built_archive(world.get());
    if (HasFatalFailure()) return;
  }
  void TearDown() override {
    if (dev) {
      gfx_set_mesh_geometry_resolver(nullptr);
      gfx_reset_mesh_records();
      gfx_reset_model_records();
      world.reset();
      mat_reset_classes();
    }
    EnvModelGlFixture::TearDown();
  }

  // Every record of the layers drawn as the frame draws them: the lit-mesh
  // class's and the sun-lit kind's, over a clear of `clear` (ARGB); then the
  // layers and the draw-record region emptied for the next draw.
  GlImage draw_scene_records(uint32_t clear) {
    struct ClassItems {
      DrawClassRecord* cls;
      std::vector<DrawItem> items;
    };
    ClassItems classes[2] = {{gfx_lit_mesh_class(), {}}, {nullptr, {}}};
    const uint8_t lit = g_material_classes[MAT_KIND_LIT].draw.index;
    if (lit != kDrawClassUnregistered) classes[1].cls = g_gfx_draw_classes[lit];
    for (ClassItems& c : classes) {
      if (!c.cls) continue;
      for (uint32_t l = 0; l < kDrawLayers; ++l)
        for (const DrawRecord* r = layers[l].lists[c.cls->index].first; r; r = r->next) {
          DrawItem item = {};
          item.set_record(const_cast<DrawRecord*>(r));
          item.key = DrawSortKey::make(127, c.cls->index);
          c.items.push_back(item);
        }
      if (c.items.empty()) continue;
      const uint32_t kept = c.cls->submit(c.cls, c.items.data(), uint32_t(c.items.size()));
      EXPECT_GT(kept, 0u) << "class " << unsigned(c.cls->index) << " draws";
      c.items.resize(kept);
    }
    EXPECT_EQ(gpu_begin_scene(dev), GPU_OK);
    EXPECT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, clear, 1.0f, 0), GPU_OK);
    for (ClassItems& c : classes)
      for (DrawItem& item : c.items) EXPECT_EQ(c.cls->routines[item.key.slot()](c.cls, item.key.slot(), &item, 1), 1);
    EXPECT_EQ(gpu_end_scene(dev), GPU_OK);
    std::memset(static_cast<void*>(layers), 0, sizeof(DrawLayer) * kDrawLayers);
    g_gfx_frame_regions.draw_records.current = g_gfx_frame_regions.draw_records_base;
    return read_back_buffer();
  }

  // Records the layers hold in the lit-mesh class and the sun-lit kind.
  size_t scene_record_count() const {
    size_t n = record_count();
    const uint8_t lit = g_material_classes[MAT_KIND_LIT].draw.index;
    if (lit == kDrawClassUnregistered) return n;
    for (uint32_t l = 0; l < kDrawLayers; ++l)
      for (const DrawRecord* r = layers[l].lists[lit].first; r; r = r->next) ++n;
    return n;
  }

  std::unique_ptr<LoaderWorld> world;
  LoaderTextureOps texture_ops = test_stepped_texture_ops();
  // The play's view of the song clock above.
  static PlayView song_view() {
    PlayView view;
    view.song_seconds = BuiltSceneSongClock::seconds();
    view.song_end_seconds = BuiltSceneSongClock::end_seconds();
    return view;
  }
};

