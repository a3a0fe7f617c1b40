#version 330 core
// The BuildingShade family's pixel shader. Every pair: ps_c[10] A (haze
// colour, strength in w), ps_c[11] D (highlight colour, power in w),
// ps_c[12] the fog colour, ps_c[14] H (highlight axis). Textured and near:
// the instance texture on sampler 0, ps_c[19] the combined backdrop colour
// (times the far share Z near). Near: backdrop A on sampler 2, ps_c[16]
// (base share, near share, mip bias, spread), ps_c[17] colour 1 x V; the
// blended pair also backdrop B on sampler 3 and ps_c[18] colour 2 x V.
// Slots by their flag words: far (detail 2), middle (detail 1), near
// (detail 0) with one or two backdrop layers.
#define BS_MIDDLE (BS_DETAIL == 1)
#define BS_NEAR (BS_DETAIL == 0)
in vec4 v_uv;
in vec4 v_colour;
in vec3 v_normal;
in vec3 v_eye;
in float v_fog;
uniform vec4 ps_c[20];
#if BS_TEXTURED == 1
uniform sampler2D ps_s0;
#endif
#if BS_NEAR
uniform sampler2D ps_s2;
#endif
#if BS_LAYERS == 2
uniform sampler2D ps_s3;
#endif
out vec4 o_color0;

void main() {
  vec3 n = normalize(v_normal);
  vec3 c = v_colour.rgb * (0.75 + 0.25 * v_uv.w);
  // Windows: a band of the height.
  c *= 0.85 + 0.15 * step(0.5, fract(v_uv.z));
  float highlight = pow(max(dot(n, ps_c[14].xyz), 0.0), max(ps_c[11].w, 1.0));
  c += ps_c[11].rgb * highlight * 0.25;
#if BS_TEXTURED == 1
  c *= texture(ps_s0, v_uv.xy).rgb;
#endif
#if BS_MIDDLE
  c *= ps_c[19].rgb;
#endif
#if BS_NEAR
  // The backdrop seen in the facade: the eye's reflection picks the texel.
  vec3 r = reflect(-normalize(v_eye), n);
  vec2 ruv = r.xz * 0.5 + 0.5;
  float share = clamp(ps_c[16].x + ps_c[16].y * (1.0 - abs(r.y)), 0.0, 1.0);
  vec3 backdrop = texture(ps_s2, ruv, ps_c[16].z).rgb * ps_c[17].rgb;
#if BS_LAYERS == 2
  backdrop += texture(ps_s3, ruv + vec2(ps_c[16].w, 0.0), ps_c[16].z).rgb * ps_c[18].rgb;
#endif
  c = c * ps_c[19].rgb + backdrop * share;
#endif
  c = mix(c, ps_c[10].rgb, (1.0 - v_colour.a) * ps_c[10].w);
  c = mix(ps_c[12].rgb, c, v_fog);
  o_color0 = vec4(c, 1.0);
}
