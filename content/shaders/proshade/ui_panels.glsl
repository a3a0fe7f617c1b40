// The UI panels' pairs of the ProShade family: panel bodies, their frame
// ring and top layer (plain 41, 42; decorated 43, 44, 45), the glow and drop
// shadow of boxes and pictures (30, 33), and the soft-cornered boxes of
// shapes and pulses (square 35 and 48, rounded 36 and 49). Positions are in
// NDC already. The including shader defines UI_PANELS_VERTEX in its vertex
// stage and leaves its own main out where UI_PANELS_VS or UI_PANELS_PS is
// set.
//
// Panels: vs_c[32] maps NDC to the panel's 0..1 square (plain pairs, whose
// vertices carry only a position). ps_c[16] the frame record (border size,
// vignette start and end, edge strength), ps_c[17] (its fifth float with
// the fade, glint count, glint turn, first fade), ps_c[18..23] the colour
// rows (dark, top, bottom, highlight, edge, tint x 255), ps_c[24] and
// ps_c[25].x five phases (scroll, two turns, two random drifts), ps_c[25].yzw
// (first fade, alpha, aspect), ps_c[26..28] the look's ten floats (noise
// tiling x y, band frequency, band sharpness, band and noise strength, -,
// glint width, drift weights), ps_c[29] the NDC rect, ps_c[30] (random pair,
// bounce offset, 0), ps_c[31] (half the viewport in pixels). Sampler 1: the
// look's noise. Decorated: ps_c[12..14] the colour matrix rows (w of row 2:
// 1 when the decoration is the screen behind the panel), ps_c[15] its
// colour; sampler 2 the decoration.
//
// Soft boxes: vs_c[32] maps NDC to box space (centred, in corner radii),
// ps_c[2] the colour, ps_c[15] half the box minus one radius, ps_c[16] and
// ps_c[17] the edge ramp per lane (coverage = base + distance x ramp).
//
// Box glow and shadow: texture on sampler 0 times the vertex colour.

// PS_PANEL names the program: 1 plain body, 2 plain top layer, 3 decorated
// body, 4 decorated top layer, 5 decorated ring, 6 and 7 square and rounded
// shapes, 8 and 9 square and rounded soft glow and shadow, 10 box glow, 11
// box shadow.
#define UI_PANEL_PLAIN (PS_PANEL == 1 || PS_PANEL == 2)
#define UI_PANEL_DECORATED (PS_PANEL >= 3 && PS_PANEL <= 5)
#define UI_PANEL (PS_PANEL >= 1 && PS_PANEL <= 5)
#define UI_SHAPE_MAIN (PS_PANEL == 6 || PS_PANEL == 7)
#define UI_SOFT (PS_PANEL >= 6 && PS_PANEL <= 9)
#define UI_SOFT_ROUNDED (PS_PANEL == 7 || PS_PANEL == 9)
#define UI_BOX_FX (PS_PANEL == 10 || PS_PANEL == 11)

#if defined(UI_PANELS_VERTEX)
#define UI_PANELS_VS (PS_PANEL != 0)
#define UI_PANELS_PS 0
#else
#define UI_PANELS_VS 0
#define UI_PANELS_PS (PS_PANEL != 0)
#endif

#if UI_PANELS_VS
in vec4 a_position0;
in vec4 a_texcoord0;
in vec4 a_color0;
uniform vec4 vs_c[33];
out vec4 v_uv;
out vec4 v_colour;
out vec2 v_screen;

void main() {
  vec2 p = a_position0.xy;
#if UI_BOX_FX
  gl_Position = vec4(p, a_position0.z, 1.0);
#else
  gl_Position = vec4(p, 0.0, 1.0);
#endif
#if UI_PANEL_PLAIN || UI_SOFT
  v_uv = vec4(p * vs_c[32].xy + vs_c[32].zw, 0.0, 1.0);
#else
  v_uv = vec4(a_texcoord0.xy, 0.0, 1.0);
#endif
#if UI_BOX_FX
  v_colour = a_color0;
#else
  v_colour = vec4(1.0);
#endif
  // Texture rows run from the top of the screen down.
  v_screen = vec2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
}
#endif

#if UI_PANELS_PS
in vec4 v_uv;
in vec4 v_colour;
in vec2 v_screen;
uniform vec4 ps_c[32];
uniform sampler2D ps_s0;
uniform sampler2D ps_s1;
uniform sampler2D ps_s2;
out vec4 o_color0;

#if UI_PANEL
// The body's colour (premultiplied, before the alpha) and the frame edge's
// strength at a point of the panel's square.
void ui_panel_look(vec2 uv, out vec4 body, out float edge) {
  vec2 size = vec2(ps_c[29].z - ps_c[29].x, ps_c[29].y - ps_c[29].w) * ps_c[31].xy;
  vec2 noise_uv = uv * ps_c[26].xy * size / max(size.y, 1.0) + vec2(ps_c[24].x, ps_c[24].w) +
                  ps_c[28].xy * ps_c[30].xy + vec2(ps_c[25].x, 0.0);
  float noise = texture(ps_s1, noise_uv).r;
  // A slow band of light turning across the panel.
  vec2 dir = vec2(cos(ps_c[24].y), sin(ps_c[24].y));
  float band = 0.5 + 0.5 * sin(dot(uv - 0.5, dir) * ps_c[26].z * 6.2831853 + ps_c[24].z);
  band = pow(band, ps_c[26].w * 2.0);
  body = mix(ps_c[19], ps_c[20], clamp(uv.y, 0.0, 1.0)) + ps_c[18];
  body.rgb *= 1.0 + ps_c[27].y * (noise - 0.5) * 2.0;
  body.rgb += ps_c[21].rgb * ps_c[21].a * band * ps_c[27].x * 0.25;
  body.rgb += ps_c[23].rgb / 255.0 * mix(body.a, 1.0, ps_c[23].a / 255.0) * 0.25;
  // Darker towards the corners.
  vec2 centred = (uv - 0.5) * vec2(ps_c[25].w, 1.0) * 2.0;
  body.rgb *= 1.0 - 0.3 * smoothstep(ps_c[16].y, ps_c[16].z, length(centred) / max(ps_c[25].w, 1.0));
  body.rgb *= 1.0 + 0.1 * ps_c[30].z;
  // Distance to the outer edge in pixels, against the border's width.
  vec2 d = min(uv, 1.0 - uv) * size;
  float border = max(ps_c[16].x * ps_c[31].y, 1.0);
  float line = exp(-min(d.x, d.y) / (border * 0.25)) * ps_c[16].w;
  float glint = pow(0.5 + 0.5 * sin((uv.x + uv.y) * ps_c[17].y * 3.1415927 + ps_c[24].y * ps_c[17].z),
                    max(ps_c[27].w * 100.0, 1.0));
  edge = clamp(line * ps_c[17].x + glint * line * ps_c[17].w * 0.5, 0.0, 1.0);
  body.rgb += ps_c[22].rgb * ps_c[22].a * line * 0.25;
}
#endif

void main() {
#if UI_PANEL
  vec4 body;
  float edge;
  ui_panel_look(v_uv.xy, body, edge);
  float alpha = ps_c[25].z;
#if UI_PANEL_DECORATED
  vec2 duv = ps_c[14].w > 0.5 ? v_screen : v_uv.xy;
  vec3 scene = texture(ps_s2, duv).rgb;
  scene = vec3(dot(ps_c[12].rgb, scene), dot(ps_c[13].rgb, scene), dot(ps_c[14].rgb, scene)) * ps_c[15].rgb;
#endif
  vec4 c;
#if PS_PANEL == 1
  // The body: premultiplied over what lies behind.
  c = body * alpha;
#elif PS_PANEL == 2
  // The frame's top layer: a light line along the edge.
  c = vec4(ps_c[21].rgb * ps_c[21].a + ps_c[22].rgb, 1.0) * edge * alpha;
#elif PS_PANEL == 3
  // The decorated body shows the decoration through the look.
  c = vec4(mix(body.rgb, scene, ps_c[15].a) + body.rgb * (1.0 - body.a), alpha);
#elif PS_PANEL == 4
  // The decorated top layer: the edge into alpha.
  c = vec4(ps_c[21].rgb * edge + scene * (1.0 - edge), max(edge, ps_c[15].a) * alpha);
#else
  // The decorated ring: the edge colour blended by its strength.
  c = vec4(ps_c[22].rgb + ps_c[21].rgb * edge + scene * 0.25 + body.rgb, clamp(edge + ps_c[22].a, 0.0, 1.0) * alpha);
#endif
  o_color0 = c;
#elif UI_SOFT
  vec2 q = abs(v_uv.xy) - ps_c[15].xy;
#if UI_SOFT_ROUNDED
  float dist = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0);
#else
  float dist = max(q.x, q.y);
#endif
  vec4 lanes = clamp(ps_c[17] + dist * ps_c[16], 0.0, 1.0);
  vec4 c = ps_c[2] * lanes;
#if UI_SHAPE_MAIN
  o_color0 = c;
#else
  o_color0 = vec4(c.rgb * c.a, c.a);
#endif
#else
  vec4 t = texture(ps_s0, v_uv.xy);
#if PS_PANEL == 10
  // The glow: the box colour, premultiplied already.
  o_color0 = t * v_colour;
#else
  // The drop shadow: the shadow colour through the picture's alpha.
  float a = t.a * v_colour.a;
  o_color0 = vec4(v_colour.rgb * a, a);
#endif
#endif
}
#endif
