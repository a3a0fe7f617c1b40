// Skinned vertex kinds: the stored position decoded by the mesh scale
// (vs_c[22]) and offset (vs_c[23]) over all four lanes, then weighted
// through one, two or four bones whose rows start at vs_c[32].
in vec4 a_blendindices0;
in vec4 a_blendweight0;

vec3 qu_bone(float index, vec4 p) {
  int r = 32 + 3 * int(floor(index));
  return vec3(dot(vs_c[r], p), dot(vs_c[r + 1], p), dot(vs_c[r + 2], p));
}

vec4 qu_skin(vec4 stored) {
  vec4 p = stored * vs_c[22] + vs_c[23];
#if QU_VERTEX_KIND == 1
  vec3 q = qu_bone(a_blendindices0.x, p) * a_blendindices0.y;
#elif QU_VERTEX_KIND == 2
  vec3 q = qu_bone(a_blendindices0.x, p) * a_blendindices0.y + qu_bone(a_blendindices0.z, p) * a_blendindices0.w;
#else
  vec3 q = qu_bone(a_blendindices0.x, p) * a_blendweight0.x + qu_bone(a_blendindices0.y, p) * a_blendweight0.y +
           qu_bone(a_blendindices0.z, p) * a_blendweight0.z + qu_bone(a_blendindices0.w, p) * a_blendweight0.w;
#endif
  return vec4(q, 1.0);
}
