// Pair 23, the timeline strip's lines (vertex format 15: position, texture
// coordinates across and along the line, colour): vs_c[0..3] the view's
// view-projection, the playfield's placement already in it. Each line is
// the vertex colour, brightest on its centre and fading to its edges (u runs
// 0 to 1 across it); ps_c[5].rgb scales it. The strip's colours carry no
// alpha: the additive blend of its state word adds the colour alone.
// proshade.vert includes it with TIMELINE_VERTEX defined, proshade.frag
// without; TIMELINE_OWN_MAIN tells them the pair's main is here. Mode 12 is
// this pair's alone among the family's keys.
#if PS_MODE == 12 && PS_TEXTURE == 0 && PS_VERTEX_COLOUR == 0
#define TIMELINE_OWN_MAIN 1
#ifdef TIMELINE_VERTEX
in vec4 a_position0;
in vec2 a_texcoord0;
in vec4 a_color0;
uniform vec4 vs_c[4];
out vec2 v_line_uv;
out vec4 v_line_colour;
void main() {
  vec4 p = vec4(a_position0.xyz, 1.0);
  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));
  v_line_uv = a_texcoord0;
  v_line_colour = a_color0;
}
#else
in vec2 v_line_uv;
in vec4 v_line_colour;
uniform vec4 ps_c[6];
out vec4 o_color0;
void main() {
  float across = 1.0 - abs(2.0 * v_line_uv.x - 1.0);
  o_color0 = vec4(v_line_colour.rgb * across * ps_c[5].rgb * 8.0, 0.0);
}
#endif
#endif
