#version 330 core
#if PL_CAP == 1
#define PLANET_CAP_VERTEX 1
#include "planet_cap.glsl"
#else
// The Planet family's vertex shader. vs_c[0..3]: the object to clip matrix
// (rows). Positions are unit-sphere points (format 10, or 24 with the
// shell's two colours).
//   Lens body (PL_GEOMETRY 1): vs_c[34] = (qx, qy, qx X, qy Y) and vs_c[35]
//     = (1/qx, 1/qy, -X, -Y) place the body in lens cell (X, Y).
//   Atmosphere shell (PL_SHELL): vs_c[33..39] the light record: vs_c[33]
//     the sample's height vector, vs_c[34] its position, vs_c[35..37] the
//     scattering coefficients, vs_c[38] (outer^2 - k^2, ...), vs_c[39] the
//     light's colour and fade.
//   Surface with clouds (PL_HAZE): vs_c[33] = (width, height), vs_c[34] and
//     vs_c[35] the rows of the surface's texture animation.
//   Glow (PL_STARS): vs_c[33] = (three body terms, 0). Its axis is read in
//     the pixel stage: the lens cells it is drawn in take vs_c[34..35].
//   Repeated segments: vs_c[36] = (1, 1, copy, 0), vs_c[37] = (azimuth step,
//     -, azimuth start, -): copy i turned about the axis by i x step +
//     start; vs_c[36] is 0 outside them.
in vec4 a_position0;
in vec4 a_color0;
in vec4 a_color1;
uniform vec4 vs_c[40];
out vec4 v_colour;
out vec4 v_glow;
out vec3 v_normal;
out vec4 v_uv;

// A segment copy turned about the axis and its polar angle remapped.
vec3 repeated(vec3 p) {
  if (vs_c[36].x == 0.0) return p;
  float azimuth = atan(p.y, p.x) + vs_c[36].z * vs_c[37].x + vs_c[37].z;
  float ring = length(p.xy);
  return vec3(ring * cos(azimuth), ring * sin(azimuth), p.z);
}

void main() {
  vec3 n = normalize(repeated(a_position0.xyz) + vec3(1e-6));
  vec4 p = vec4(n, 1.0);
  v_colour = vec4(1.0);
  v_glow = vec4(0.0);
  // The unit-sphere point is its own normal; the shell's phases read it.
  v_normal = n;
  vec2 uv = vec2(atan(n.y, n.x) / 6.2831853 + 0.5, 0.5 - n.z * 0.5);
  v_uv = vec4(uv, uv);
#if PL_GEOMETRY == 1
  // The lens body in its cell of the lens plane.
  p.xy -= vs_c[35].zw * vs_c[35].xy;
#endif
#if PL_SHELL == 1
  // The shell sits just outside the body (its height vector's z is the
  // body's radius + 1). Its colours: the light record's in-scattered colour
  // reddened by 1 / wavelength^4 towards the rim, faded by the record.
  p.xyz *= max(vs_c[33].z, 1.0) * 1.025;
  vec3 eye = vs_c[34].xyz;
  float cam = abs(dot(normalize(p.xyz - eye + vec3(0.0, 0.0, 1e-6)), n));
  vec3 rim = exp(-vs_c[35].xyz * vs_c[36].z * (1.0 - cam));
  v_colour = vec4(a_color0.rgb * rim, a_color0.a);
  v_glow = vec4(a_color1.rgb * vs_c[39].rgb, vs_c[39].a * (1.0 - cam));
#endif
#if PL_HAZE == 1
  v_uv = vec4(dot(vs_c[34].xyz, vec3(uv, 1.0)), dot(vs_c[35].xyz, vec3(uv, 1.0)), uv);
#endif
#if PL_STARS == 1
  v_glow = vec4(vs_c[33].xyz, 1.0);
#endif
  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));
}
#endif
