// Drawing the path object: the main model with the head turned on its
// launch bone, the head, arms, sway members, tails and the four parts,
// which fly in along their reach before their rows.
#include <algorithm>
#include <cmath>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/scalar.h"
#include "core/anim/model_instances.h"
#include "core/math/path_math.h"
#include "core/math/rotation.h"
#include "data_tables/render/model_row.h"
#include "render/device/state_shadow.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"
#include "render/lighting/level_lights.h"
#include "play/draw/layout.h"
#include "play/queries.h"
#include "play/song/play.h"
#include "stage/path/object.h"
#include "render/view/cameras.h"

namespace {

// Rows ahead of its own row at which a part starts to be drawn. A part at row 100 is skipped until
// the display row reaches 84, where its fly-in begins with 16 rows still to go.
constexpr float kDrawPartLead = 16.0f;
constexpr float kDrawFadeScale = 1.0f / 32768.0f;  // the level's 16-bit fade to 0..1

// The object's two lights: a cold key from above and a warm fill from
// below, so its plates read against the scenery.
constexpr LightDesc kPathLights[2] = {
    {0, {0, 0, 0}, {0.55f, 0.65f, 0.8f, 1}, {0.55f, 0.65f, 0.8f, 1}, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, 1.0f},
    {0, {0, 0, 0}, {0.5f, 0.35f, 0.25f, 1}, {0.5f, 0.35f, 0.25f, 1}, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, 1.0f},
};

// The node locals of a model's rest pose in the arena; null when the model
// has none.
Mat34* draw_rest_locals(const uint8_t* model, uint32_t* count) {
  ModelView view;
  *count = 0;
  // On failure the count stays 0 next to the null result, so a caller that tests a bone against
  // the count never indexes the null array.
  if (!model || !view.open(model, ModelView::stated_size(model)) || !view.h.node_count) return nullptr;
  // The array belongs to the arena, so it lasts until the caller's mark is restored and is never
  // freed by itself.
  Mat34* locals = static_cast<Mat34*>(arena_alloc(sizeof(Mat34) * view.h.node_count, alignof(Mat34)));
  const uint8_t* block = static_cast<const uint8_t*>(view.node_block());
  for (uint32_t i = 0; i < view.h.node_count; ++i) mat34_copy_from(&locals[i], block + size_t(i) * kModelNodeMatrixSize);
  *count = view.h.node_count;
  return locals;
}

// A node's local matrix that puts it at `model_space` (the poses are in
// the model's space; the locals are under their parents).
void draw_set_node(const uint8_t* model, Mat34* locals, uint32_t count, uint16_t node, const Mat34& model_space) {
  if (!locals || node == kPathNoBone || node >= count) return;
  ModelView view;
  if (!view.open(model, ModelView::stated_size(model))) return;
  const uint32_t parent = view.parent(node);
  // Parent values are one-based, with 0 for a root. Node 5 with parent value 3 hangs under node 2.
  // A value above the node's own index, such as 6 for node 5, names the node itself or a later
  // one, so the node is placed as a root.
  if (parent == 0 || parent > node) {
    locals[node] = model_space;
    return;
  }
  Mat34 inverse;
  // This takes the parent's rest matrix, not its entry in locals. The node therefore lands on
  // model_space only while its ancestors keep their rest locals.
  mat34_inverse(&inverse, stage_model_rest_matrix(model, uint16_t(parent - 1)));
  mat34_mul(inverse, model_space, &locals[node]);
}

void draw_submit(const uint8_t* model, const Mat34& world, const Mat34& previous, const Mat34* pose) {
  ModelView view;
  if (!model || !view.open(model, ModelView::stated_size(model)) || view.h.level_count == 0) return;
  ModelInstanceRecord instance = {};
  instance.world = cam_track_to_world(world);
  instance.previous_world = cam_track_to_world(previous, true);
  instance.pose = pose;
  gfx_submit_model_instances(0, g_gfx_layers, model, &instance, 1, 0);
}

// A part flying in: its base turned about its own x by the spin of the
// rows still to go, and carried back along its reach.
void draw_spin_matrix(const PathPartDef& def, float alpha, const Mat34& base, Mat34* out) {
  // The bound keeps the angle finite and small enough for the float wrap on the next line to mean
  // something.
  const float angle = std::clamp(def.angles[0] * alpha, -1e6f, 1e6f);
  // Wraps to the range from -pi to pi. An angle of 7 gives floor(1.61) = 1 turn removed, which
  // leaves about 0.717.
  const float wrapped = angle - std::floor(angle / kMathTwoPi + 0.5f) * kMathTwoPi;
  mat34_rotate_x_angle(out, base, wrapped);
  // Distance under constant acceleration, with the rows still to go as time. At alpha 0 both terms
  // vanish, so the part arrives exactly on its base without a jump. The reach has no z entry, so z
  // moves by acceleration alone.
  const Vec4 move{def.reach[0] * alpha + 0.5f * def.acceleration[0] * alpha * alpha,
                  def.reach[1] * alpha + 0.5f * def.acceleration[1] * alpha * alpha, 0.5f * def.acceleration[2] * alpha * alpha, 0.0f};
  // Added to the translation column after the turn, so the path of the fly-in does not spin with
  // the part.
  out->r[0].w += move.x;
  out->r[1].w += move.y;
  out->r[2].w += move.z;
}

void draw_part(PathObject* path, int32_t third_index, float distance, float previous_d, const Mat34& world, const Mat34& previous) {
  const PathPartBinding& bind = g_path_assets.parts[third_index];
  const float r = stage_path_part_row(path, third_index);
  if (!bind.model || r - kDrawPartLead > distance) return;
  uint32_t count = 0;
  Mat34* locals = draw_rest_locals(bind.model, &count);
  draw_set_node(bind.model, locals, count, bind.elbow_bone, path->parts[third_index].b);
  Mat34 turn, base;
  stage_path_rotation_at(path, distance, &turn);
  // Only the turn: the rotation's own translation is not wanted here.
  for (Vec4& r : turn.r) r.w = 0.0f;
  // The turn goes on the left, so it also swings the shoulder's position about the model's origin.
  mat34_mul(turn, path->parts[third_index].a, &base);
  Mat34 w, wp;
  if (r <= distance) {
    mat34_mul(world, base, &w);
    mat34_mul(previous, base, &wp);
  } else {
    Mat34 spun;
    draw_spin_matrix(kPathPartDefs[third_index], r - distance, base, &spun);
    mat34_mul(world, spun, &w);
    // Last frame's rows to go are held at 0, since stepping backwards over the part's row would
    // make them negative and throw the part past its base. The base is this frame's in both
    // matrices, so the previous one differs by the carrier and the fly-in only.
    draw_spin_matrix(kPathPartDefs[third_index], std::max(r - previous_d, 0.0f), base, &spun);
    mat34_mul(previous, spun, &wp);
  }
  draw_submit(bind.model, w, wp, locals);
}

}  // namespace

void stage_path_set_lights() {
  static constexpr Mat34 kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  for (int i = 0; i < 2; ++i)
    gfx_set_light_slot(kPathLightSlots[i], kIdentity, kPathLights[i], Vec4{1, 1, 1, 1}, Vec4{1, 1, 1, 1});
}

void stage_path_draw_object(PathObject* path, uint32_t) {
  if (!path->built || !g_gfx_layers) return;
  // The former routes are kept because both exits below have to put them back.
  const GfxLayerRoutes routes = gfx_set_layer_routes({2, 6});
  const float d = play_display_row(play_clock().now).x;
  const float previous_d = play_prev_display_row().x;
  const uint8_t player = path->head.player;
  // A fade value of 16384 gives 0.5. Without levels, or with a player outside the count, the
  // sequence draws at full strength.
  const float fade = play_levels() && player < play_player_count()
                         ? float(play_levels()[player].fade_value) * kDrawFadeScale
                         : 1.0f;
  // The sequence and the burst batch come before the test below, so they also draw while the model
  // is still hidden.
  stage_path_draw_sequence(path, d / path->rows_per_second, g_frame_state.dt, fade);
  fx_update_batch(&path->head.flash.batch, g_gfx_layers);
  const PathAssets& assets = g_path_assets;
  // The display row is turned into seconds to match the event time. With a start row of 32 at 8
  // rows per second the event is at 4 s, and the model appears once the display row has passed 32.
  if (d / path->rows_per_second <= path->head.event.time || !assets.main_model) {
    gfx_set_layer_routes(routes);
    return;
  }
  // The pose arrays allocated from here on are released together at the restore below, so no
  // pointer to them may be kept beyond it.
  const ArenaMark mark = arena_mark();
  const Mat34& world = path->head.flash.transform;
  // After a build or reset there is no previous frame, so the present transform stands in and the
  // object shows no motion.
  const Mat34& previous = path->head.previous_valid ? path->head.previous : path->head.flash.transform;
  uint32_t count = 0;
  Mat34* locals = draw_rest_locals(assets.main_model, &count);
  // The launch bone carries the head's turn.
  Mat34 launch;
  // The nine rotation values are stored row by row. Row 1 takes entries 3 to 5 and the y of the
  // launch offset.
  for (int i = 0; i < 3; ++i)
    launch.r[i] = Vec4{path->head_rotation[3 * i], path->head_rotation[3 * i + 1], path->head_rotation[3 * i + 2],
                       (&assets.launch_offset.x)[i]};
  draw_set_node(assets.main_model, locals, count, assets.launch_bone, launch);
  draw_submit(assets.main_model, world, previous, locals);
  if (assets.head_model) {
    Mat34 rel, w, wp;
    // The head hangs on the posed launch matrix, not on the bone's rest matrix, so it follows the
    // same turn as the main model.
    mat34_mul(launch, assets.barrel_relative, &rel);
    mat34_mul(world, rel, &w);
    mat34_mul(previous, rel, &wp);
    uint32_t head_count = 0;
    Mat34* head_locals = draw_rest_locals(assets.head_model, &head_count);
    Mat34 spin;
    mat34_rotation_z_orbit(&spin, path->fire_angle);
    for (uint8_t bone : assets.head_bones) {
      if (bone == 255 || bone >= head_count) continue;
      Mat34 m;
      // Built from the rest matrix each frame, so the spin follows fire_angle and does not
      // accumulate.
      mat34_postmul_rot(spin, stage_model_rest_matrix(assets.head_model, bone), &m);
      draw_set_node(assets.head_model, head_locals, head_count, bone, m);
    }
    draw_submit(assets.head_model, w, wp, head_locals);
  }
  // Uses the same limb matrix for both frames, so the previous transform carries the object's
  // motion but not the limb's own sway.
  auto limb = [&](const uint8_t* model, const Mat34& matrix, const Mat34* pose) {
    Mat34 w, wp;
    mat34_mul(world, matrix, &w);
    mat34_mul(previous, matrix, &wp);
    draw_submit(model, w, wp, pose);
  };
  for (const PathArm& arm : path->arms) limb(assets.arm_model, arm.m, nullptr);
  for (const PathSway& sway : path->sways) limb(assets.sway_model, sway.m, nullptr);
  for (const PathTail& tail : path->tails) {
    uint32_t tail_count = 0;
    Mat34* tail_locals = draw_rest_locals(assets.tail_model, &tail_count);
    // Joints 1 and 2 are written straight in as locals, so they must already be relative to their
    // parent nodes. Joint 0 places the whole tail instead.
    for (int j = 0; j < 2; ++j)
      if (assets.tail_joint_bones[j] < tail_count) tail_locals[assets.tail_joint_bones[j]] = tail.joints[j + 1];
    limb(assets.tail_model, tail.joints[0], tail_locals);
  }
  for (int32_t k = 0; k < kPathParts; ++k) draw_part(path, k, d, previous_d, world, previous);
  arena_restore(mark);
  gfx_set_layer_routes(routes);
}
