#version 330 core
// The Resample family's pixel shader: copies, filters and flat colour over a
// source picture. Constants: ps_c[0] the colour or scale, ps_c[1] the bias,
// ps_c[2] the texel step (xy) of the filters, ps_c[3 + i] the weights of the
// filter taps; samplers: 0 the source, 1 a mask or a look-up table.
in vec4 v_uv;
uniform vec4 ps_c[24];
uniform sampler2D ps_s0;
uniform sampler2D ps_s1;
out vec4 o_color0;

vec4 source(vec2 uv) {
#if RS_SWIZZLE == 1
  return texture(ps_s0, uv).bgra;
#elif RS_SWIZZLE == 2
  return texture(ps_s0, uv).rrrr;
#elif RS_SWIZZLE == 3
  return texture(ps_s0, uv).aaaa;
#else
  return texture(ps_s0, uv);
#endif
}

void main() {
#if RS_SOURCE == 1
  vec4 c = ps_c[0];
#elif RS_SOURCE == 2
  vec4 c = source(v_uv.xy) * ps_c[0];
#elif RS_SOURCE == 3
  vec4 c = source(v_uv.xy) + source(v_uv.zw);
#else
  vec4 c = source(v_uv.xy);
#endif

  // The filter mode.
#if RS_MODE == 1
  c *= ps_c[0];
#elif RS_MODE == 2
  c = c * ps_c[0] + ps_c[1];
#elif RS_MODE == 3 || RS_MODE == 4
  c.rgb = vec3(dot(c.rgb, vec3(0.299, 0.587, 0.114)));
#elif RS_MODE == 6 || RS_MODE == 7
  vec2 step = ps_c[2].xy;
  c = 0.25 * (source(v_uv.xy - step) + source(v_uv.xy + step) + source(v_uv.xy + vec2(step.x, -step.y)) +
              source(v_uv.xy + vec2(-step.x, step.y)));
#elif RS_MODE >= 10 && RS_MODE <= 17
  vec4 sum = vec4(0.0);
  for (int i = 0; i <= RS_TAPS; ++i) {
    vec2 offset = ps_c[2].xy * float(i - RS_TAPS / 2);
#if RS_TAP_AXES == 1
    offset.y = 0.0;
#elif RS_TAP_AXES == 2
    offset.x = 0.0;
#endif
    sum += source(v_uv.xy + offset) * ps_c[3 + i % 21].x;
  }
  c = sum;
#elif RS_MODE == 18
  c = vec4(texture(ps_s0, v_uv.xy).r, texture(ps_s1, v_uv.xy).g, 0.0, 1.0);
#endif

#if RS_DEPTH != 0
  c.a = texture(ps_s1, v_uv.xy).r * float(RS_DEPTH);
#endif
#if RS_GAMMA == 1
  c.rgb = sqrt(max(c.rgb, vec3(0.0)));
#endif
#if RS_TINT == 1
  c.rgb *= ps_c[1].rgb;
#endif
#if RS_SATURATE == 1
  c = clamp(c, 0.0, 1.0);
#endif
#if RS_LUT != 0
  c.rgb = texture(ps_s1, vec2(c.r, (c.g + float(RS_LUT - 1)) / 3.0)).rgb;
#endif
#if RS_MASK == 1
  c *= texture(ps_s1, v_uv.zw).a;
#endif
#if RS_DISTORT != 0
  c = source(v_uv.xy + (texture(ps_s1, v_uv.xy).rg - 0.5) * ps_c[1].zw * float(RS_DISTORT));
#endif
#if RS_OUTPUT == 1
  c.a = 1.0;
#elif RS_OUTPUT == 2
  c.rgb *= c.a;
#elif RS_OUTPUT == 3
  c = vec4(c.a);
#endif
#if RS_ALPHA_ONE == 1
  c.a = 1.0;
#endif
#if RS_DITHER == 1
  c.rgb += (fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233))) * 43758.5453) - 0.5) / 255.0;
#endif
#if RS_CLIP == 1
  if (c.a <= 0.0) discard;
#endif
  o_color0 = c;
}
