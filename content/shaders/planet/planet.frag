#version 330 core
#if PL_CAP == 1
#include "planet_cap.glsl"
#else
// The Planet family's pixel shader.
//   Lens body (PL_GEOMETRY 1): the surface on sampler 0 times ps_c[17].
//   Atmosphere shell (PL_SHELL): ps_c[17] = -(sun direction), ps_c[18] =
//     (g^2, 1 + g^2, -2g, Mie share), ps_c[19] (exposure, ...): the
//     Rayleigh and Mie phases over the shell's colours.
//   Surface with clouds (PL_HAZE): ps_c[17] = (body colour x intensity / 4,
//     alpha / 3), ps_c[18] and ps_c[19] the rows of the cloud animation;
//     surface on sampler 0, clouds on sampler 1.
//   Glow (PL_STARS): ps_c[17..22] the glow block: inner and outer colours,
//     (inner radius, outer radius, -, -) and the direction scaled by the
//     body's radius.
in vec4 v_colour;
in vec4 v_glow;
in vec3 v_normal;
in vec4 v_uv;
uniform vec4 ps_c[24];
uniform sampler2D ps_s0;
uniform sampler2D ps_s1;
out vec4 o_color0;

void main() {
  vec3 n = normalize(v_normal);
  vec4 c = v_colour;
#if PL_SHELL == 1
  float cosine = dot(n, ps_c[17].xyz);
  float rayleigh = 0.75 * (1.0 + cosine * cosine);
  float mie = ps_c[18].w / pow(max(ps_c[18].y + ps_c[18].z * cosine, 1e-4), 1.5);
  c = vec4(c.rgb * rayleigh + v_glow.rgb * mie, v_glow.a);
  c.rgb = 1.0 - exp(-c.rgb * max(ps_c[19].x, 1.0));
#elif PL_HAZE == 1
  vec4 surface = texture(ps_s0, v_uv.xy);
  vec2 cloud_uv = vec2(dot(ps_c[18].xyz, vec3(v_uv.zw, 1.0)), dot(ps_c[19].xyz, vec3(v_uv.zw, 1.0)));
  float cloud = texture(ps_s1, cloud_uv).r;
  c.rgb = mix(surface.rgb * ps_c[17].rgb * 4.0, vec3(1.0), cloud * 0.6) * v_colour.rgb;
  c.a = min(ps_c[17].a * 3.0, 1.0);
#elif PL_STARS == 1
  // Bright at the limb, where the body's glow shows past its edge; the
  // axis from the block (ps_c[20], the axis x the radius).
  float rim = 1.0 - abs(dot(n, normalize(ps_c[20].xyz + vec3(0.0, 0.0, 1e-6))));
  float inner = clamp(ps_c[19].x, 0.0, 1.0), outer = max(ps_c[19].y, inner + 1e-4);
  float k = smoothstep(inner, outer, rim);
  c = vec4(mix(ps_c[17].rgb, ps_c[18].rgb, k), (1.0 - k) * ps_c[17].a + k * ps_c[18].a);
#else
  c = texture(ps_s0, v_uv.xy) * ps_c[17];
#endif
#if PL_BLEND == 1
  c.rgb *= c.a;
#elif PL_BLEND == 2
  c.a = dot(c.rgb, vec3(0.333));
#endif
  o_color0 = c;
}
#endif
