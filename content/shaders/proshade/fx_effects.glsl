// ProShade pairs of the gameplay effects. Each reads only what its draw
// routine sets: vs_c[0..3] the object (or world) to clip matrix, and
// sampler 0 the texture the command's words name.
//
// Pair 7, sprites and streaks (vertex format 16: position, texture
// coordinates, colour): the texture times the vertex colour.
// Pair 8, lane spheres and planet shells (vertex format 11: normalised
// position, colour): the vertex colour, which carries the rim's fade.
// Pair 21, ribbons, spiral arcs and beams (vertex format 15: position,
// texture coordinates, colour): the texture times the vertex colour.
// proshade.vert includes it with FX_EFFECTS_VERTEX defined, proshade.frag
// without; FX_EFFECTS_OWN_MAIN tells them the pair's main is here.
// The pixel stage is given only the key's pixel fields; those single out
// the three pairs among the family's keys all the same.
#ifdef FX_EFFECTS_VERTEX
#define FX_EFFECTS_VS_PLAIN (PS_SCROLL == 0 && PS_CLIP == 0 && PS_SKINNED == 0 && PS_MIRROR == 0)
#define FX_EFFECTS_IN_WORLD (PS_WORLD == 1)
#define FX_EFFECTS_ON_PLANE (PS_WORLD == 0)
#else
#define FX_EFFECTS_VS_PLAIN 1
#define FX_EFFECTS_IN_WORLD 1
#define FX_EFFECTS_ON_PLANE 1
#endif
#define FX_EFFECTS_PLAIN (FX_EFFECTS_VS_PLAIN && PS_SHAPE == 0 && PS_FOG == 0 && PS_ANIMATED == 0 && PS_ALPHA_SOURCE == 0 && PS_SCREEN == 0 && PS_DEPTH_FADE == 0 && PS_TINT == 0 && PS_DESATURATE == 0 && PS_OUTLINE == 0 && PS_GLYPH == 0 && PS_PASS == 0 && PS_SHADOW == 0 && PS_GLOW == 0 && PS_GRADIENT == 0)
#define FX_EFFECTS_SPRITES (FX_EFFECTS_PLAIN && FX_EFFECTS_IN_WORLD && PS_BLEND == 0 && PS_TEXTURE == 1 && PS_MODE == 0 && PS_VERTEX_COLOUR == 1 && PS_COORDS == 1)
#define FX_EFFECTS_SPHERES (FX_EFFECTS_PLAIN && FX_EFFECTS_IN_WORLD && PS_BLEND == 0 && PS_TEXTURE == 0 && PS_MODE == 0 && PS_VERTEX_COLOUR == 1 && PS_COORDS == 0)
#define FX_EFFECTS_RIBBONS (FX_EFFECTS_PLAIN && FX_EFFECTS_ON_PLANE && PS_BLEND == 0 && PS_TEXTURE == 1 && PS_MODE == 4 && PS_VERTEX_COLOUR == 0 && PS_COORDS == 0)

#if FX_EFFECTS_SPRITES || FX_EFFECTS_SPHERES || FX_EFFECTS_RIBBONS
#define FX_EFFECTS_OWN_MAIN 1
#ifdef FX_EFFECTS_VERTEX
in vec4 a_position0;
in vec4 a_color0;
#if !FX_EFFECTS_SPHERES
in vec2 a_texcoord0;
#endif
uniform vec4 vs_c[4];
out vec2 v_fx_uv;
out vec4 v_fx_colour;
void main() {
  vec4 p = vec4(a_position0.xyz, 1.0);
  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));
#if FX_EFFECTS_SPHERES
  v_fx_uv = vec2(0.0);
#else
  v_fx_uv = a_texcoord0;
#endif
  v_fx_colour = a_color0;
}
#else
in vec2 v_fx_uv;
in vec4 v_fx_colour;
#if !FX_EFFECTS_SPHERES
uniform sampler2D ps_s0;
#endif
out vec4 o_color0;
void main() {
#if FX_EFFECTS_SPHERES
  o_color0 = v_fx_colour;
#else
  o_color0 = texture(ps_s0, v_fx_uv) * v_fx_colour;
#endif
}
#endif
#endif
