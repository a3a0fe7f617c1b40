// Pair 24 of the ProShade family: posed models with an animated effect
// texture, drawn by the ProShade material. The vertex stage maps the
// object's (x, y) onto the effect rectangle in units of the corner size D;
// the pixel stage draws a rounded panel whose colour bands wave with time
// and whose two scrolling lookups of the motion texture move over it. A
// lit part (ps_c[31].w above 0) takes its vertex colours, shaded by a key
// light over the viewer's shoulder in the light's colour: the interface's
// designed models.
#ifdef PROSHADE24_VERTEX
// vs_c[0..3] the object to clip matrix (decode folded in), vs_c[30] the
// camera in object space, vs_c[33] the rectangle map (scale xy, offset zw).
in vec4 a_position0;
in vec3 a_normal0;
in vec4 a_color0;
uniform vec4 vs_c[34];
out vec2 v_rect;
out vec3 v_view;
out vec3 v_normal;
out vec4 v_colour;

void main() {
  vec4 p = vec4(a_position0.xyz, 1.0);
  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));
  v_rect = p.xy * vs_c[33].xy + vs_c[33].zw;
  v_view = vs_c[30].xyz - p.xyz;
  v_normal = a_normal0;
  v_colour = a_color0;
}
#else
// ps_c[2] the instance colour; ps_c[19] the inner half extents (D units);
// ps_c[20] (2D / F, pi D k0, phase); ps_c[21..22] and ps_c[23..24] two
// colour ranges (half span, start), ps_c[25..26] the glow range (span,
// start); ps_c[27..28] the two texture lookups (scale xy, offset zw);
// ps_c[29..30] the size block's edge and glow shaping; ps_c[31] the part's
// light (rgb) and how far it lights the vertex colours (w, 0: flat);
// sampler 1 the motion texture.
in vec2 v_rect;
in vec3 v_view;
in vec3 v_normal;
in vec4 v_colour;
uniform vec4 ps_c[32];
uniform sampler2D ps_s1;
out vec4 o_color0;

void main() {
  // Distance to a box with corners rounded by one D (negative inside).
  vec2 q = abs(v_rect) - ps_c[19].xy;
  float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - 1.0;
  vec2 n = v_rect * ps_c[20].xy;
  float wave = sin(n.x * ps_c[20].z + ps_c[20].w);
  vec4 body = ps_c[22] + ps_c[21] * (1.0 + wave);
  vec4 edge = ps_c[24] + ps_c[23] * (1.0 + sin(n.y * ps_c[20].z + ps_c[20].w));
  float rim = clamp((d + ps_c[29].x) * ps_c[29].y, 0.0, 1.0);
  vec4 c = mix(body, edge, rim);
  float a = texture(ps_s1, v_rect * ps_c[27].xy + ps_c[27].zw).r;
  float b = texture(ps_s1, v_rect * ps_c[28].xy + ps_c[28].zw).g;
  c.rgb *= 1.0 + ps_c[29].z * (a * b - 0.25);
  // Facing the camera: the glow fades towards the edge-on view.
  float facing = abs(dot(normalize(v_normal + vec3(0.0, 0.0, 1e-6)), normalize(v_view + vec3(0.0, 0.0, 1e-6))));
  float glow = clamp(-d * ps_c[30].x + ps_c[30].y, 0.0, 1.0) * mix(ps_c[29].w, 1.0, facing);
  c += (ps_c[26] + ps_c[25] * glow) * ps_c[30].z;
  c.a *= clamp(-d * ps_c[30].w, 0.0, 1.0);
  if (ps_c[31].w > 0.0) {
    // Object space: the key comes from the viewer, raised a little so
    // that tops and fronts part; a soft fill keeps the far sides readable.
    vec3 n = normalize(v_normal + vec3(0.0, 0.0, 1e-6));
    vec3 e = normalize(v_view + vec3(0.0, 0.0, 1e-6));
    vec3 l = normalize(e + vec3(0.0, 0.6, 0.0));
    float key = max(dot(n, l), 0.0);
    float shine = pow(max(dot(n, normalize(l + e)), 0.0), 24.0);
    vec3 lit = v_colour.rgb * ps_c[31].rgb * (0.35 + 0.8 * key) + ps_c[31].rgb * (0.2 * shine);
    c.rgb = mix(c.rgb, c.rgb * lit, ps_c[31].w);
  }
  o_color0 = c * ps_c[2];
}
#endif
