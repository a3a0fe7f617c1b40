// The background scene's evaluation: channel records into local matrices,
// the ten steps of the per-frame update, the camera pose and its hand-over.
#include "env/scene/background_eval.h"

#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "core/anim/curve_sets.h"
#include "core/anim/curves.h"
#include "core/math/scalar.h"
#include "core/math/rotation.h"
#include "env/scene/globals.h"
#include "env/scene/play_view.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/tint_sets.h"
#include "render/frame/params.h"
#include "render/post/tint.h"
#include "render/view/cameras.h"

namespace {

// Turns animation curves into node matrices, and those into the camera, lights, boxes and markers.
// env_scene_update is the per-frame path: curves are decoded to a float array, channel records
// turn the floats into local matrices, parents are chained into worlds, and only then are the
// camera and lights placed from those worlds. It keeps a previous pose beside the current one,
// which the camera hand-over passes on. env_scene_reset restarts the curve state and runs the same
// update, while env_scene_eval_node samples another time in scratch memory without touching the
// scene's pose.
constexpr float kSceneShortVector = 1.0f / 1024.0f;
constexpr uint32_t kScalarFields = 12;
constexpr uint32_t kVectorFields = 4;
// The head holds the 4-byte channel mask, a flags byte, a rotation order byte and a 2-byte node
// index.
constexpr uint32_t kChannelHeadBytes = 8;
constexpr uint8_t kChannelFollowsPath = 1;  // flags bit 0
// Light mask bits (from the light's mode): the light is sent to the views,
// a directional light sets the sun colour, and the sun's orientation.
constexpr uint8_t kLightMaskSent = 2;
constexpr uint8_t kLightMaskSunColour = 4;
constexpr uint8_t kLightMaskSunOrientation = 8;
constexpr uint32_t kSunViews = 3;
constexpr float kDefaultAmbient = 0.2f;
constexpr float kSunColourAlpha = 0.4f;

// Copying through memcpy lets the value sit at any address, since packed records give no alignment
// for it.
uint16_t eval_u16(const uint8_t* bytes) {
  uint16_t v;
  std::memcpy(&v, bytes, 2);
  return v;
}
float eval_f32(const uint8_t* bytes) {
  float v;
  std::memcpy(&v, bytes, 4);
  return v;
}
Vec4 eval_vec3(const uint8_t* bytes) { return Vec4{eval_f32(bytes), eval_f32(bytes + 4), eval_f32(bytes + 8), 0.0f}; }

// Reads one column across the three rows, so index 0 gives the matrix's x axis; the translation is
// the w column.
Vec4 eval_axis(const Mat34& matrix, int second_index) { return Vec4{(&matrix.r[0].x)[second_index], (&matrix.r[1].x)[second_index], (&matrix.r[2].x)[second_index], 0.0f}; }
Vec4 eval_position(const Mat34& matrix) { return Vec4{matrix.r[0].w, matrix.r[1].w, matrix.r[2].w, 1.0f}; }
Vec4 eval_unit_or(const Vec4& vec, const Vec4& fallback) {
  const float len = std::sqrt(vec4_dot3(vec, vec));
  // Written as a negated test so that a NaN length also takes the fallback.
  if (!(len >= kSceneShortVector)) return fallback;
  return Vec4{vec.x / len, vec.y / len, vec.z / len, 0.0f};
}

void eval_translation(Mat34* matrix, const Vec4& translation) {
  mat34_identity(matrix);
  matrix->r[0].w = translation.x;
  matrix->r[1].w = translation.y;
  matrix->r[2].w = translation.z;
}

// The rotation of a unit quaternion.
void eval_quaternion_matrix(const Vec4& quaternion, Mat34* out) {
  // The formula holds only for unit length, which env_scene_axis_quaternion provides. (0, 0, 0, 1)
  // gives the identity and (1, 0, 0, 0) a half turn about x.
  const float x = quaternion.x, y = quaternion.y, z = quaternion.z, w = quaternion.w;
  out->r[0] = Vec4{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), 0.0f};
  out->r[1] = Vec4{2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x), 0.0f};
  out->r[2] = Vec4{2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y), 0.0f};
}

// The rest matrix's axes at unit length, without translation.
void eval_rest_rotation(const Mat34& rest, Mat34* out) {
  mat34_normalize_axes_keep_translation(out, rest);
  // The translation is dropped because env_scene_channel_matrix adds position from the channels or
  // the path.
  for (auto& r : out->r) r.w = 0.0f;
}

float* eval_value_array(uint32_t count) {
  // A count of 0 still allocates one float, so a null result means only that the arena is short.
  const size_t bytes = sizeof(float) * (count ? count : 1);
  if (arena_free_bytes() < bytes + 16) return nullptr;
  auto* v = static_cast<float*>(arena_alloc(bytes, 16));
  std::memset(v, 0, bytes);
  return v;
}

// Decodes the track set at t into values (count floats) with the state.
void eval_decode(const BgScene& scene, float* values, void* state, double amount) {
  curve_set_evaluate(scene.animation.curves, values, state, float(amount));
}

// Locals and worlds of the tracks at t; the locals start as the rest ones.
void eval_pose_at(const BgScene& scene, const float* values, uint32_t count, Mat34* locals, Mat34* worlds) {
  env_scene_build_locals(scene, values, count, locals);
  mat34_chain_parents(locals, worlds, scene.nodes.parents, scene.nodes.count);
}

const Mat34& eval_rest_local(const BgScene& scene, uint16_t node) {
  return reinterpret_cast<const Mat34*>(scene.nodes.locals)[node];
}

// Lights, boxes and markers to the new pose; with values their bound
// channels too.
void eval_copy_animated(BgScene* scene, const float* values, uint32_t count) {
  for (uint32_t cls = 0; cls < kSceneLightClasses; ++cls) {
    LightClassBlock& b = scene->lights[cls];
    // Bound values are written before the placing below; boxes take no bound values, just a
    // matrix.
    if (values && cls != kLightBox) {
      for (uint32_t i = 0; i < b.bound_count; ++i) {
        const LightBinding& bind = b.bindings[i];
        if (bind.record >= b.count) continue;
        SceneLight& l = b.records[bind.record];
        // The order of these targets is the order of the indices in a binding's values. Only spot
        // lights use the last three, the cone.
        float* targets[7] = {&l.colour[0], &l.colour[1], &l.colour[2], &l.intensity,
                             &l.cone[0],   &l.cone[1],   &l.cone[2]};
        const uint32_t used = cls == kLightSpot ? 7 : 4;
        for (uint32_t k = 0; k < used; ++k)
          if (bind.values[k] >= 0 && uint32_t(bind.values[k]) < count) *targets[k] = values[bind.values[k]];
      }
    }
    // Pairs naming a missing record or node are skipped, so a bad index leaves that light where it
    // was.
    for (uint32_t i = 0; i < b.animated_count; ++i) {
      const SceneNodePair& pair = b.animated[i];
      if (pair.record >= b.count || pair.node >= scene->nodes.count) continue;
      SceneLight& l = b.records[pair.record];
      if (cls == kLightBox)
        env_scene_box_matrix(scene->worlds[pair.node], &l.box);
      else
        env_scene_place_light(&l, uint8_t(cls), scene->worlds[pair.node]);
    }
  }
  for (uint32_t i = 0; i < scene->markers.animated_count; ++i) {
    const SceneNodePair& pair = scene->markers.animated[i];
    if (pair.record < scene->markers.count && pair.node < scene->nodes.count)
      scene->markers.records[pair.record].matrix = scene->worlds[pair.node];
  }
}

void eval_camera_from(const BgScene& scene, const Mat34* worlds, SceneCamera* camera) {
  // The scene's camera brings its node and aim settings along, but the target keeps its own
  // orientation node before being posed from the given worlds.
  const SceneCamera keep = *camera;
  *camera = scene.camera;
  camera->orientation_node = keep.orientation_node;
  env_scene_pose_camera(scene, worlds, camera);
}

}  // namespace

Vec4 env_scene_axis_quaternion(float x_value, float y_value, float z_value) {
  // Only x, y and z are stored, and w is rebuilt as the non-negative root: (0.6, 0, 0) gives w =
  // 0.8.
  const float rest = 1.0f - x_value * x_value - y_value * y_value - z_value * z_value;
  Vec4 q{x_value, y_value, z_value, rest > 0.0f ? std::sqrt(rest) : 0.0f};
  // A vector longer than 1 leaves no room for w and is normalised with w = 0: (3, 0, 4) becomes
  // (0.6, 0, 0.8, 0). An infinite length gives the identity.
  if (rest < 0.0f) {
    const float len = std::sqrt(x_value * x_value + y_value * y_value + z_value * z_value);
    if (!(len > 0.0f) || !std::isfinite(len)) return Vec4{0.0f, 0.0f, 0.0f, 1.0f};
    q = Vec4{x_value / len, y_value / len, z_value / len, 0.0f};
  }
  // NaN input passes both comparisons on rest as false and is caught here.
  if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  return q;
}

SceneChannels env_read_scene_channels(const uint8_t* bytes, const float* values, uint32_t value_count) {
  SceneChannels c = {};
  // Fields absent from the mask keep these defaults: scale 1, identity axis and zero for the rest.
  for (int i = 0; i < 3; ++i) c.scale[i] = 1.0f;
  c.axis = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  std::memcpy(&c.node, bytes + 6, 2);
  uint32_t mask;
  std::memcpy(&mask, bytes, 4);
  const uint8_t flags = bytes[4];
  c.rotation_order = bytes[5];
  c.follows_path = (flags & kChannelFollowsPath) != 0;
  const CurveChannelCounts n = curve_count_channels(mask);
  const uint8_t* index = bytes + kChannelHeadBytes;
  // The record runs head, 16-bit value indices, 32-bit constants, then vectors. The indices are
  // padded to 4 bytes: three of them end at 14, so the constants start at 16. A path follower has
  // one index more.
  const uint8_t* constant = bytes + ((kChannelHeadBytes + 2 * size_t(n.a + (flags & 1)) + 3) & ~size_t{3});
  const uint8_t* vector = constant + 4 * size_t(n.b);
  // Each call uses up one index even when it falls back, so fields must be read in record order.
  // An index past value_count, or no value array, yields the fallback.
  auto decoded = [&](float fallback) {
    const uint16_t at = eval_u16(index);
    index += 2;
    return at < value_count && values ? values[at] : fallback;
  };
  float* fields[kScalarFields] = {&c.scale[0],       &c.scale[1],       &c.scale[2],       &c.rotation[0],
                                  &c.rotation[1],    &c.rotation[2],    &c.translation[0], &c.translation[1],
                                  &c.translation[2], &c.shear[0],       &c.shear[1],       &c.shear[2]};
  for (uint32_t f = 0; f < kScalarFields; ++f) {
    // Each scalar field has a 2-bit code: bit 0 means a stored constant, bit 1 an animated value.
    const uint32_t code = (mask >> (2 * f)) & 3u;
    float v = *fields[f];
    if (code & 1u) {
      v = eval_f32(constant);
      constant += 4;
    }
    // With both bits set the constant has already been stepped over and the animated value wins;
    // if its index is out of range, the field's default is used, not the constant.
    if (code & 2u) v = decoded(*fields[f]);
    *fields[f] = v;
  }
  // The path parameter's index follows those of the scalar fields, so this must stay after the
  // loop.
  if (c.follows_path) c.path_parameter = decoded(0.0f);
  Vec4 read[kVectorFields] = {};
  bool present[kVectorFields] = {};
  for (uint32_t f = 0; f < kVectorFields; ++f) {
    // Only a field with its low bit holds a vector; a field of value 2
    // alone has none in the record and keeps its default.
    if ((mask >> (24 + 2 * f)) & 1u) {
      read[f] = eval_vec3(vector);
      vector += 12;
      present[f] = true;
    }
  }
  c.scale_pivot = present[0] ? read[0] : Vec4{};
  c.scale_pivot_translation = present[1] ? read[1] : Vec4{};
  if (present[2]) c.axis = env_scene_axis_quaternion(read[2].x, read[2].y, read[2].z);
  const uint32_t pivot_code = (mask >> 30) & 3u;
  // Codes 2 and 3 mirror the scale pivot. Code 3 also has a vector in the record, which the loop
  // above had to step over though it goes unused; code 1 uses its own vector.
  if (pivot_code >= 2)
    c.rotate_pivot = Vec4{-c.scale_pivot.x, -c.scale_pivot.y, -c.scale_pivot.z, 0.0f};
  else if (present[3])
    c.rotate_pivot = read[3];
  return c;
}

// Builds the product from right to left, so each new factor is multiplied on the left and acts
// after the earlier ones. The rest matrix contributes at most its rotation: its scale and
// translation are replaced by the channels' values or their defaults.
void env_scene_channel_matrix(const SceneChannels& channels, const Mat34& rest, Mat34* out) {
  // Scale and shear about the scale pivot, moved by the pivot translation.
  Mat34 ssh;
  mat34_identity(&ssh);
  const float sx = channels.scale[0], sy = channels.scale[1], sz = channels.scale[2];
  ssh.r[0] = Vec4{sx, sx * channels.shear[0], sx * channels.shear[1], 0.0f};
  ssh.r[1] = Vec4{0.0f, sy, sy * channels.shear[2], 0.0f};
  ssh.r[2] = Vec4{0.0f, 0.0f, sz, 0.0f};
  Mat34 m, t;
  eval_translation(&t, Vec4{-channels.scale_pivot.x, -channels.scale_pivot.y, -channels.scale_pivot.z, 0.0f});
  mat34_mul(ssh, t, &m);
  eval_translation(&t, vec4_plus(channels.scale_pivot, channels.scale_pivot_translation));
  // The output is also an input here and below, so mat34_mul has to read its operands before
  // overwriting them.
  mat34_mul(t, m, &m);
  // The rotation axis, then the rotation about the rotate pivot.
  Mat34 axis;
  eval_quaternion_matrix(channels.axis, &axis);
  mat34_mul(axis, m, &m);
  eval_translation(&t, Vec4{-channels.rotate_pivot.x, -channels.rotate_pivot.y, -channels.rotate_pivot.z, 0.0f});
  mat34_mul(t, m, &m);
  Mat34 r;
  // The path's direction takes precedence, then order 0 builds the rotation from the three angles;
  // any other order ignores the angles and uses the rest rotation.
  if (channels.turns_on_path) {
    mat34_from_direction_up(channels.path_direction, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, &r);
    for (auto& row : r.r) row.w = 0.0f;
  } else if (channels.rotation_order == 0) {
    const float a[3] = {math_wrap_angle(channels.rotation[0]), math_wrap_angle(channels.rotation[1]),
                        math_wrap_angle(channels.rotation[2])};
    const Vec4 s{std::sin(a[0]), std::sin(a[1]), std::sin(a[2]), 0.0f};
    const Vec4 co{std::cos(a[0]), std::cos(a[1]), std::cos(a[2]), 0.0f};
    mat34_from_euler_zyx_sc(&r, s, co);
  } else {
    eval_rest_rotation(rest, &r);
  }
  mat34_mul(r, m, &m);
  const Vec4 at = channels.on_path ? Vec4{channels.path_point.x, channels.path_point.y, channels.path_point.z, 0.0f}
                            : Vec4{channels.translation[0], channels.translation[1], channels.translation[2], 0.0f};
  // Adding the rotate pivot undoes the earlier shift, and the path point, if there is one,
  // replaces the translation.
  eval_translation(&t, vec4_plus(channels.rotate_pivot, at));
  mat34_mul(t, m, out);
}

void env_scene_place_on_path(const BgScene& scene, const Mat34* locals, SceneChannels* channels) {
  SceneMotionPath path;
  if (!channels->follows_path || channels->node >= scene.nodes.count || !env_scene_find_motion_path(scene.animation, channels->node, &path))
    return;
  Vec4 tangent;
  // The path parameter is taken as a distance along the curve, and the point and tangent come back
  // in the path node's space.
  const Vec4 local = curve_point_at_distance(path.curve, channels->path_parameter, &tangent);
  Mat34 frame;
  mat34_world_of_node(path.path_node, &frame, scene.nodes.parents, locals);
  // Into the parent's frame: the node's local matrix sits under it.
  const uint16_t parent = scene.nodes.parents[channels->node];
  // Parents are stored as index + 1, with 0 for a root: a value of 3 means node 2. The second test
  // accepts only a parent that comes before the node itself.
  if (parent != 0 && parent <= channels->node) {
    Mat34 parent_world, inverse;
    mat34_world_of_node(parent - 1, &parent_world, scene.nodes.parents, locals);
    mat34_inverse(&inverse, parent_world);
    // Multiplying by the parent's inverse cancels the parent world that chaining applies later, so
    // the node ends up on the path in world space.
    mat34_mul(inverse, frame, &frame);
  }
  channels->on_path = true;
  channels->path_point = mat34_transform_point(frame, local);
  channels->path_point.w = 1.0f;
  channels->path_point = std::isfinite(channels->path_point.x) && std::isfinite(channels->path_point.y) && std::isfinite(channels->path_point.z)
                      ? channels->path_point
                      : Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  if (path.flags & kMotionPathTurns) {
    channels->turns_on_path = true;
    // The tangent is a direction, so it is rotated without translation, and a near-zero one
    // becomes the x axis.
    channels->path_direction = eval_unit_or(mat34_rotate_vector(frame, tangent), Vec4{1.0f, 0.0f, 0.0f, 0.0f});
  }
}

void env_scene_build_locals(const BgScene& scene, const float* values, uint32_t value_count, Mat34* locals) {
  // Starting from the rest locals, nodes without a channel record keep their rest matrix.
  std::memcpy(static_cast<void*>(locals), scene.nodes.locals, sizeof(Mat34) * scene.nodes.count);
  if (!scene.animated) return;
  const uint8_t* p = scene.animation.first_channel;
  bool any_path = false;
  for (uint32_t i = 0; i < scene.animation.channel_records; ++i) {
    uint32_t mask;
    std::memcpy(&mask, p, 4);
    const SceneChannels c = env_read_scene_channels(p, values, value_count);
    any_path = any_path || c.follows_path;
    // In this pass a path follower is built from its own translation, which gives it a provisional
    // matrix until the second pass.
    if (c.node < scene.nodes.count) env_scene_channel_matrix(c, eval_rest_local(scene, c.node), &locals[c.node]);
    // Records vary in length, so the next one is found only from this one's mask and flags; both
    // passes must step in the same way.
    p += env_scene_channel_record_bytes(mask, p[4]);
  }
  if (!any_path || scene.animation.motion_paths == 0) return;
  // Path followers again, on the pose of everything else: their path may
  // hang on animated nodes.
  p = scene.animation.first_channel;
  for (uint32_t i = 0; i < scene.animation.channel_records; ++i) {
    uint32_t mask;
    std::memcpy(&mask, p, 4);
    if (p[4] & kChannelFollowsPath) {
      SceneChannels c = env_read_scene_channels(p, values, value_count);
      env_scene_place_on_path(scene, locals, &c);
      // Followers are rewritten in record order, so one that hangs on an earlier follower sees its
      // final matrix, and one that hangs on a later follower sees the provisional one.
      if (c.node < scene.nodes.count) env_scene_channel_matrix(c, eval_rest_local(scene, c.node), &locals[c.node]);
    }
    p += env_scene_channel_record_bytes(mask, p[4]);
  }
}

void env_scene_pose_camera(const BgScene& scene, const Mat34* worlds, SceneCamera* camera) {
  const CameraAim* aim = camera->aim;
  // Without an aim record, worlds or a valid node, the camera gets the identity and the x axis as
  // its side.
  if (!aim || !worlds || camera->node >= scene.nodes.count) {
    mat34_identity(&camera->matrix);
    camera->side = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
    return;
  }
  Mat34 m = worlds[camera->node];
  const Vec4 eye = eval_position(m);
  // Both the aim and up nodes must be in range, whatever the up mode; otherwise the camera keeps
  // its node's own orientation.
  if (aim->aim_mode != kAimNone && aim->aim_node < scene.nodes.count && aim->up_node < scene.nodes.count) {
    const Vec4 target = eval_position(worlds[aim->aim_node]);
    const Vec4 dir = eval_unit_or(vec4_minus(target, eye), Vec4{0.0f, 0.0f, 1.0f, 0.0f});
    Vec4 up = aim->up;
    if (aim->up_mode == kUpTurnedByNode) {
      up = mat34_rotate_vector(worlds[aim->up_node], aim->up);
    } else if (aim->up_mode == kUpFromNodePosition) {
      // When aiming at a node, up points from the eye to the world origin; in the other aim modes
      // it points from the eye to the up node.
      up = aim->aim_mode == kAimAtNode ? Vec4{-eye.x, -eye.y, -eye.z, 0.0f}
                                       : vec4_minus(eval_position(worlds[aim->up_node]), eye);
    }
    up.w = 0.0f;
    Mat34 turn;
    mat34_from_direction_up(dir, up, &turn);
    // The fixed rotation is the right-hand factor, so it acts in the camera's own space before the
    // aim turns it.
    mat34_mul(turn, aim->rotation, &turn);
    for (int i = 0; i < 3; ++i) {
      m.r[i] = turn.r[i];
      // The rows copied from turn carry no eye position, so it is put back into w.
      m.r[i].w = (&eye.x)[i];
    }
  }
  camera->matrix = m;
  // The side axis may come from a separate node; without a valid one the camera's own node is
  // used.
  const uint16_t side_node = camera->orientation_node < scene.nodes.count ? camera->orientation_node : camera->node;
  const Vec4 x = eval_axis(worlds[side_node], 0);
  camera->side = Vec4{-x.x, -x.y, -x.z, 0.0f};
}

uint32_t env_scene_value_count(const BgScene& scene) {
  // The count is the 16-bit value at offset 12, so a curve block shorter than 14 bytes cannot hold
  // one.
  if (!scene.animated || !scene.animation.curves || scene.animation.curve_bytes < 14) return 0;
  return eval_u16(scene.animation.curves + 12);
}

double env_scene_time_of_song(double song_seconds, float song_length, float animation_length) {
  // The negated comparisons turn NaN lengths away along with zero and negative ones.
  if (!(song_length > 0.0f) || !(animation_length > 0.0f) || !std::isfinite(song_length) ||
      !std::isfinite(animation_length) || !std::isfinite(song_seconds))
    return 0.0;
  // A linear stretch with no clamp: 30 s into a 120 s song with a 60 s animation is scene time 15.
  return song_seconds * double(animation_length) / double(song_length);
}

float env_scene_track_position(float song_length, float animation_length, double scene_time) {
  if (!(animation_length > 0.0f) || !std::isfinite(animation_length)) return song_length;
  // Runs backwards from the song's length: for a 120 s song and a 60 s animation, scene time 15
  // gives 120 - 2 x 15 = 90. Times past the end give 0.
  const double u = double(song_length) - double(song_length) / double(animation_length) * scene_time;
  return u > 0.0 && std::isfinite(u) ? float(u) : 0.0f;
}

void env_scene_update(BgScene* scene, double time, bool force, bool keep, float shown) {
  // 1. Fully shown and still: the camera and the lights only.
  const bool still = std::fabs(shown - 1.0f) <= float(kSceneStillTime) &&
                     std::fabs(time - scene->last_evaluated) <= kSceneStillTime;
  // force skips the stillness test, which lets env_scene_reset rebuild a pose at an unchanged
  // time.
  if (force || !still) {
    // 2.
    scene->time = time;
    if (scene->visibility.has_file) env_pvs_step(&scene->visibility, time);
    // 3.
    if (scene->animated && scene->nodes.count != 0 && scene->worlds && scene->locals) {
      const ArenaMark mark = arena_mark();
      // 4.
      const uint32_t count = env_scene_value_count(*scene);
      float* values = eval_value_array(count);
      if (values) {
        // Swapping pointers turns the last pose into the previous one without a copy. It waits
        // until the value array exists, so a short arena leaves both poses as they were.
        Mat34* swap = scene->worlds;
        scene->worlds = scene->previous_worlds;
        scene->previous_worlds = swap;
        // 5.
        if (!keep && scene->last_evaluated > kSceneTimeUnset) {
          scene->previous_time = scene->last_evaluated;
          scene->previous_camera = scene->camera;
          // After a jump the last pose is no use as a neighbour, so the previous one is rebuilt a
          // single frame behind in the direction of travel: before the new time when moving
          // forward, after it when moving back.
          if (std::fabs(time - scene->last_evaluated) > kSceneJumpSeconds) {
            scene->previous_time = time + (scene->last_evaluated < time ? -kSceneFrameSeconds : kSceneFrameSeconds);
            eval_decode(*scene, values, scene->curve_state, scene->previous_time);
            eval_pose_at(*scene, values, count, scene->locals, scene->previous_worlds);
            eval_camera_from(*scene, scene->previous_worlds, &scene->previous_camera);
          }
        }
        // 6.
        eval_decode(*scene, values, scene->curve_state, time);
        eval_pose_at(*scene, values, count, scene->locals, scene->worlds);
        env_scene_pose_camera(*scene, scene->worlds, &scene->camera);
        // 7.
        eval_copy_animated(scene, values, count);
      }
      arena_restore(mark);
      // 8.
      if (keep) {
        // keep makes the previous pose equal to the current one, so the frame shows no motion
        // between them.
        scene->previous_time = time;
        scene->previous_camera = scene->camera;
        std::memcpy(static_cast<void*>(scene->previous_worlds), scene->worlds, sizeof(Mat34) * scene->nodes.count);
      }
    } else {
      env_scene_pose_camera(*scene, scene->worlds, &scene->camera);
      if (keep) scene->previous_camera = scene->camera;
    }
    scene->last_evaluated = time;
  }
  // 9, 10; a sequence driver holding the camera keeps it.
  if (!env_camera_held()) env_scene_apply_camera(scene, keep);
  env_scene_send_lights(*scene);
}

// The curve state and visibility are rewound before the update, because the update evaluates from
// them. If light_slots is set, settings must be set too.
void env_scene_reset(BgScene* scene, double time) {
  for (uint32_t i = 0; scene->light_slots && i < scene->settings->light_slot_count; ++i) scene->light_slots[i] = {0, 0.0f, 0.0f};
  if (scene->curve_state) curve_set_reset_state(scene->animation.curves, scene->curve_state);
  if (scene->visibility.has_file) env_pvs_seek(&scene->visibility, time, scene->length);
  env_scene_update(scene, time, true, true);
}

Vec4 env_scene_track_view_offset(const TrackSample& sample) {
  return Vec4{0.0f, sample.values[3], sample.values[4], 0.0f};
}

// The first three sample values turn the camera about the origin; the next two go to the view
// offset instead.
Mat34 env_scene_track_matrix(const TrackSample& sample) {
  return env_orbit_camera(Vec4{0.0f, 0.0f, 0.0f, 1.0f}, sample.values[0], sample.values[1], sample.values[2]);
}

void env_scene_apply_camera(BgScene* scene, bool keep) {
  Mat34 current = scene->camera.matrix;
  Mat34 previous = scene->previous_camera.matrix;
  if (scene->has_track) {
    // The track's sample at the scene time: its target is the view's
    // offset, its orbit turns the camera.
    const float song = env_song_end_seconds();
    const TrackSample now = env_sample_keyframe_track(scene->track, env_scene_track_position(song, scene->length, scene->time));
    cam_set_view_offset(env_scene_track_view_offset(now));
    const Mat34 turn = env_scene_track_matrix(now);
    mat34_mul(scene->camera.matrix, turn, &current);
    const TrackSample before =
        env_sample_keyframe_track(scene->track, env_scene_track_position(song, scene->length, scene->previous_time));
    const Mat34 turn_before = env_scene_track_matrix(before);
    mat34_mul(scene->previous_camera.matrix, turn_before, &previous);
  }
  // The previous pose goes along every frame, not only when keeping: after
  // a seek it is the pose rebuilt one frame behind, and a camera whose
  // previous transform stayed at the old pose would smear the whole frame.
  cam_set_transform(current, &previous, keep);
}

void env_scene_eval_node(Mat34* node_pose, SceneCamera* camera, uint16_t node, const BgScene& scene, double time) {
  // A scene without animation has one pose for all times, so the existing world is returned and
  // time is ignored.
  if (!scene.animated || !scene.worlds || scene.nodes.count == 0) {
    if (node_pose) {
      if (scene.worlds && node < scene.nodes.count)
        *node_pose = scene.worlds[node];
      else
        mat34_identity(node_pose);
    }
    if (camera) *camera = scene.camera;
    return;
  }
  const ArenaMark mark = arena_mark();
  const uint32_t count = env_scene_value_count(scene);
  const size_t state_bytes = curve_set_state_size(scene.animation.curves);
  const size_t matrices = sizeof(Mat34) * scene.nodes.count;
  float* values = eval_value_array(count);
  // The 64 spare bytes cover the alignment of the three allocations below. When memory is short,
  // the scene's current pose is returned instead of the one at the asked time.
  if (!values || arena_free_bytes() < state_bytes + 2 * matrices + 64) {
    arena_restore(mark);
    if (node_pose) *node_pose = node < scene.nodes.count ? scene.worlds[node] : Mat34{};
    if (camera) *camera = scene.camera;
    return;
  }
  // A separate, freshly reset curve state keeps this sample from disturbing the one
  // env_scene_update carries from frame to frame.
  void* state = arena_alloc(state_bytes ? state_bytes : 1, 16);
  curve_set_reset_state(scene.animation.curves, state);
  auto* locals = static_cast<Mat34*>(arena_alloc(matrices, 16));
  auto* worlds = static_cast<Mat34*>(arena_alloc(matrices, 16));
  eval_decode(scene, values, state, time);
  env_scene_build_locals(scene, values, count, locals);
  if (node_pose) {
    if (node < scene.nodes.count)
      mat34_world_of_node(node, node_pose, scene.nodes.parents, locals);
    else
      mat34_identity(node_pose);
  }
  if (camera) {
    // Only the nodes the camera reads are composed.
    *camera = scene.camera;
    // The other entries of worlds stay unwritten, so this list must name each node
    // env_scene_pose_camera reads. Out-of-range nodes can be skipped because that function checks
    // the index first.
    const uint16_t wanted[4] = {scene.camera.node, scene.camera.aim ? scene.camera.aim->aim_node : kSceneNoNode,
                                scene.camera.aim ? scene.camera.aim->up_node : kSceneNoNode, scene.camera.orientation_node};
    for (uint16_t n : wanted)
      if (n < scene.nodes.count) mat34_world_of_node(n, &worlds[n], scene.nodes.parents, locals);
    env_scene_pose_camera(scene, worlds, camera);
  }
  arena_restore(mark);
}

void env_scene_send_lights(const BgScene& scene) {
  const LightClassBlock& ambient = scene.lights[kLightAmbient];
  Vec4 sum{0.0f, 0.0f, 0.0f, 1.0f};
  bool any = false;
  for (uint32_t i = 0; i < ambient.count; ++i) {
    const SceneLight& l = ambient.records[i];
    if (!(l.mask & kLightMaskSent)) continue;
    any = true;
    sum.x += l.colour[0] * l.intensity;
    sum.y += l.colour[1] * l.intensity;
    sum.z += l.colour[2] * l.intensity;
  }
  // The default applies only when no ambient light is sent; a sent light that is black stays
  // black.
  if (!any) sum = Vec4{kDefaultAmbient, kDefaultAmbient, kDefaultAmbient, 1.0f};
  gfx_set_tint_set_a_colour(sum);
  const LightClassBlock& directional = scene.lights[kLightDirectional];
  // The setters are called for each matching light in turn, so the last one in the list decides
  // the sun's matrix and colour.
  for (uint32_t i = 0; i < directional.count; ++i) {
    const SceneLight& l = directional.records[i];
    if (!(l.mask & kLightMaskSent)) continue;
    if (l.mask & kLightMaskSunOrientation) {
      Mat34 sun;
      mat34_from_direction_up(l.direction, l.second_axis, &sun);
      gfx_set_light_matrix(kSunViews, sun);
    }
    if (l.mask & kLightMaskSunColour)
      gfx_set_tint_set_b_colour(
          Vec4{l.colour[0] * l.intensity, l.colour[1] * l.intensity, l.colour[2] * l.intensity, kSunColourAlpha});
  }
}

// Picks the same light as env_scene_send_lights, the last one with both mask bits, but answers
// white when there is none, where the sending leaves the tint colour untouched.
Vec4 env_scene_sun_colour(const BgScene& scene) {
  Vec4 sun{1.0f, 1.0f, 1.0f, kSunColourAlpha};
  const LightClassBlock& directional = scene.lights[kLightDirectional];
  for (uint32_t i = 0; directional.records && i < directional.count; ++i) {
    const SceneLight& l = directional.records[i];
    if ((l.mask & kLightMaskSent) && (l.mask & kLightMaskSunColour))
      sun = Vec4{l.colour[0] * l.intensity, l.colour[1] * l.intensity, l.colour[2] * l.intensity, kSunColourAlpha};
  }
  return sun;
}

void env_scene_stop(BgScene* scene) {
  // The renderer's post mask points into the scene's visibility bytes,
  // which go with the level's arena.
  if (scene->visibility.state && g_gfx_post_mask >= scene->visibility.state->bytes() &&
      g_gfx_post_mask < scene->visibility.state->bytes() + scene->visibility.set_size)
    gfx_set_post_mask(nullptr, 0, 0.0f, 0, 0);
  // With no state, env_scene_visibility_byte answers 255 and draw_post_mask returns early, so
  // neither reads the old bytes.
  scene->visibility.state = nullptr;
  scene->visibility.has_file = false;
  // Zero counts end the marker loops before they reach the records.
  scene->markers.count = 0;
  scene->markers.animated_count = 0;
  fx_release_placed_emitters(&scene->emitter_set);
}
