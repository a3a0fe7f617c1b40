#version 330 core
#if PS_MODE == 16 || PS_MODE == 24
// Rings and point clouds of the placed effects.
#define FX_POINTS_VERTEX 1
#include "fx_points.glsl"
#else
#define SKY_VERTEX_STAGE 1
#include "sky.glsl"
#define ENV_DRAW_VERTEX_STAGE 1
#include "env_draw.glsl"
#define CUT_MESH_VERTEX 1
#include "cut_mesh.glsl"
#define UI_PANELS_VERTEX 1
#include "ui_panels.glsl"
// The timeline strip's lines (pair 23).
#define TIMELINE_VERTEX 1
#include "timeline.glsl"
// The picture viewer's pairs (69-71).
#define VIEWER_VERTEX 1
#include "viewer.glsl"
// Sprites, spheres and ribbons of the gameplay effects (pairs 7, 8, 21).
#define FX_EFFECTS_VERTEX 1
#include "fx_effects.glsl"
#if !defined(ENV_DRAW_OWN_MAIN) && !CUT_MESH_VS && !UI_PANELS_VS && !defined(FX_EFFECTS_OWN_MAIN) && !defined(TIMELINE_OWN_MAIN) && !defined(SKY_OWN_MAIN) && !defined(VIEWER_OWN_MAIN)
// The ProShade family's vertex shader. Constants: vs_c[0..3] the object (or
// screen) to clip matrix, rows; vs_c[4] the texture scroll (xy) and frame
// (zw) offsets; vs_c[5] (point size, time, clip plane distance, pass step);
// vs_c[6..8] the previous skin rows; vs_c[9] the instance colour.
#if PS_ANIMATED == 1
#define PROSHADE24_VERTEX
#include "proshade24.glsl"
#else
in vec4 a_position0;
in vec4 a_texcoord0;
in vec4 a_color0;
in vec3 a_normal0;
#if PS_SCREEN == 1
// Text passes: vs_c[20] and vs_c[33] (text.glsl).
uniform vec4 vs_c[34];
#else
uniform vec4 vs_c[16];
#endif
out vec4 v_uv;
out vec4 v_colour;
out vec3 v_normal;
out float v_depth;

#define TEXT_VERTEX 1
#include "text.glsl"
#if PS_SCREEN == 0
void main() {
#if PS_WORLD == 1
  vec4 p = vec4(a_position0.xyz, 1.0);
#else
  vec4 p = vec4(a_position0.xy, 0.0, 1.0);
#endif
#if PS_SKINNED == 1
  p = vec4(dot(vs_c[6], p), dot(vs_c[7], p), dot(vs_c[8], p), 1.0);
#endif
#if PS_MIRROR == 1
  p.x = -p.x;
#endif
#if PS_SHAPE == 3 || PS_SHAPE == 6
  p.xyz += a_normal0 * vs_c[5].x * float(PS_SHAPE) / 6.0;
#endif
#if PS_PASS != 0
  p.z += vs_c[5].w * float(PS_PASS);
#endif
#if PS_SCREEN == 1
  gl_Position = p;
#else
  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));
#endif
#if PS_MODE >= 23 && PS_MODE <= 24
  gl_PointSize = vs_c[5].x * (a_position0.w != 0.0 ? a_position0.w : 1.0);
#endif

#if PS_COORDS == 1
  v_uv = a_texcoord0;
#elif PS_TEXTURE == 1
  v_uv = vec4(a_texcoord0.xy, 0.0, 1.0);
#else
  v_uv = vec4(0.0);
#endif
#if PS_SCROLL == 1
  v_uv.xy += vs_c[4].xy * vs_c[5].y;
#endif
#if PS_ANIMATED == 1
  v_uv.xy += vs_c[4].zw;
#endif
#if PS_VERTEX_COLOUR != 0
  v_colour = a_color0 * vs_c[9];
#else
  v_colour = vs_c[9];
#endif
  v_normal = a_normal0;
  v_depth = gl_Position.w;
#if PS_CLIP == 1
  v_depth = dot(p, vs_c[10]);
#endif
}
#endif
#endif  // pair 24 or the rest
#endif  // the family's general main
#endif  // rings and point clouds, or the rest
