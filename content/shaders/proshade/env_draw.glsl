// The environments' point sprites and glint crosses.
//
// Environment points (vertex format 22: position and size in a_position0,
// colour): vs_c[0..3] the object to clip matrix, vs_c[32].z the point-size
// scale, so that a point's size in pixels is scale x size / depth; the
// sprite samples its pass's texture on sampler 0 across the point.
//
// Glint crosses (vertex format 16): the family's world, textured,
// vertex-colour vertex path; the pixel stage takes the cross texture's
// alpha ramp times the vertex colour, premultiplied for the additive blend.
#if PS_MODE == 23 && PS_TEXTURE == 1
#define ENV_DRAW_OWN_MAIN 1
#ifdef ENV_DRAW_VERTEX_STAGE
in vec4 a_position0;
in vec4 a_color0;
uniform vec4 vs_c[33];
out vec4 v_colour;
void main() {
  vec4 p = vec4(a_position0.xyz, 1.0);
  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));
  gl_PointSize = vs_c[32].z * a_position0.w / max(gl_Position.w, 1e-4);
  v_colour = a_color0;
}
#else
in vec4 v_colour;
uniform sampler2D ps_s0;
out vec4 o_color0;
void main() {
  o_color0 = texture(ps_s0, gl_PointCoord) * v_colour;
}
#endif
#elif PS_BLEND == 1 && PS_TEXTURE == 1 && PS_VERTEX_COLOUR == 1 && PS_MODE == 0 && PS_SHAPE == 0
#if PS_COORDS == 0 && PS_PASS == 0 && PS_GLYPH == 0 && PS_OUTLINE == 0 && PS_GLOW == 0 && PS_GRADIENT == 0
#define ENV_DRAW_OWN_MAIN 1
in vec4 v_uv;
in vec4 v_colour;
uniform sampler2D ps_s0;
out vec4 o_color0;
void main() {
  vec4 c = texture(ps_s0, v_uv.xy) * v_colour;
  o_color0 = vec4(c.rgb * c.a, c.a);
}
#endif
#endif
