// The lit path's vertex part. The position is decoded and skinned
// (skinned kinds) or taken as stored (rigid: the decode is in the
// matrices); normals and the tangent frame go to the space the key lights
// in: world (VS c4-c6) or, with point lights, view (VS c15-c17).
#if QU_LIT_PATH
vec3 qu_rows3(vec4 r0, vec4 r1, vec4 r2, vec4 p) { return vec3(dot(r0, p), dot(r1, p), dot(r2, p)); }

#if QU_NORMALS && QU_VIEW_SPACE
vec3 qu_to_light_space(vec3 n) {
  return qu_rows3(g_QuenUber_vsu_normLocalToViewMat0, g_QuenUber_vsu_normLocalToViewMat1,
                  g_QuenUber_vsu_normLocalToViewMat2, vec4(n, 0.0));
}
#elif QU_NORMALS
vec3 qu_to_light_space(vec3 n) {
  return qu_rows3(g_engine_vsu_NormLocalToWorldMat0, g_engine_vsu_NormLocalToWorldMat1,
                  g_engine_vsu_NormLocalToWorldMat2, vec4(n, 0.0));
}
#endif

void qu_lit_vertex() {
#if QU_VERTEX_KIND != 0
  vec4 p = qu_skin(a_position0);
  vec3 n_local = qu_skin_direction(a_normal0.xyz);
#else
  vec4 p = vec4(a_position0.xyz, 1.0);
  vec3 n_local = a_normal0.xyz;
#endif
  gl_Position = vec4(dot(g_engine_vsu_LocalToClipMat0, p), dot(g_engine_vsu_LocalToClipMat1, p),
                     dot(g_engine_vsu_LocalToClipMat2, p), dot(g_engine_vsu_LocalToClipMat3, p));
  v_uv = vec4(a_texcoord0.xy, a_texcoord1.xy);
#if QU_EYE
  vec3 e = qu_rows3(g_QuenUber_vsu_localToEyeMat0, g_QuenUber_vsu_localToEyeMat1, g_QuenUber_vsu_localToEyeMat2, p);
  v_eye = e;
#endif
#if QU_FOG == 1
  v_fog = clamp(length(e) * g_QuenUber_vsu_fog_scaleBias.x + g_QuenUber_vsu_fog_scaleBias.y, 0.0, 1.0);
#endif
#if QU_NORMALS
  vec3 ns = normalize(qu_to_light_space(n_local));
  v_normal = ns;
#if QU_NORMAL_MAP == 1
  // The stored tangent's x holds its magnitude and the handedness its sign.
  float h = a_tangent0.x > 0.0 ? 1.0 : (a_tangent0.x < 0.0 ? -1.0 : 0.0);
  vec3 t_local = vec3(abs(a_tangent0.x) * (2048.0 / 1023.0) - 1025.0 / 1023.0, a_tangent0.yz);
#if QU_VERTEX_KIND != 0
  t_local = qu_skin_direction(t_local);
#endif
  vec3 ts = qu_to_light_space(t_local);
  ts = normalize(ts - dot(ns, ts) * ns);
#if QU_VIEW_SPACE
  v_normal = ns * 0.5 + 0.5;
  v_tangent = vec4(ts * 0.5 + 0.5, h);
#else
  // Eye and sun in the tangent frame; the pixel shader lights there.
  vec3 bs = cross(ns, ts) * h;
  v_eye = vec3(dot(ts, e), dot(bs, e), dot(ns, e));
#if QU_LIGHTING == 1
  vec3 d = g_QuenUber_vsu_negWorldSunLightDir.xyz;
  v_sun = vec3(dot(ts, d), dot(bs, d), dot(ns, d));
#endif
  v_tangent = vec4(ts, h);
#endif
#endif
#endif
#if QU_GROUND != 0
  v_volume = clamp(dot(g_QuenUber_vsu_localGroundPlane, p), 0.0, 1.0);
#endif
#if QU_SHADOWED
  v_shadow = vec4(dot(g_QuenUber_vsu_Shadow_localToMap0Mat0, p), dot(g_QuenUber_vsu_Shadow_localToMap0Mat1, p),
                  dot(g_QuenUber_vsu_Shadow_localToMap0Mat2, p), 1.0);
#endif
}
#endif
