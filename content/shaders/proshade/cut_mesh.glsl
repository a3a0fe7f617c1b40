// The projected-picture sky's pairs of the ProShade family: pair 14 draws
// the background sphere (12-byte positions) and pairs 15-20 the picture
// panels (positions and picture coordinates), one pair per pass: pass % 3 is
// the picture's category (0 plain, 1 and 2 keyed by luminance) and passes
// 3-5 scroll a distortion texture over the picture. The including shader
// defines CUT_MESH_VERTEX or CUT_MESH_PIXEL for its stage and leaves its own
// main out where CUT_MESH_VS or CUT_MESH_PS is set.
//
// The background and panel pass 0 share their vertex shaders with other
// pairs of the same vertex fields (the family's own), which bring the
// picture coordinates in v_uv; passes 1-5 have their own, without the
// family's per-pass depth step.
//
// The background's pass field is 6: its own vertex shader passes the
// sphere's direction on, for the set's background cube. Passes 1-5 pass it
// on too, so that a keyed picture melts into the cube behind it.
//
// Constants: vs_c[0..3] object to clip rows; ps_c[12..14] the panel's colour
// matrix rows, ps_c[17] (tile u, tile v, scroll u, scroll v), ps_c[18] (d,
// -d, 0, 1), ps_c[19] the tint (the background's colour), ps_c[20] the
// luminance key (weights x k, high value x k), ps_c[21].x 1 when the cube is
// bound (else the sky is the flat tint). Samplers: 0 the picture, 1 the
// background cube, 2 the distortion texture.

#if defined(CUT_MESH_VERTEX)
#define CUT_MESH_VS (PS_WORLD == 1 && PS_PASS != 0 && (PS_TEXTURE == 1 || PS_PASS == 6) && PS_SCREEN == 0 && PS_MODE == 0 && PS_SHAPE == 0 && PS_COORDS == 0 && PS_VERTEX_COLOUR == 0 && PS_SKINNED == 0 && PS_MIRROR == 0 && PS_CLIP == 0 && PS_ANIMATED == 0 && PS_SCROLL == 0)
#define CUT_MESH_PS 0
#else
#define CUT_MESH_VS 0
#define CUT_MESH_PS_PLAIN (PS_MODE == 0 && PS_SHAPE == 0 && PS_BLEND == 0 && PS_FOG == 0 && PS_TINT == 0 && PS_COORDS == 0 && PS_VERTEX_COLOUR == 0 && PS_GLYPH == 0 && PS_OUTLINE == 0 && PS_GLOW == 0 && PS_GRADIENT == 0 && PS_SHADOW == 0 && PS_DESATURATE == 0)
#define CUT_MESH_BACKGROUND (CUT_MESH_PS_PLAIN && PS_TEXTURE == 0 && PS_DEPTH_FADE == 1 && PS_ALPHA_SOURCE == 0)
#define CUT_MESH_PANEL (CUT_MESH_PS_PLAIN && PS_TEXTURE == 1 && PS_DEPTH_FADE == 0 && PS_ALPHA_SOURCE == 2)
#define CUT_MESH_PS (CUT_MESH_BACKGROUND || CUT_MESH_PANEL)
#endif

#if CUT_MESH_VS
in vec4 a_position0;
#if PS_TEXTURE == 1
in vec4 a_texcoord0;
#endif
uniform vec4 vs_c[16];
out vec4 v_uv;
out vec3 v_sky_dir;

void main() {
  vec4 p = vec4(a_position0.xyz, 1.0);
  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));
#if PS_TEXTURE == 1
  v_uv = vec4(a_texcoord0.xy, 0.0, 1.0);
#else
  v_uv = vec4(0.0);
#endif
  v_sky_dir = a_position0.xyz;
}
#endif

#if CUT_MESH_PS
in vec4 v_uv;
#if PS_PASS != 0
in vec3 v_sky_dir;
#endif
uniform vec4 ps_c[22];
uniform sampler2D ps_s0;
uniform samplerCube ps_s1;
uniform sampler2D ps_s2;
out vec4 o_color0;

#if PS_PASS != 0
vec4 cut_sky(vec3 dir) { return ps_c[21].x > 0.5 ? texture(ps_s1, dir) : vec4(1.0); }
#endif

#if CUT_MESH_BACKGROUND
#if PS_PASS == 6
void main() { o_color0 = ps_c[19] * cut_sky(v_sky_dir); }
#else
void main() { o_color0 = ps_c[19]; }
#endif
#else
void main() {
  vec2 uv = v_uv.xy;
#if PS_PASS >= 3
  // The distortion texture scrolls over the picture and pushes its
  // coordinates by up to d, less toward the panel's edge, so that the
  // picture's clear border stays at the edge.
  vec2 wobble = texture(ps_s2, uv * ps_c[17].xy + ps_c[17].zw).rg - 0.5;
  vec2 inside = min(uv, 1.0 - uv);
  uv += wobble * ps_c[18].xy * clamp(min(inside.x, inside.y) / 0.2, 0.0, 1.0);
#endif
  vec4 t = texture(ps_s0, uv);
  vec3 c = vec3(dot(ps_c[12].rgb, t.rgb), dot(ps_c[13].rgb, t.rgb), dot(ps_c[14].rgb, t.rgb));
#if PS_PASS == 1 || PS_PASS == 2 || PS_PASS == 4 || PS_PASS == 5
  // Dark parts of a keyed picture, and its clear border, melt into the sky
  // behind it.
  float key = clamp(dot(t.rgb, ps_c[20].rgb) - ps_c[20].w + 1.0, 0.0, 1.0) * t.a;
  c = mix(ps_c[19].rgb * cut_sky(v_sky_dir).rgb, c, key);
#elif PS_PASS == 0
  // A plain picture's clear parts show the dark of deep space: its colour
  // channels carry no meaning where it is clear.
  c *= t.a;
#else
  c = mix(ps_c[19].rgb * cut_sky(v_sky_dir).rgb, c, t.a);
#endif
  o_color0 = vec4(c, 1.0);
}
#endif
#endif
