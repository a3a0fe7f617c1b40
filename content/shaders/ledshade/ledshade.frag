#version 330 core
// The LedShade family's pixel shader. Constants: ps_c[0] the board's tint;
// sampler 0 the board's picture.
in vec2 v_uv;
in vec4 v_colour;
uniform vec4 ps_c[8];
uniform sampler2D ps_s0;
out vec4 o_color0;

void main() {
  vec4 c = texture(ps_s0, v_uv) * v_colour;
#if LS_TINT == 1
  c *= ps_c[0];
#endif
  o_color0 = c;
}
