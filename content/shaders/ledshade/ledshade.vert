#version 330 core
// The LedShade family's vertex shader. Constants: vs_c[0..3] the object to
// clip matrix (rows), vs_c[4] the texture offset of a scrolling board (xy).
in vec4 a_position0;
in vec4 a_texcoord0;
in vec4 a_color0;
uniform vec4 vs_c[8];
out vec2 v_uv;
out vec4 v_colour;

void main() {
  vec4 p = vec4(a_position0.xyz, 1.0);
  v_uv = a_texcoord0.xy;
#if LS_SCROLL == 1
  v_uv += vs_c[4].xy;
#endif
  v_colour = a_color0;
  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));
}
