// ProShade pairs of the placed effects: point clouds (mode 24, pairs 55
// and 56, vertex format 22) and rings (mode 16, pair 27, vertex format 2).
// proshade.vert includes it with FX_POINTS_VERTEX defined, proshade.frag
// without.
//
// Point clouds. Vertex: position0 = world place and size, color0 = the
// point's colour bytes; vs_c[0..3] world to clip, vs_c[32] = (extent,
// extent through the depth scale, point-size scale, -). Pixel: the sprite
// on sampler 0 (pair 55) or a soft disc (pair 56); a point nearer than its
// extent fades out instead of filling the view.
//
// Rings. Vertex: position0 = the disc's direction (x, y in -1..1); vs_c[0..3]
// part to clip, vs_c[33].x the ring's phase. Pixel: ps_c[17] = (inner
// edge, outer edge, band sharpness, rings across the disc), ps_c[18] =
// (radius, -radius) of the texture's mapping, ps_c[19] the tint; sampler 0
// the ring texture, sampler 2 a pattern read along the radius.
#ifdef FX_POINTS_VERTEX
in vec4 a_position0;
in vec4 a_color0;
uniform vec4 vs_c[34];
out vec4 v_colour;
out vec3 v_disc;  // points: extent fade (x); rings: direction (xy) and phase (z)

void main() {
#if PS_MODE == 24
  vec4 p = vec4(a_position0.xyz, 1.0);
  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));
  float w = max(gl_Position.w, 1e-6);
  gl_PointSize = a_position0.w * vs_c[32].z / w;
  float extent = abs(vs_c[32].x);
  v_disc = vec3(extent > 0.0 ? clamp(w / extent - 1.0, 0.0, 1.0) : 1.0, 0.0, 0.0);
  v_colour = a_color0;
#else
  vec4 p = vec4(a_position0.xy, 0.0, 1.0);
  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));
  v_disc = vec3(a_position0.xy, vs_c[33].x);
  v_colour = vec4(1.0);
#endif
}
#else
in vec4 v_colour;
in vec3 v_disc;
uniform vec4 ps_c[20];
uniform sampler2D ps_s0;
uniform sampler2D ps_s2;
out vec4 o_color0;

void main() {
#if PS_MODE == 24
#if PS_TEXTURE == 1
  vec4 c = v_colour * texture(ps_s0, gl_PointCoord);
#else
  vec2 q = gl_PointCoord * 2.0 - 1.0;
  vec4 c = v_colour * vec4(1.0, 1.0, 1.0, clamp(1.0 - dot(q, q), 0.0, 1.0));
#endif
  c.a *= v_disc.x;
  o_color0 = c;
#else
  float r = length(v_disc.xy);
  // Bands travelling outward with the phase, sharpened by the exponent.
  float wave = fract(r * ps_c[17].w - v_disc.z);
  float band = pow(max(sin(3.14159265 * wave), 0.0), ps_c[17].z);
  band *= smoothstep(0.0, ps_c[17].x, r) * (1.0 - smoothstep(ps_c[17].y, 1.0, r));
  vec4 t = texture(ps_s0, v_disc.xy * ps_c[18].xy * 0.5 + 0.5);
  vec4 pattern = texture(ps_s2, vec2(r, v_disc.z));
  o_color0 = vec4(ps_c[19].rgb * t.rgb * pattern.rgb * band, t.a * band);
#endif
}
#endif
