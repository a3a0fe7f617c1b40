#version 330 core
// The LedShade family's vertex shader: one point sprite per LED. Constants:
// vs_c[0..3] board to clip (rows), vs_c[4..6] board to camera, vs_c[7] the
// halo's (dot size in pixels at unit distance, largest point size),
// vs_c[8] the spheres' (pixel factor, largest point size, dot size, dot
// size squared), vs_c[9..10] camera space onto the board's unit box.
in vec4 a_position0;
in vec4 a_color0;
uniform vec4 vs_c[12];
out vec4 v_colour;
out vec3 v_unit;

void main() {
  vec4 p = vec4(a_position0.xyz, 1.0);
  vec3 cam = vec3(dot(vs_c[4], p), dot(vs_c[5], p), dot(vs_c[6], p));
  float dist = max(length(cam), 0.0001);
#if LS_GLOW == 1 || LS_FADE == 1
  // Orbs and balls: the sphere's diameter in pixels.
  float size = vs_c[8].x * 2.0 * vs_c[8].z / dist;
  float largest = vs_c[8].y;
  v_unit = cam * vs_c[9].xyz + vs_c[10].xyz;
#else
  float size = vs_c[7].x / dist;
  float largest = vs_c[7].y;
  v_unit = vec3(0.0);
#endif
  // The device's range: at least a pixel, at most the largest sprite.
  gl_PointSize = clamp(size, 1.0, largest);
  v_colour = a_color0;
  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));
}
