#version 330 core
// The LedShade family's pixel shader. Halos (the plain pairs) draw the
// pass texture over the sprite; glows (LS_MASK) fall off faster; tinted
// pairs turn the colour by ps_c[0..2]. Orbs (LS_GLOW) are glass spheres that
// reflect the pattern map (sampler 0, ps_c[6] its scale and offset) and
// refract the picture behind them (sampler 1, projected by ps_c[7..9],
// ps_c[10] the refraction terms). Balls (LS_FADE) are lit by an ambient
// colour (ps_c[11]) and two point lights (ps_c[12..17]). ps_c[3..4] turn
// the unit box back into camera space; ps_c[5] the sphere radius.
in vec4 v_colour;
in vec3 v_unit;
uniform vec4 ps_c[20];
uniform sampler2D ps_s0;
uniform sampler2D ps_s1;
out vec4 o_color0;

vec3 led_colour_matrix(vec3 c) {
  return vec3(dot(ps_c[0].xyz, c), dot(ps_c[1].xyz, c), dot(ps_c[2].xyz, c));
}

void main() {
  vec2 q = gl_PointCoord * 2.0 - 1.0;
#if LS_GLOW == 1 || LS_FADE == 1
  float r2 = dot(q, q);
  if (r2 > 1.0) discard;
  vec3 n = vec3(q.x, -q.y, sqrt(1.0 - r2));
  vec3 cam = v_unit * ps_c[3].xyz + ps_c[4].xyz;
  vec3 surface = cam + n * ps_c[5].x;
#endif
#if LS_GLOW == 1
  // A clear glass bead: an unlit LED lets most of what lies behind it
  // through (a little of the picture copy, bent as by a ball lens and
  // weighted by the transmission ps_c[10].z, over what is drawn already),
  // the pattern map gleams at its rim; a lit LED glows from within and
  // covers what is behind it by its own brightness.
  float rim = (1.0 - n.z) * (1.0 - n.z);
  vec3 reflected = texture(ps_s0, n.xy * 0.5 * ps_c[6].xy + ps_c[6].zw).rgb;
  vec3 bent = cam - vec3(n.xy, 0.0) * ps_c[5].x * (ps_c[10].x - ps_c[10].z);
  vec4 b = vec4(bent, 1.0);
  vec3 clip = vec3(dot(ps_c[7], b), dot(ps_c[8], b), dot(ps_c[9], b));
  // The copy's rows run top down, as the device's textures do.
  vec2 screen = clip.xy / max(abs(clip.z), 0.0001) * vec2(0.5, -0.5) + 0.5;
  vec3 refracted = texture(ps_s1, screen).rgb * clamp(ps_c[10].z, 0.0, 1.0);
  vec3 light = v_colour.rgb * (0.5 + 0.5 * n.z);
  float lit = max(max(v_colour.r, v_colour.g), v_colour.b);
  float glass = 0.15 + 0.45 * rim;
  vec3 c = led_colour_matrix(light + reflected * rim * 0.5);
  o_color0 = vec4(mix(refracted, c, lit) + reflected * rim * 0.25, v_colour.a * max(lit, glass));
#elif LS_FADE == 1
  vec3 light = ps_c[11].rgb;
  for (int i = 0; i < 2; ++i) {
    vec3 to = ps_c[12 + i].xyz - surface;
    float d = length(to);
    float k = i == 0 ? 1.0 / max(ps_c[16].x + ps_c[17].x * d + ps_c[16].y * d * d, 0.0001)
                     : 1.0 / max(ps_c[16].z + ps_c[17].y * d + ps_c[16].w * d * d, 0.0001);
    light += ps_c[14 + i].rgb * max(dot(n, to / max(d, 0.0001)), 0.0) * min(k, 1.0);
  }
  o_color0 = vec4(v_colour.rgb * light, v_colour.a);
#else
  vec4 t = texture(ps_s0, gl_PointCoord);
#if LS_MASK == 1
  t.a *= t.a;
#endif
  vec4 c = t * v_colour;
#if LS_TINT == 1
  c.rgb = led_colour_matrix(c.rgb);
#endif
  o_color0 = c;
#endif
}
