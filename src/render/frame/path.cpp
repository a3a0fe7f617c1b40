/*
 * Runs the frame renderer from start-up through every frame to shutdown. gfx_init_frame sets
 * defaults, layer modes, lighting lists and, last, the ready flag without which gfx_render_frame
 * returns at once. In a frame, gfx_begin_frame empties the visibility lists and
 * gfx_reset_frame_views ties them to the main view; gfx_render_frame then takes targets, draws the
 * passes in a fixed order and ends in gfx_finish_frame, which gives the targets back. The passes
 * share g_gfx_frame, a stack of render targets and the published lighting pointers, which are set
 * for only part of the frame.
 */
#include "render/frame/path.h"

#include <cstring>
#include <initializer_list>
#include <xmmintrin.h>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/system/main_window.h"
#include "core/math/vec4_simd.h"
#include "platform/os/os_harness_notes.h"
#include "render/post/bloom.h"
#include "render/view/cameras.h"
#include "render/post/colour_lut.h"
#include "render/device/lifecycle.h"
#include "render/post/distortion.h"
#include "render/draw/items.h"
#include "render/frame/params.h"
#include "render/post/glow.h"
#include "render/draw/instance_batches.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/light_sets.h"
#include "render/device/occlusion_queries.h"
#include "render/device/render_targets.h"
#include "render/post/screen_effect.h"
#include "render/shaders/pack.h"
#include "render/lighting/shadow_maps.h"
#include "render/device/state_shadow.h"
#include "render/device/target_stack.h"
#include "render/post/tint.h"
#include "render/view/ui_viewport.h"
#include "render/device/vertex_format.h"

// Positional, so the values must keep the field order of FrameParams. The far view starts at 32
// while the main view ends at 64, so the two ranges overlap.
const FrameParams kFrameParamDefaults = {0.125f, 64.0f, 32.0f, 2048.0f, 0u, 0u, 0.125f, 64.0f};
FrameParams g_gfx_frame_params = kFrameParamDefaults;
FrameRun g_gfx_frame;
uint8_t g_gfx_mirror_flag = 0;
uint8_t g_gfx_post_control = GFX_POST_NO_TINT;
const uint8_t* g_gfx_post_mask = nullptr;
float g_gfx_tint_amount = 0.0f;
uint8_t g_gfx_credits_flag = 0;
VisibilityLists g_gfx_visibility;
PointLightFrame g_gfx_point_lights;
ColourVolumeArray* g_gfx_colour_volumes = nullptr;
PriorityVolumeArray* g_gfx_priority_volumes = nullptr;
const ColourVolumeArray* g_gfx_published_colour_volumes = nullptr;
const PriorityVolumeArray* g_gfx_published_priority_volumes = nullptr;

// Only stores the values. The main view follows at the next cam_reset_main_view, which
// gfx_prepare_frame_targets calls in every rendered frame if the caller has not done so before.
void gfx_set_frame_params(const FrameParams& params) { g_gfx_frame_params = params; }

namespace {

constexpr uint32_t kInstanceHeapBytes = 64 * 1024;
constexpr uint32_t kOcclusionQueries = 10;
// Widened to 64 bits before the shift because draw_main_layers takes a 64-bit mask and splits it
// into two words; bit(16) is 0x10000 in the low word.
constexpr uint64_t bit(uint32_t layer) { return uint64_t(1) << layer; }

void adjust_size(int32_t* out_width, int32_t* out_height, int32_t width, int32_t height) {
  *out_width = width;
  *out_height = height;
}

// Four samples of quality 0 when antialiasing is wanted.
void fill_settings(uint8_t* out, int32_t, int32_t) {
  out[0] = 0;
  // Low four bits are the sample count, high four the quality, the same packing device_multisample
  // returns; gfx_prepare_frame_targets compares the low half with the wanted count.
  out[1] = (g_gfx_video_flags & GFX_VIDEO_ANTIALIAS) ? 4 : 0;
  out[2] = 0;
}

void after_init(int32_t, int32_t) { gfx_forget_shadow_atlas(); }

bool g_frame_ready = false;  // gfx_init_frame has run

// The post passes a run has drawn, each said once in the harness notes, so
// that an unattended run shows which of them its frames reached.
enum : uint8_t { PASS_TINT = 1, PASS_LOOK_UP = 2, PASS_SCREEN_EFFECT = 4, PASS_BLOOM = 8 };
uint8_t g_passes_noted = 0;
void note_pass(uint8_t pass, const char* name) {
  if (g_passes_noted & pass) return;
  g_passes_noted = uint8_t(g_passes_noted | pass);
  char text[64] = "frame pass runs: ";
  // The bound leaves room for the terminator: the prefix takes 17 characters, so up to 46 of the
  // name fit and a longer one is cut.
  std::strncat(text, name, sizeof text - std::strlen(text) - 1);
  os_harness_note(text);
}


// The multisample byte of the back buffer as the device made it.
uint8_t device_multisample() {
  // Type in the low half, quality in the high half: four samples of quality 0 give 0x04, and 0
  // means no multisampling.
  const GpuPresentParams& p = g_gfx_device.params;
  return uint8_t((p.multisample_type & 0xf) | (p.multisample_quality & 0xf) << 4);
}

void push_back_buffer() {
  RenderTargetHandle* colour = &g_gfx_back_buffer.handle;
  gfx_push_targets(1, &colour, g_gfx_frame.main_depth,
                   gfx_safe_viewport(g_gfx_back_buffer.width, g_gfx_back_buffer.height), kMainBoxMin, kMainBoxMax);
}

// The far view is the main view with other near and far planes, drawn into the last sixteenth of
// the depth range (0.9375 to 1). It has no slices or lights of its own. It must be built after any
// mirroring of the main view, or the background would not be mirrored with the rest.
void build_far_view(ViewRecord* far_view) {
  gfx_clone_view_depth(g_cam_main_view, far_view, g_gfx_frame_params.far_near, g_gfx_frame_params.far_far);
  far_view->depth_min = 0.9375f;
  far_view->depth_max = 1.0f;
  far_view->slices = nullptr;
  far_view->lights = nullptr;
}

void draw_main_layers(uint64_t mask, PushStateFn push) {
  gfx_draw_layers(&g_cam_main_view, uint32_t(mask), uint32_t(mask >> 32), push, GFX_RECORD_COLOUR, GFX_RECORD_COLOUR);
}

void draw_near_view_layer1() { gfx_draw_view_layer(1, 1, uint32_t(bit(1)), 0, false, GFX_RECORD_COLOUR, GFX_RECORD_COLOUR); }

}  // namespace

const DeviceSettingsProvider kGfxFrameSettingsProvider = {adjust_size, fill_settings, after_init};

RenderTargetHandle* gfx_frame_depth() {
  return g_gfx_frame.antialias && g_gfx_frame.resolved_depth ? g_gfx_frame.resolved_depth : g_gfx_frame.main_depth;
}

// ---- Start-up, loads and shutdown ------------------------------------------------

void gfx_set_frame_defaults() {
  g_gfx_frame_params = kFrameParamDefaults;
  cam_reset_main_view(true);
  gfx_set_bloom_defaults();
  gfx_set_shadow_defaults();
  gfx_set_distortion_defaults();
  // Has to follow gfx_set_bloom_defaults, so that this mode is the one that stands.
  g_gfx_bloom.mode = GFX_BLOOM_KEEP_ALPHA;
}

float gfx_set_main_far(float far) {
  const float previous = g_gfx_frame_params.main_far;
  // Both tests are written as negated comparisons so that a NaN, for which every comparison is
  // false, is refused too. With the default near plane of 0.125, a far value of 0.125 is refused
  // and 4096 is taken.
  if (!(far > g_gfx_frame_params.main_near) || !(far < 1e30f)) return previous;
  g_gfx_frame_params.main_far = far;
  cam_reset_main_view(false);
  return previous;
}

FrameClear gfx_set_frame_clear(FrameClear clear) {
  const FrameClear previous = {g_gfx_frame_params.clear_colour, g_gfx_frame_params.clear_flag};
  g_gfx_frame_params.clear_colour = clear.colour;
  // Any non-zero flag is stored as 1. Handing the returned record back to this function restores
  // the earlier setting.
  g_gfx_frame_params.clear_flag = clear.flag ? 1 : 0;
  return previous;
}

void gfx_init_frame() {
  g_passes_noted = 0;  // each start of the renderer says afresh which passes run
  g_gfx_mirror_flag = 0;
  gfx_create_instance_heap(kInstanceHeapBytes);
  gfx_create_query_pool(kOcclusionQueries);
  gfx_set_frame_defaults();
  gfx_init_frame_layers(gfx_get_frame_block());
  // Layers 1 and 2 are grouped into runs without the size test, layers 3 and 4 with it; the other
  // mode bits stay as they are.
  for (uint32_t k : {1u, 2u}) g_gfx_layer_modes[k] = uint8_t((g_gfx_layer_modes[k] & ~GFX_SORT_SIZE_TEST) | GFX_SORT_GROUP_RUNS);
  for (uint32_t k : {3u, 4u}) g_gfx_layer_modes[k] |= GFX_SORT_GROUP_RUNS | GFX_SORT_SIZE_TEST;
  gfx_reset_screen_effect();
  gfx_init_frame_lighting();
  g_gfx_tint_amount = 0.0f;
  g_gfx_post_mask = nullptr;
  g_gfx_post_control = GFX_POST_NO_TINT;
  gfx_create_colour_lut();
  const uint8_t no_margins[4] = {0, 0, 0, 0};
  gfx_set_viewport_margins(no_margins);
  g_gfx_safe_area.fill_colour = 0;
  g_gfx_safe_area.fill = 1;
  g_gfx_frame.frame_count = 0;
  // Set last, so gfx_render_frame draws nothing until everything above exists. gfx_shutdown_frame
  // clears it again.
  g_frame_ready = true;
}

void gfx_reset_after_load() {
  gfx_reset_instance_batches();
  gfx_reset_distortion_wobble();
  gfx_reset_colour_layers();
}

void gfx_shutdown_frame(CallbackEntry*) {
  gfx_release_screen_effect_targets();
  gfx_release_prepass_targets();
  gfx_release_distortion_target();
  gfx_release_colour_lut();
  gfx_release_query_pool();
  g_frame_ready = false;
}

// ---- Frame begin and views --------------------------------------------------------

void gfx_begin_frame() {
  // gfx_init_frame sets the counter to 0, so the first frame is number 1 for the draw records.
  g_gfx_frame.frame_count++;
  if (!gfx_device_begin_frame()) core_request_quit();
  gfx_draw_records_frame_step(g_gfx_frame.frame_count);
  g_gfx_layers = gfx_get_frame_block()->layers;
  gfx_clear_glow_source();
  // Only the counts are reset. Whatever fills the lists must run after this and before
  // gfx_render_frame, which reads them.
  g_gfx_visibility.node_count = 0;
  g_gfx_visibility.colour_entry_count = 0;
  g_gfx_visibility.volume_entry_count = 0;
}

void gfx_reset_frame_views() {
  g_gfx_visibility.depth_row = g_cam_main_view.view_projection.r[3];
  g_gfx_visibility.planes = g_cam_main_view.planes;
}

// ---- Frame lighting -----------------------------------------------------------------

void gfx_init_frame_lighting() {
  gfx_init_visibility_lists(&g_gfx_visibility);
  gfx_init_point_light_frame(&g_gfx_point_lights);
  // Both arrays are taken from the arena once per start. Later frames reuse them, and
  // gfx_finish_frame only sets their counts to 0.
  g_gfx_colour_volumes = static_cast<ColourVolumeArray*>(arena_alloc(sizeof(ColourVolumeArray), 16));
  g_gfx_colour_volumes->count = 0;
  g_gfx_colour_volumes->capacity = 16;
  g_gfx_priority_volumes = static_cast<PriorityVolumeArray*>(arena_alloc(sizeof(PriorityVolumeArray), 16));
  g_gfx_priority_volumes->count = 0;
  g_gfx_priority_volumes->capacity = 8;
  g_gfx_published_colour_volumes = nullptr;
  g_gfx_published_priority_volumes = nullptr;
  g_gfx_published_point_lights = nullptr;
}

// Turns the visibility lists into this frame's volumes. It copies the main view's matrix for the
// point lights, so the view must be rebuilt first, as gfx_prepare_frame_targets does. Colour
// volumes are only built here; gfx_render_frame publishes them just before the opaque layers.
void gfx_prepare_frame_lighting() {
  g_gfx_published_point_lights = nullptr;
  gfx_clear_point_light_frame(&g_gfx_point_lights);
  g_gfx_point_lights.matrix = g_cam_main_view.view;
  const VisibilityLists& v = g_gfx_visibility;
  gfx_build_colour_volumes(g_gfx_colour_volumes, v.colour_entries, v.colour_entry_count);
  const ViewLighting& set0 = g_gfx_scene.sets[0];
  gfx_build_priority_volumes(g_gfx_priority_volumes, gfx_view_position(g_cam_main_view), set0.fog_terms[0],
                             set0.fog_terms[1], v.volume_entries, v.volume_entry_count);
  // An empty array is published as null, so readers have a single case for no volumes.
  g_gfx_published_priority_volumes = g_gfx_priority_volumes->count ? g_gfx_priority_volumes : nullptr;
}

// Appends lights to the frame until its capacity is reached; further nodes are dropped in list
// order. It does not clear the frame first, since gfx_prepare_frame_lighting has done that.
void gfx_collect_point_lights(uint32_t count, const ViewRecord& view, const PointLightEntry* nodes) {
  PointLightFrame& f = g_gfx_point_lights;
  if (count > kPointLightEntries) count = kPointLightEntries;
  for (uint32_t i = 0; i < count && f.count < f.capacity; i++) {
    const PointLightEntry& e = nodes[i];
    if (!(e.light_class & 3)) continue;
    const float r = e.sphere.w;
    bool inside = true;
    // A sphere is dropped once its centre lies a full radius or more outside one plane. With
    // radius 2, a centre 1.5 outside is kept and one exactly 2 outside is dropped.
    for (const Vec4& p : view.planes.inward)  // outside distance = -(n.c + d)
      if (!(-(p.x * e.sphere.x + p.y * e.sphere.y + p.z * e.sphere.z + p.w) < r)) inside = false;
    if (!inside) continue;
    const Vec4 at = mat34_transform_point(view.view, e.sphere);
    // Lights are stored in view space, with the reciprocal radius beside the position and the
    // squared radius beside the colour.
    f.lights[f.count++] = PointLight{Vec4{at.x, at.y, at.z, simd::rcp(r)},
                                     Vec4{e.colour[0], e.colour[1], e.colour[2], r * r}};
  }
}

// ---- Frame targets ---------------------------------------------------------------------

void gfx_prepare_frame_targets() {
  GfxDeviceRecord& g = g_gfx_device;
  const uint8_t wanted = (g_gfx_video_flags & GFX_VIDEO_ANTIALIAS) ? 4 : 0;
  // Requests a device change only when the wanted sample count differs and no change is already
  // waiting, otherwise the request would be repeated every frame. The other setting bytes are
  // copied unchanged.
  if (!g.settings_pending && wanted != (g.settings.bytes[1] & 0xf)) {
    uint8_t bytes[kDeviceSettingsLength];
    std::memcpy(bytes, g.settings.bytes, sizeof bytes);
    bytes[1] = wanted;
    gfx_request_device_settings(bytes);
  }
  cam_reset_main_view(false);
  const BackBufferRecord& bb = g_gfx_back_buffer;
  const uint8_t ms = device_multisample();
  // Taken from the device's present parameters and not from the video flag, so the depth targets
  // match the back buffer even while a requested change is still waiting.
  g_gfx_frame.antialias = ms != 0;
  g_gfx_frame.main_depth = gfx_acquire_depth_target(0, bb.width, bb.height, ms);
  g_gfx_frame.resolved_depth = ms ? gfx_acquire_depth_target(0, bb.width, bb.height, 0) : nullptr;
  g_gfx_pass_state.render_mode = 0;
  g_gfx_scene.lighting_set = 0;
  gfx_prepare_frame_lighting();
  gfx_update_colour_lut();
}

void gfx_finish_frame() {
  // The published pointers go before the arrays are emptied, so none of them is left pointing at
  // an emptied array between frames.
  g_gfx_published_point_lights = nullptr;
  g_gfx_published_colour_volumes = nullptr;
  g_gfx_published_priority_volumes = nullptr;
  g_gfx_colour_volumes->count = 0;
  g_gfx_priority_volumes->count = 0;
  g_gfx_scene.lighting_set = kNoLightingSet;
  gfx_release_target_slot(&g_gfx_frame.resolved_depth);
  gfx_release_target_slot(&g_gfx_frame.main_depth);
  FrameViewBlock* block = gfx_get_frame_block();
  gfx_clear_layer_lists(block->layers, block->layer_count);
  gfx_end_frame_queries();
  gfx_end_scene();
}

void gfx_mirror_margins(RenderTargetHandle* scene) {
  if (!scene || !scene->entry) return;
  const uint32_t W = g_gfx_back_buffer.width, H = g_gfx_back_buffer.height;
  const uint32_t c = scene->width, d = scene->height;
  if (!W || !H) return;
  const uint8_t* m = g_gfx_safe_area.margins;
  // Margins are given in back buffer pixels and scaled to the scene target, rounding down: a
  // margin of 40 on a 1920 wide back buffer becomes 960 * 40 / 1920 = 20 on a 960 wide scene.
  const uint32_t L = c * m[0] / W, T = d * m[1] / H, R = c * m[2] / W, B = d * m[3] / H;
  if (L == 0 && T == 0 && R == 0 && B == 0) return;
  const ShaderPackRecord* pack = gfx_shader_pack(0);
  if (!pack || !pack->pairs || pack->pair_count == 0) return;
  GpuVertexDecl* decl = gfx_decl_slot_for_pair(&pack->pairs[0], 4);
  if (!decl || !*decl) return;
  const TargetBinding* top = gfx_top_targets();
  gfx_set_viewport_terms(TargetViewport{0, 0, uint16_t(c), uint16_t(d)}, top->box_min, top->box_max);
  gfx_apply_targets();
  gfx_set_vertex_decl(*decl);
  gfx_bind_shader_pair(&pack->pairs[0]);
  TextureObject* object = &scene->entry->object;
  const SamplerRecord saved = object->sampler;
  // The sampler belongs to the texture object, so it is changed for these draws and put back at
  // the end; otherwise later users of the scene texture would get point sampling too.
  object->sampler.word = SamplerWord::make(GPU_TADDRESS_CLAMP, GPU_TADDRESS_CLAMP, 0, GPU_TEXF_POINT, GPU_TEXF_POINT,
                                           GPU_TEXF_NONE, 0, 1, false);
  gfx_bind_texture(object, 0);
  const float fc = float(c), fd = float(d), l = float(L), t = float(T), r = float(R), b = float(B);
  const float mid_h = fd - t - b, mid_w = fc - l - r;
  // Each band from the strip beside it, read backwards towards the edge.
  auto band = [&](float dx, float dy, float dw, float dh, float sx, float sy, float sw, float sh) {
    if (dw <= 0.0f || dh <= 0.0f) return;
    const float dest[4] = {dx, dy, dw, dh};
    const float source[4] = {sx, sy, sw, sh};
    gfx_draw_textured_rect(dest, source, fc, fd);
  };
  // A negative source size reads backwards. With l = 20 the left band fills x 0 to 20 from source
  // x 40 down to 20, so the picture meets its mirror image at x = 20 without a seam.
  band(0, t, l, mid_h, 2 * l, t, -l, mid_h);                        // left
  band(fc - r, t, r, mid_h, fc - r, t, -r, mid_h);                  // right
  band(l, 0, mid_w, t, l, 2 * t, mid_w, -t);                        // top
  band(l, fd - b, mid_w, b, l, fd - b, mid_w, -b);                  // bottom
  band(0, 0, l, t, 2 * l, 2 * t, -l, -t);                           // corners
  band(fc - r, 0, r, t, fc - r, 2 * t, -r, -t);
  band(0, fd - b, l, b, 2 * l, fd - b, -l, -b);
  band(fc - r, fd - b, r, b, fc - r, fd - b, -r, -b);
  gfx_unbind_texture_object(object);
  object->sampler = saved;
}

// ---- The frame ----------------------------------------------------------------------------

void gfx_render_frame() {
  // Once the window is gone there is nothing to present into.
  if (!gfx_dev() || !g_main_window.window || !g_frame_ready) return;
  // All returns come before gfx_begin_scene, so from here on the frame must run through to
  // gfx_finish_frame, which ends the scene and releases the targets.
  FrameRun& f = g_gfx_frame;
  FrameViewBlock* block = gfx_get_frame_block();
  ViewRecord& main_view = g_cam_main_view;
  gfx_begin_scene(&g_gfx_back_buffer);

  // 1. Targets, layer totals, the screen effect's state.
  gfx_prepare_frame_targets();
  gfx_check_distortion_target();
  gfx_count_layer_records(block->layers, block->layer_count);
  const bool E = gfx_update_screen_effect_state();
  // Arena memory taken after this mark is given back at the end of the frame, so nothing allocated
  // from here on may be kept for the next one.
  const ArenaMark mark = arena_mark();
  gfx_reset_view_stack(&main_view);

  // 2. Shadow slices and casters.
  const bool shadows = gfx_shadow_maps_on();
  // With shadows off there is still one slice, with a shadow distance of 0, so the steps below
  // work on a filled set either way.
  gfx_split_shadow_slices(shadows ? g_gfx_shadow.slice_count : 1, &f.slices, main_view, main_view.params.znear,
                          shadows ? g_gfx_shadow.distance : 0.0f, g_gfx_frame_params.main_far,
                          g_gfx_shadow.split_weight, g_gfx_shadow.split_offsets);
  f.lights.count = 0;
  gfx_render_shadow_casters(&f.slices, main_view);
  gfx_fill_slice_lights(f.slices, &f.lights);

  // 3-5. The near view, the mirrored main view, the far view.
  cam_build_ui_view(&block->views[1]);
  f.mirrored = 0;
  // Comes after the shadow slices and casters, which use the unmirrored view. f.mirrored remembers
  // the choice, so the matching call at the end still runs if the flag changes during the frame.
  if (g_gfx_mirror_flag) {
    gfx_mirror_view(&main_view);
    g_gfx_mirrored_view = 1;
    f.mirrored = 1;
  }
  build_far_view(&block->views[0]);

  // 6-7. Depth pre-pass and point lights.
  const bool R = g_gfx_post_control == 0 && !E;
  // R means the tint pass will run: no control bit is set and no screen effect replaces the scene
  // (E). The pre-pass is needed for that, and also whenever antialiasing is on.
  if (f.antialias || R) gfx_depth_prepass(&main_view, R, E);
  gfx_collect_point_lights(g_gfx_visibility.node_count, main_view, g_gfx_visibility.nodes);

  // 8-9. The back buffer and its clear.
  push_back_buffer();
  uint32_t clear = g_gfx_frame_params.clear_flag ? uint32_t(GPU_CLEAR_TARGET) : 0u;
  // With R and no antialiasing the pre-pass depth is kept, so depth and stencil are not cleared.
  // In every other case they are, provided there is a depth target.
  if (!(!f.antialias && R) && f.main_depth) clear |= GPU_CLEAR_ZBUFFER | GPU_CLEAR_STENCIL;
  if (clear) {
    gfx_apply_targets_if_dirty();
    gfx_clear(g_gfx_frame_params.clear_colour, clear);
  }
  g_gfx_pass_state.alpha_mode = uint8_t(g_gfx_bloom.mode);

  // 10-14. Background, near layer 1, the main opaque layers, layer 4.
  if (E) {
    gfx_draw_screen_effect();
    note_pass(PASS_SCREEN_EFFECT, "screen effect");
  } else {
    gfx_draw_background_layer();
  }
  // D moves layers 2 and 6 and near layer 1 behind the tint. GFX_POST_EMPTY_MASK alone makes the
  // control byte 2, so that frame has neither tint nor late path; with the credits flag and
  // GFX_POST_NO_TINT the late path runs without a tint.
  const bool D = g_gfx_post_control == 0 || g_gfx_credits_flag;
  const bool A = !E && gfx_screen_effect_requested();
  // Near layer 1 is drawn once per frame, at one of three places: here, in the late path when D is
  // set, or after the capture when A is set.
  if (!D && !A) draw_near_view_layer1();
  if (g_gfx_colour_volumes->count) g_gfx_published_colour_volumes = g_gfx_colour_volumes;
  if (!E) {
    g_gfx_published_point_lights = &g_gfx_point_lights;
    draw_main_layers(D ? bit(3) : bit(2) | bit(3), gfx_push_opaque_state);
    g_gfx_published_point_lights = nullptr;
    gfx_draw_view_layer(0, 4, uint32_t(bit(4)), 0, false, GFX_RECORD_COLOUR, GFX_RECORD_COLOUR);
  }

  // 15-16. The first scene copy and the main translucent layers.
  gfx_pop_targets();
  gfx_begin_scene_copy(nullptr);
  if (!E) draw_main_layers(D ? bit(5) : bit(5) | bit(6), gfx_push_translucent_state);

  // 17-18. Tint pass; this frame's post mask is spent.
  if (R && gfx_draw_tint_pass(gfx_prepass_mask_target())) note_pass(PASS_TINT, "tint");
  // Cleared only after R and D were worked out, so the bit holds for exactly this frame.
  g_gfx_post_control = uint8_t(g_gfx_post_control & ~GFX_POST_EMPTY_MASK);
  g_gfx_post_mask = nullptr;
  if (R) gfx_release_prepass_mask_target();
  g_gfx_published_colour_volumes = nullptr;

  // 19. The late path: layers 2 and 6 after the tint.
  if (D) {
    if (R) gfx_redraw_depth_layers();
    // The tinted picture goes into the back buffer so that the late layers draw on top of it; the
    // second scene copy below then hands the result to the passes that follow.
    gfx_present_scene_target();
    push_back_buffer();
    if (!A) draw_near_view_layer1();
    if (!E) {
      // Only the late layers use lighting set 1; it must return to 0 for the layers after them.
      g_gfx_scene.lighting_set = 1;
      g_gfx_published_point_lights = &g_gfx_point_lights;
      draw_main_layers(bit(2), gfx_push_opaque_state);
      g_gfx_published_point_lights = nullptr;
      draw_main_layers(bit(6), gfx_push_translucent_state);
      g_gfx_scene.lighting_set = 0;
    }
    gfx_pop_targets();
    gfx_begin_scene_copy(nullptr);
  }

  // 20-21. The shadow atlas goes; the later translucent layers and distortion.
  gfx_release_shadow_atlas();
  if (!E) {
    draw_main_layers(bit(7) | bit(8) | bit(9), gfx_push_translucent_state);
    gfx_draw_distortion_layers(&main_view);
    draw_main_layers(bit(15), gfx_push_translucent_state);
    if (gfx_distortion_has_content() && (g_gfx_video_flags & GFX_VIDEO_BLOOM)) {
      gfx_mirror_margins(f.scene);
      // The picture so far comes back as previous and is the source for the new target. If null
      // comes back the composite is skipped; otherwise previous must be released here. The fade
      // below runs in both cases.
      RenderTargetHandle* previous = gfx_push_new_scene_target(false);
      if (previous) {
        gfx_composite_distortion(previous);
        gfx_release_target_slot(&previous);
      }
      gfx_fade_distortion();
    }
    draw_main_layers(bit(16), gfx_push_translucent_state);
    gfx_draw_flat_layer(&main_view);
    gfx_draw_near_layers(uint32_t(bit(18)), 0, false);
  }

  // 22. The colour look-up table into a full-size target.
  if (gfx_colour_lut_enabled()) {
    RenderTargetHandle* previous = gfx_push_new_scene_target(true);
    if (previous) {
      if (gfx_draw_colour_lut(previous)) note_pass(PASS_LOOK_UP, "colour look-up");
      gfx_release_target_slot(&previous);
      // Puts the scene's viewport back for the passes after the look-up.
      gfx_set_viewport_terms(gfx_scene_viewport(), kMainBoxMin, kMainBoxMax);
    }
  }

  // 23-26. The captured effect, the near view's top layers, bloom, overlay.
  if (A) {
    // Captured before near layer 1 is drawn, so that layer is not part of the captured picture but
    // lies over it.
    gfx_capture_screen_effect(f.scene);
    note_pass(PASS_SCREEN_EFFECT, "screen effect");
    draw_near_view_layer1();
  }
  gfx_draw_near_layers(uint32_t(bit(19)), 0, false);
  gfx_draw_near_layers(uint32_t(bit(20) | bit(21) | bit(22)), 0, true);
  g_gfx_pass_state.alpha_mode = 0;
  if (g_gfx_video_flags & GFX_VIDEO_BLOOM) {
    gfx_bloom(f.scene);
    note_pass(PASS_BLOOM, "bloom");
  }
  gfx_draw_top_overlay();

  // 27-29. Margins, the picture into the back buffer, present.
  if (f.mirrored) g_gfx_mirrored_view = 0;
  gfx_fill_margins(g_gfx_safe_area.fill_colour);
  gfx_present_scene_target();
  // The second mirroring undoes the first, so the main view leaves the frame as it came in.
  if (f.mirrored) gfx_mirror_view(&main_view);
  gfx_finish_frame();
  arena_restore(mark);
}
