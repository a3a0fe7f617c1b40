// The pre-pass permutations' vertex part: the view-space normal (and with
// a normal map the tangent frame, as colour values), the power code, the
// linear depth and the horizontal screen motion since the previous frame.
#if QU_DEPTH_NORMAL_PATH
vec3 qu_to_view(vec3 d) {
  vec4 q = vec4(d, 0.0);
  return vec3(dot(g_QuenUber_vsu_normLocalToViewMat0, q), dot(g_QuenUber_vsu_normLocalToViewMat1, q),
              dot(g_QuenUber_vsu_normLocalToViewMat2, q));
}

void qu_depth_normal_vertex() {
  vec4 p = vec4(a_position0.xyz, 1.0);
  gl_Position = vec4(dot(g_engine_vsu_LocalToClipMat0, p), dot(g_engine_vsu_LocalToClipMat1, p),
                     dot(g_engine_vsu_LocalToClipMat2, p), dot(g_engine_vsu_LocalToClipMat3, p));
  vec4 previous = vec4(dot(g_engine_vsu_PrevLocalToClipMat0, p), dot(g_engine_vsu_PrevLocalToClipMat1, p),
                       dot(g_engine_vsu_PrevLocalToClipMat2, p), dot(g_engine_vsu_PrevLocalToClipMat3, p));
  float now = gl_Position.w != 0.0 ? gl_Position.x / gl_Position.w : 0.0;
  float before = previous.w != 0.0 ? previous.x / previous.w : 0.0;
  v_previous = vec4(abs(2.0 * (now - before)), g_QuenUber_vsu_powerCode.x, 0.0, 0.0);
  v_depth = gl_Position.w * g_engine_vsu_InvFarDist.x;
  vec3 ns = normalize(qu_to_view(a_normal0.xyz));
#if QU_NORMAL_MAP == 1
  // The stored tangent's x holds its magnitude and the handedness its sign.
  float h = a_tangent0.x < 0.0 ? -1.0 : 1.0;
  vec3 ts = qu_to_view(vec3(2.00196 * abs(a_tangent0.x) - 1.00196, a_tangent0.yz));
  ts = normalize(ts - dot(ns, ts) * ns);
  v_normal = ns * 0.5 + 0.5;
  v_tangent = vec4(ts * 0.5 + 0.5, h);
  v_uv = vec4(a_texcoord0.xy, 0.0, 0.0);
#else
  v_normal = ns;
#endif
}
#endif
