// The frame renderer's parameters and per-frame state: the frame targets,
// the shadow slices of the main view, the switches the front end and the
// post passes set, and the frame's lighting lists. Main thread only.
#pragma once
#include <cstdint>

#include "render/lighting/point_lights.h"
#include "render/lighting/shadow_slices.h"
#include "render/view/visibility.h"

struct RenderTargetHandle;
struct ViewRecord;

// Replaced whole by the front end and the level scenes, which then call
// cam_reset_main_view.
struct FrameParams {
  float main_near, main_far;
  float far_near, far_far;
  uint32_t clear_colour;  // red in the lowest byte
  uint8_t clear_flag;     // clear the colour target at the start of the frame
  float near_near, near_far;
};
extern FrameParams g_gfx_frame_params;
extern const FrameParams kFrameParamDefaults;
// Replaces the parameters whole.
void gfx_set_frame_params(const FrameParams& params);

struct FrameRun {
  RenderTargetHandle* main_depth;
  RenderTargetHandle* resolved_depth;  // only with antialiasing
  RenderTargetHandle* scene;           // the picture after the first copy of the back buffer
  uint8_t antialias;
  uint8_t mirrored;  // the mirrored-view flag was raised for the frame
  ShadowSliceSet slices;
  SliceLightSet lights;
  uint32_t frame_count;
};
extern FrameRun g_gfx_frame;

// Post-pass control bits.
enum : uint8_t {
  GFX_POST_NO_TINT = 0x01,
  GFX_POST_EMPTY_MASK = 0x02,  // this frame's post mask is empty; cleared after every frame
};

extern uint8_t g_gfx_mirror_flag;  // draw the frame mirrored left to right
extern uint8_t g_gfx_post_control;
extern const uint8_t* g_gfx_post_mask;
extern float g_gfx_tint_amount;
extern uint8_t g_gfx_credits_flag;  // the front end's credits: the late path

extern VisibilityLists g_gfx_visibility;
extern PointLightFrame g_gfx_point_lights;
extern ColourVolumeArray* g_gfx_colour_volumes;
extern PriorityVolumeArray* g_gfx_priority_volumes;
// What the material draw routines read; null while not published.
extern const ColourVolumeArray* g_gfx_published_colour_volumes;
extern const PriorityVolumeArray* g_gfx_published_priority_volumes;

// The depth target of the passes after the first scene copy.
RenderTargetHandle* gfx_frame_depth();

void gfx_set_frame_defaults();
// The main view's far plane: a sky that reaches far past a level's range
// pushes it out while it runs and gives the old one back when it stops.
// The main view is rebuilt at once; returns the previous far plane. Values
// that are not finite or not beyond the near plane leave it as it is.
float gfx_set_main_far(float far);
// The colour clear at the start of each frame: a scene that may leave parts
// of the picture undrawn asks for it, or the last frames and their bloom
// pile up there. Returns the previous setting (colour word, flag).
struct FrameClear {
  uint32_t colour;
  uint8_t flag;
};
FrameClear gfx_set_frame_clear(FrameClear clear);
// The visibility lists, the point-light frame and the two volume arrays.
void gfx_init_frame_lighting();
// Per frame: the volumes built from the lists, the priority volumes published.
void gfx_prepare_frame_lighting();
// The visible point lights of the node list into the point-light frame.
void gfx_collect_point_lights(uint32_t count, const ViewRecord& view, const PointLightEntry* nodes);
void gfx_prepare_frame_targets();
void gfx_finish_frame();
// Fills the safe-area margins of the scene target with mirrored copies of
// the picture's edge strips.
void gfx_mirror_margins(RenderTargetHandle* scene);
