// The pre-pass permutations' pixel part: target 0 the linear depth,
// target 1 the view-space normal in x and y, the sign of its z in the upper
// half of z with the power code below, and the motion in w.
#if QU_DEPTH_NORMAL_PATH
void qu_depth_normal_pixel(out vec4 depth, out vec4 normal) {
#if QU_NORMAL_MAP == 1
  vec4 texel = texture(g_QuenUber_pss_normalMap, v_uv.xy);
  float nx = (2.0 * texel.r - 1.0) * (2.0 * texel.a - 1.0);
  float ny = 2.0 * texel.g - 1.0;
  float nz = sqrt(max(1.0 - nx * nx - ny * ny, 0.0));
  vec3 ns = v_normal * 2.0 - 1.0;
  vec3 ts = v_tangent.xyz * 2.0 - 1.0;
  vec3 bs = cross(ns, ts) * v_tangent.w;
  vec3 n = normalize(nx * ts + ny * bs + nz * ns);
#else
  vec3 n = normalize(v_normal);
#endif
  depth = vec4(v_depth, 0.0, 0.0, 1.0);
  normal = vec4(n.xy * 0.5 + 0.5, (n.z >= 0.0 ? 0.5 : 0.0) + v_previous.y, v_previous.x);
}
#endif
