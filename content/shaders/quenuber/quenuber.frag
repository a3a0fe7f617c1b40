#version 330 core
// The QuenUber family's pixel shader. Depth: the linear depth (depth
// pairs), ps_c[0] the shadow pass's depth scale and bias (shadow-parameter
// pairs), or the window depth and, on the second target, the motion since
// the previous frame with the depth alpha (mask pair). Lit mesh: ps_c[20]
// the light colour (kind 1), ps_c[20..22] the light's three ramp colours
// (kind 2), or the faded texture on sampler 0 plus ps_c[20] (faded);
// ps_c[11] the fog volume's colour, ps_c[23] the fog colour. Colour map:
// sampler 0, ps_c[20] the uniform colour, ps_c[23] the fog colour.
// Lit: the registers and samplers of registers.glsl that
// quenuber_lit_ps.glsl reads; depth-normal: quenuber_depth_normal_ps.glsl's.
// Fog colour only: ps_c[23], the fog factor as alpha.
#include "quenuber_paths.glsl"
#include "registers.glsl"
in vec4 v_uv;
in vec4 v_clip;
in vec4 v_previous;
in float v_depth;
in float v_fog;
in float v_volume;
in vec3 v_eye;
in vec3 v_normal;
in vec4 v_tangent;
in vec3 v_sun;
in vec4 v_shadow;
uniform vec4 ps_c[59];
#if (QU_LIT_MESH_PATH && QU_LIT_FADED) || QU_COLOUR_MAP_PATH || (QU_LIT_PATH && QU_COLOUR_MAP == 1)
uniform sampler2D ps_s0;
#endif
#if QU_LIT_PATH
#if QU_NORMAL_MAP == 1
uniform sampler2D ps_s1;
#endif
#if QU_SPECULAR_MAP == 1
uniform sampler2D ps_s2;
#endif
#if QU_SHADOWED || QU_LIGHTING == 2
uniform sampler2D ps_s3;
#endif
#if QU_REFLECTION == 2
uniform samplerCube ps_s4;
#elif QU_REFLECTION == 3
uniform sampler2D ps_s4;
#endif
#if QU_SUN_RAMP == 1
uniform sampler2D ps_s5;
#endif
#if QU_AMBIENT_MAP == 1
uniform sampler2D ps_s6;
#endif
#elif QU_DEPTH_NORMAL_PATH && QU_NORMAL_MAP == 1
uniform sampler2D ps_s1;
#endif
#include "quenuber_lit_ps.glsl"
#include "quenuber_depth_normal_ps.glsl"
out vec4 o_color0;
#if QU_SPECIAL == 5 || QU_SPECIAL == 4
out vec4 o_color1;
#endif

void main() {
#if QU_DEPTH_PATH
#if QU_SPECIAL == 1
  o_color0 = vec4(v_depth);
#elif QU_SPECIAL == 2
  o_color0 = vec4(gl_FragCoord.z * ps_c[0].x + ps_c[0].y);
#else
  o_color0 = vec4(gl_FragCoord.z);
  vec2 now = v_clip.xy / v_clip.w;
  vec2 before = v_previous.xy / (v_previous.w != 0.0 ? v_previous.w : 1.0);
  o_color1 = vec4(clamp((now - before) * 0.5 + 0.5, 0.0, 1.0), 0.0, clamp(abs(v_clip.z / v_clip.w) * 2.0, 0.0, 1.0));
#endif
#elif QU_DEPTH_NORMAL_PATH
  qu_depth_normal_pixel(o_color0, o_color1);
#elif QU_LIT_PATH
  o_color0 = qu_lit_fogged(qu_lit_pixel());
#elif QU_FOG_COLOUR_PATH
  // What lies behind takes the fog of the mesh's distance.
  o_color0 = vec4(ps_c[23].rgb, v_fog);
#elif QU_LIT_MESH_PATH
#if QU_LIT_FADED
  vec4 c = texture(ps_s0, v_uv.xy);
  c.a *= v_uv.z;
  c.rgb += ps_c[20].rgb;
#elif QU_COLOUR_SOURCE == 2
  vec4 c = mix(mix(ps_c[20], ps_c[21], v_uv.z), ps_c[22], v_uv.w);
#else
  vec4 c = ps_c[20];
#endif
#if QU_LIT_VOLUME
  c.rgb += ps_c[11].rgb * v_volume;
#endif
#if QU_FOG == 1
  c.rgb = mix(ps_c[23].rgb, c.rgb, v_fog);
#endif
  o_color0 = c;
#elif QU_COLOUR_MAP_PATH
  vec4 c = texture(ps_s0, v_uv.xy);
#if QU_COLOUR_SOURCE == 1
  c *= ps_c[20];
#endif
#if QU_FOG == 1
  c.rgb = mix(ps_c[23].rgb, c.rgb, v_fog);
#endif
  o_color0 = c;
#else
  o_color0 = vec4(1.0);
#endif
}
