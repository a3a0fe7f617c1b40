// Skinned vertex kinds: the stored position decoded by the mesh scale
// (vs_c[22]) and offset (vs_c[23]) over all four lanes, then weighted
// through one, two or four bones whose rows start at vs_c[32].
in vec4 a_blendindices0;
in vec4 a_blendweight0;

vec3 qu_bone(float index, vec4 p) {
  // Indices outside the 64 bones of the constants read bone 0 or 63.
  int r = 32 + 3 * clamp(int(floor(index)), 0, 63);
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

// A direction turned by the same bones without their translation; kind 1
// does not weight its single bone.
vec3 qu_skin_direction(vec3 d) {
  vec4 v = vec4(d, 0.0);
#if QU_VERTEX_KIND == 1
  return qu_bone(a_blendindices0.x, v);
#elif QU_VERTEX_KIND == 2
  return qu_bone(a_blendindices0.x, v) * a_blendindices0.y + qu_bone(a_blendindices0.z, v) * a_blendindices0.w;
#else
  return qu_bone(a_blendindices0.x, v) * a_blendweight0.x + qu_bone(a_blendindices0.y, v) * a_blendweight0.y +
         qu_bone(a_blendindices0.z, v) * a_blendweight0.z + qu_bone(a_blendindices0.w, v) * a_blendweight0.w;
#endif
}
