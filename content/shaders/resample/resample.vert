#version 330 core
// The Resample family's vertex shader: screen-space corners (already in clip
// space) with the source coordinate of each. Wide filters take a float4
// position whose z and w carry a second source coordinate.
in vec4 a_position0;
in vec4 a_texcoord0;
out vec4 v_uv;  // xy: the source coordinate; zw: the second one

void main() {
  gl_Position = vec4(a_position0.xy, 0.0, 1.0);
#if RS_SOURCE == 1
  v_uv = vec4(0.0);  // flat colour reads no texture
#elif RS_TAPS != 0 || RS_TAP_AXES != 0
  v_uv = vec4(a_texcoord0.xy, a_position0.zw);
#else
  v_uv = vec4(a_texcoord0.xy, a_texcoord0.xy);
#endif
}
