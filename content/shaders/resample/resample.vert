#version 330 core
// The Resample family's vertex shader: screen-space corners (already in clip
// space). Format 4 brings the source coordinate of each corner; format 1
// only the corner, whose source coordinate follows from the destination's
// vs_c[2] = (1/W, 1/H, 0.5/W, 0.5/H). Blurs place their first tap with
// vs_c[10] (scale xy, offset zw). Wide filters take a float4 position whose
// z and w carry a second source coordinate.
in vec4 a_position0;
in vec4 a_texcoord0;
uniform vec4 vs_c[16];
out vec4 v_uv;  // xy: the source coordinate; zw: the second one

void main() {
  gl_Position = vec4(a_position0.xy, 0.0, 1.0);
#if RS_COLOUR == 1
  v_uv = vec4(0.0);  // flat colour reads no texture
#elif RS_MODE == 2 || RS_MODE == 4
  vec2 uv = vec2(a_position0.x * 0.5 + 0.5, 0.5 - a_position0.y * 0.5) + vs_c[2].zw;
  v_uv = vec4(uv, uv);
#elif RS_BLUR != 0
  vec2 uv = a_texcoord0.xy * vs_c[10].xy + vs_c[10].zw;
  v_uv = vec4(uv, uv);
#elif RS_TAPS != 0 || RS_TAP_AXES != 0
  v_uv = vec4(a_texcoord0.xy, a_position0.zw);
#else
  v_uv = vec4(a_texcoord0.xy, a_texcoord0.xy);
#endif
}
