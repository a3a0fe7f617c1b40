#version 330 core
// The Planet family's pixel shader. Constants: ps_c[0] the body colour,
// ps_c[1] the atmosphere colour, ps_c[2] the light direction (xyz), ps_c[3]
// (cloud drift, night strength, haze, star brightness); samplers: 0 the
// surface, 1 the clouds, 2 the night side.
in vec4 v_colour;
in vec4 v_glow;
in vec3 v_normal;
uniform vec4 ps_c[8];
uniform sampler2D ps_s0;
uniform sampler2D ps_s1;
uniform sampler2D ps_s2;
out vec4 o_color0;

void main() {
  vec3 n = normalize(v_normal);
  vec2 uv = vec2(atan(n.z, n.x) / 6.2831853 + 0.5, n.y * 0.5 + 0.5);
  vec4 c = ps_c[0] * v_colour;
#if PL_SURFACE == 1
  c *= texture(ps_s0, uv);
#endif
#if PL_CLOUDS != 0
  float cloud = texture(ps_s1, uv + vec2(ps_c[3].x * float(PL_CLOUDS), 0.0)).r;
  c.rgb = mix(c.rgb, vec3(1.0), cloud * 0.5);
#endif
  float light = max(dot(n, ps_c[2].xyz), 0.0);
#if PL_LIT == 1
  c.rgb *= light;
#endif
#if PL_NIGHT == 1
  c.rgb += texture(ps_s2, uv).rgb * (1.0 - light) * ps_c[3].y;
#endif
#if PL_HAZE == 1
  c.rgb = mix(c.rgb, ps_c[1].rgb, (1.0 - abs(n.z)) * ps_c[3].z);
#endif
#if PL_STARS == 1
  c.rgb += vec3(step(0.998, fract(sin(dot(uv, vec2(91.7, 37.3))) * 4375.85))) * ps_c[3].w;
#endif
#if PL_SHELL == 1
  c = vec4(v_glow.rgb * ps_c[1].rgb, v_glow.a * (1.0 - abs(n.z)));
#endif
#if PL_BLEND == 1
  c.rgb *= c.a;
#elif PL_BLEND == 2
  c.a = dot(c.rgb, vec3(0.333));
#endif
  o_color0 = c;
}
