#version 330 core
// The VSPar family's pixel shader. Constants: ps_c[0] the fog colour,
// ps_c[1] the hue rotation (cosine, sine) and saturation, ps_c[2] the colour
// exponent, ps_c[3] the soft-edge range; sampler 0 the particle texture.
in vec2 v_uv;
in vec4 v_colour;
in float v_fog;
uniform vec4 ps_c[8];
uniform sampler2D ps_s0;
out vec4 o_color0;

void main() {
  vec4 t = texture(ps_s0, v_uv);
#if VP_ALPHA_FROM_LUMINANCE == 1
  t.a = dot(t.rgb, vec3(0.299, 0.587, 0.114));
#endif
#if VP_HUE != 0
  // Hue turned about the grey axis, then saturation.
  const vec3 k = vec3(0.57735);
  vec3 turned = t.rgb * ps_c[1].x + cross(k, t.rgb) * ps_c[1].y + k * dot(k, t.rgb) * (1.0 - ps_c[1].x);
  float grey = dot(turned, vec3(0.299, 0.587, 0.114));
  t.rgb = mix(vec3(grey), turned, ps_c[1].z);
#endif
  vec4 c = t * v_colour;
#if VP_COLOUR == 3
  c.rgb *= c.a;
#endif
#if VP_GAMMA == 1
  c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(ps_c[2].x));
#endif
#if VP_SOFT == 1
  c.a *= clamp(1.0 - length(v_uv * 2.0 - 1.0) * ps_c[3].x, 0.0, 1.0);
#endif
#if VP_FOG == 1
  c.rgb = mix(c.rgb, ps_c[0].rgb, v_fog);
#endif
#if VP_BLEND == 1
  c.rgb *= c.a;
#elif VP_BLEND == 2
  c.a = 1.0;
#elif VP_BLEND == 3
  c = vec4(c.rgb * c.a, 0.0);
#endif
  o_color0 = c;
}
