#version 330 core
// The QuenUber family's vertex shader (the mesh materials). Every path:
// vs_c[0..3] the object to clip matrix, rows (for rigid parts the position
// decode is folded in). Depth: vs_c[224] (1 / far distance) for the depth
// pairs; skinned kinds vs_c[22..23] and bones from vs_c[32]; the mask pair
// vs_c[7..10] the previous object to clip matrix. Lit mesh: vs_c[12..14]
// the negated eye-relative world rows and vs_c[20] the fog scale and bias
// (fogged pairs), vs_c[21] the light's ramp (kind 2) or fade row (faded),
// vs_c[24] the fog volume's plane in object space. Colour map: vs_c[12..14]
// and vs_c[20] as the lit mesh's fog.
// Lit: the registers of registers.glsl that quenuber_lit_vs.glsl reads;
// depth-normal: those quenuber_depth_normal_vs.glsl reads. Fog colour
// only: vs_c[12..14] and vs_c[20] as the colour map's fog.
#include "quenuber_paths.glsl"
#include "registers.glsl"
in vec4 a_position0;
in vec4 a_texcoord0;
in vec4 a_texcoord1;
in vec4 a_normal0;
in vec4 a_tangent0;
#if (QU_DEPTH_PATH || QU_LIT_PATH || QU_COLOUR_MAP_PATH) && QU_VERTEX_KIND != 0
uniform vec4 vs_c[225];
#include "quenuber_skin.glsl"
#elif QU_DEPTH_PATH || QU_DEPTH_NORMAL_PATH
uniform vec4 vs_c[225];
#else
uniform vec4 vs_c[28];
#endif
out vec4 v_uv;
out vec4 v_clip;
out vec4 v_previous;
out float v_depth;
out float v_fog;
out float v_volume;
out vec3 v_eye;
out vec3 v_normal;
out vec4 v_tangent;
out vec3 v_sun;
out vec4 v_shadow;
#include "quenuber_lit_vs.glsl"
#include "quenuber_depth_normal_vs.glsl"

vec4 qu_clip(vec4 p) { return vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p)); }

void main() {
  v_uv = vec4(0.0);
  v_previous = vec4(0.0);
  v_depth = 0.0;
  v_fog = 1.0;
  v_volume = 0.0;
  v_eye = vec3(0.0);
  v_normal = vec3(0.0, 0.0, 1.0);
  v_tangent = vec4(1.0, 0.0, 0.0, 1.0);
  v_sun = vec3(0.0, 0.0, 1.0);
  v_shadow = vec4(0.0, 0.0, 0.0, 1.0);
#if QU_DEPTH_PATH
#if QU_VERTEX_KIND != 0
  vec4 p = qu_skin(a_position0);
#else
  vec4 p = vec4(a_position0.xyz, 1.0);
#endif
  gl_Position = qu_clip(p);
#if QU_SPECIAL == 1
  // Linear depth, 0 at the eye and 1 at the far plane.
  v_depth = gl_Position.w * vs_c[224].x;
#elif QU_SPECIAL == 5
  v_previous = vec4(dot(vs_c[7], p), dot(vs_c[8], p), dot(vs_c[9], p), dot(vs_c[10], p));
#endif
#elif QU_DEPTH_NORMAL_PATH
  qu_depth_normal_vertex();
#elif QU_LIT_PATH
  qu_lit_vertex();
#elif QU_LIT_MESH_PATH
  vec4 p = vec4(a_position0.xyz, 1.0);
  gl_Position = qu_clip(p);
#if QU_COLOUR_SOURCE == 2 || QU_LIT_FADED
  // The ramp's input is the vertex's first texture coordinate.
  float t = a_texcoord0.x;
  v_uv = vec4(a_texcoord0.xy, clamp(t * vs_c[21].x + vs_c[21].y, 0.0, 1.0),
              clamp(t * vs_c[21].z + vs_c[21].w, 0.0, 1.0));
#endif
#if QU_FOG == 1
  vec3 to_eye = vec3(dot(vs_c[12], p), dot(vs_c[13], p), dot(vs_c[14], p));
  v_fog = clamp(length(to_eye) * vs_c[20].x + vs_c[20].y, 0.0, 1.0);
#endif
#if QU_LIT_VOLUME
  // Below the volume's plane the volume's colour is added.
  v_volume = clamp(-dot(vs_c[24], p), 0.0, 1.0);
#endif
#elif QU_FOG_COLOUR_PATH
  vec4 p = vec4(a_position0.xyz, 1.0);
  gl_Position = qu_clip(p);
  vec3 to_eye = vec3(dot(vs_c[12], p), dot(vs_c[13], p), dot(vs_c[14], p));
  v_fog = clamp(length(to_eye) * vs_c[20].x + vs_c[20].y, 0.0, 1.0);
#elif QU_COLOUR_MAP_PATH
#if QU_VERTEX_KIND != 0
  vec4 p = qu_skin(a_position0);
#else
  vec4 p = vec4(a_position0.xyz, 1.0);
#endif
  gl_Position = qu_clip(p);
  v_uv = vec4(a_texcoord0.xy, 0.0, 0.0);
#if QU_FOG == 1
  vec3 to_eye = vec3(dot(vs_c[12], p), dot(vs_c[13], p), dot(vs_c[14], p));
  v_fog = clamp(length(to_eye) * vs_c[20].x + vs_c[20].y, 0.0, 1.0);
#endif
#else
  gl_Position = qu_clip(vec4(a_position0.xyz, 1.0));
#endif
  v_clip = gl_Position;
}
