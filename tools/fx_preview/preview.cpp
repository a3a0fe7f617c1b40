/*
 * Renders one named effect at one moment and saves the picture. The request is checked first, then
 * a device, frame layers, particle system and camera are set up; the effect is filled, compiled
 * and submitted into the shared g_gfx_layers, whose queued records are drawn and read back into
 * the PNG. A preset goes through a single emitter, a composite through a particle batch.
 * PreviewDevice undoes the setup on every return.
 */
#include "tools/fx_preview/preview.h"

#include <cmath>
#include <memory>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/mat34.h"
#include "fx/effects/composite.h"
#include "fx/particles/emitter_compile.h"
#include "fx/particles/emitter_desc.h"
#include "fx/particles/emitter_instance.h"
#include "fx/particles/batch.h"
#include "fx/particles/system.h"
#include "fx/particles/preset_reader.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_gl.h"
#include "platform/os/os_screenshot.h"
#include "render/draw/items.h"
#include "render/draw/records.h"
#include "render/draw/layer_passes.h"
#include "render/view/cameras.h"
#include "render/view/records.h"
#include "support/renderer_state.h"
#include "tools/common/tool_files.h"

namespace {

// The layers the particle class is drawn from: instances go to 0, a batch
// submits into 7, 10 and 13.
constexpr uint32_t kPreviewLayers[] = {0, 7, 10, 13};
// The number of ring items; it must fit the uint8_t count of BatchItemSet.
constexpr uint32_t kPreviewItems = 8;

// Owns the runtime and the device. The destructor also covers a make that stopped halfway: engine
// resources are released only if the attach succeeded, and before the device they were made on,
// with the runtime last.
struct PreviewDevice {
  GpuRuntime* rt = nullptr;
  GpuDevice* dev = nullptr;
  bool attached = false;
  ~PreviewDevice() {
    if (attached) {
      fx_release_particle_system();
      gfx_clear_draw_classes();
      gfx_release_vertex_formats();
      gfx_release_dynamic_buffers();
      gfx_resources_destroy();
      g_gfx_device.device = nullptr;
    }
    if (dev) gpu_release_device(dev);
    if (rt) gpu_runtime_release(rt);
  }
  // On false, whatever was already created stays in the members for the destructor to release, so
  // the caller needs no cleanup of its own.
  bool make(uint32_t width, uint32_t height) {
    rt = gpu_runtime_create(GPU_BACKEND_GL);
    if (!rt) return false;
    GpuPresentParams p = {};
    p.back_buffer_width = width;
    p.back_buffer_height = height;
    p.back_buffer_format = GPU_FMT_A8R8G8B8;
    p.windowed = 1;
    p.presentation_interval = GPU_PRESENT_INTERVAL_IMMEDIATE;
    if (gpu_failed(gpu_create_device(rt, 0, nullptr, &p, nullptr, &dev))) return false;
    attached = render_attach_device(dev);
    return attached;
  }
};

// Stores the message if the caller wants one and returns false, so that a failure is reported and
// returned in one statement.
bool preview_fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Every queued particle record of the preview layers, drawn slot run by
// slot run in list order; returns their number.
uint32_t draw_particle_lists() {
  return gfx_draw_queued_records(fx_particle_class_index(), kPreviewLayers,
                                 uint32_t(sizeof kPreviewLayers / sizeof kPreviewLayers[0]), nullptr);
}

}  // namespace

bool fx_preview_render(const FxPreviewRequest& request, std::string* error, uint32_t* instances) {
  std::vector<FxTextBlock> blocks;
  std::string why;
  if (!fx_read_preset_text(request.text, &blocks, &why)) return preview_fail(error, request.text_name + ": " + why);
  const int block = fx_find_text_block(blocks, request.name);
  if (block < 0) return preview_fail(error, request.text_name + ": no preset or composite \"" + request.name + "\"");
  // The picture's target is judged before any drawing (the PNG writer
  // writes beside it and moves the picture over it whole).
  std::string target_error;
  if (!tool_check_target(request.out_png, &target_error)) return preview_fail(error, request.out_png + ": " + target_error);
  // Checked before the device is made; a zero height would also divide by zero in the aspect ratio
  // below.
  if (request.width == 0 || request.height == 0 || request.width > 4096 || request.height > 4096)
    return preview_fail(error, "the picture must be 1 to 4096 pixels each way");
  PreviewDevice device;
  if (!device.make(request.width, request.height)) return preview_fail(error, "cannot make the OpenGL device");
  gfx_init_frame_regions();
  gfx_init_frame_layers(gfx_get_frame_block());
  // Must be set before the effect is submitted, since the batch update, the drawing and the final
  // clearing all work on these layers.
  g_gfx_layers = gfx_get_frame_block()->layers;
  gfx_clear_draw_classes();
  if (!fx_init_particle_system()) return preview_fail(error, "the particle system did not start");

  ViewRecord view = {};
  mat34_identity(&view.camera);
  // The angle 1.0471976 is pi/3, or 60 degrees; the aspect ratio follows the picture, so 512 by
  // 256 gives 2.
  gfx_init_view(&view, gfx_persp_params(1.0471976f, float(request.width) / float(request.height), 0.5f, 2000.0f));
  gfx_reset_view_stack(&view);
  // Current and previous camera get the same transform, so there is no camera movement between
  // them.
  g_game_camera.cur.transform = view.camera;
  g_game_camera.prev.transform = view.camera;
  Mat34 at;
  // The camera is the identity at the origin, so the distance goes straight onto the z axis.
  mat34_from_translation(&at, Vec4{0, 0, request.distance, 1});

  const ArenaScope arena;
  const auto desc = std::make_unique<EmitterDesc>();
  const auto composite = std::make_unique<CompositeEffect>();
  if (blocks[block].composite) {
    fx_fill_composite_record(blocks, blocks[block], composite.get());
    fx_compile_composite(composite.get());
    // A ring of items about the carrier, none with a mesh.
    Vec4 offsets[kPreviewItems];
    uint32_t keys[kPreviewItems] = {};
    for (uint32_t i = 0; i < kPreviewItems; ++i) {
      // Spaces the items evenly on a unit circle: item 2 of 8 is at a quarter turn, about (0, 1).
      const float a = 6.2831853f * float(i) / kPreviewItems;
      offsets[i] = Vec4{std::cos(a), std::sin(a), 0, 0};
    }
    const BatchItemSet items{uint8_t(kPreviewItems), {0, 0, 0, 1}, offsets, keys};
    ParticleBatch batch;
    fx_init_batch(&items, 1, &batch, composite.get(), request.seed);
    // The two times lie one sixtieth of a second apart, like successive frames: a request for 0.5
    // s passes 0.5 and about 0.4833.
    fx_emit_batch_burst(&batch, at, float(request.time), float(request.time - 1.0 / 60.0), request.seed);
    fx_update_batch(&batch, g_gfx_layers);
  } else {
    // The record is filled from the text before it is compiled, and spawned only after that.
    fx_fill_preset_record(blocks[block], desc.get());
    fx_compile_emitter_desc(desc.get());
    // If no instance comes back, nothing is submitted and the run still goes on to write the
    // picture.
    if (EmitterInstance* m = fx_spawn_emitter(at, desc.get(), request.seed, request.time)) fx_submit_emitter(m, 0);
  }

  GpuDevice* dev = device.dev;
  gpu_begin_scene(dev);
  gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET, 0xff101018, 1.0f, 0);
  const uint32_t drawn = draw_particle_lists();
  // Set before the picture is read back and written, so the count is filled in even if one of
  // those then fails.
  if (instances) *instances = drawn;
  gpu_end_scene(dev);
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);

  GpuSurface bb = {};
  // Four bytes per pixel in rows without padding, which is why the writer below gets width * 4 as
  // its row size; 256 by 256 takes 262144 bytes.
  std::vector<uint8_t> rgba(size_t(request.width) * request.height * 4);
  if (gpu_back_buffer(dev, &bb) != GPU_OK || !gpu_gl_read_surface(dev, bb, rgba.data(), rgba.size()))
    return preview_fail(error, "cannot read the picture back");
  if (!os_write_png(request.out_png.c_str(), request.width, request.height, rgba.data(), request.width * 4))
    return preview_fail(error, request.out_png + ": cannot be written");
  return true;
}
