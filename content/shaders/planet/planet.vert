#version 330 core
// The Planet family's vertex shader. Constants: vs_c[0..3] the object to clip
// matrix (rows), vs_c[4] the light direction in object space (xyz), vs_c[5]
// the radius scale (x) and the shell's growth (y).
in vec4 a_position0;
in vec4 a_color0;
in vec4 a_color1;
uniform vec4 vs_c[8];
out vec4 v_colour;
out vec4 v_glow;
out vec3 v_normal;

void main() {
  vec4 p = vec4(a_position0.xyz * vs_c[5].x, 1.0);
#if PL_SHELL == 1
  p.xyz *= 1.0 + vs_c[5].y;
  v_colour = a_color0;
  v_glow = a_color1;
#else
  v_colour = vec4(1.0);
  v_glow = vec4(0.0);
#endif
#if PL_RING == 1
  p.y = 0.0;
#endif
  v_normal = normalize(a_position0.xyz + vec3(1e-6));
#if PL_LIT == 1
  v_colour.rgb *= max(dot(v_normal, vs_c[4].xyz), 0.0) * 0.8 + 0.2;
#endif
#if PL_GEOMETRY != 0
  v_glow.a *= float(PL_GEOMETRY) / 15.0;
#endif
  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));
}
