// The sky planets' camera-facing caps (PL_CAP, pairs 4 to 6, one per shader
// variant). Each reads only what planet_draw sets:
//   vs_c[0..3] the world-view-projection (rows); positions are unit
//     directions in the planet's own space (body radius 1).
//   Lit body (PL_SHELL, vertex format 24): colour 0 the Rayleigh and colour
//     1 the Mie light scattered towards the camera, added over the surface.
//   ps_c[3] the direction towards the sun, planet space; ps_c[4] the surface
//   factors x the surface colour; ps_c[5] (luminance weights x scale, cloud
//   cover); ps_c[6] the camera, planet space; ps_c[7] the tint of the
//   clouds and of the twilight along the terminator (rgb over its fourth
//   lane); ps_c[8] the sun's light (E x channel factors x sun colour);
//   ps_c[9] the sheen's colour and exponent; ps_c[10].x the terminator's
//   softness.
//   Samplers: 0 the surface, 1 the clouds (PL_CLOUDS), 2 the night side's
//   lights (PL_NIGHT). PL_HAZE greys the surface towards its luminance.
#ifdef PLANET_CAP_VERTEX
in vec4 a_position0;
#if PL_SHELL == 1
in vec4 a_color0;
in vec4 a_color1;
#endif
uniform vec4 vs_c[4];
out vec3 v_cap_direction;
out vec3 v_cap_scatter;
void main() {
  vec4 p = vec4(a_position0.xyz, 1.0);
  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));
  v_cap_direction = a_position0.xyz;
#if PL_SHELL == 1
  v_cap_scatter = a_color0.rgb + a_color1.rgb;
#else
  v_cap_scatter = vec3(0.0);
#endif
}
#else
in vec3 v_cap_direction;
in vec3 v_cap_scatter;
uniform vec4 ps_c[11];
uniform sampler2D ps_s0;
#if PL_CLOUDS != 0
uniform sampler2D ps_s1;
#endif
#if PL_NIGHT == 1
uniform sampler2D ps_s2;
#endif
out vec4 o_color0;
void main() {
  vec3 n = normalize(v_cap_direction);
  vec3 sun = normalize(ps_c[3].xyz + vec3(0.0, 0.0, 1e-6));
  // Longitude and latitude; level 0 so that the longitude's wrap leaves no seam.
  vec2 uv = vec2(atan(n.y, n.x) * 0.15915494 + 0.5, acos(clamp(n.z, -1.0, 1.0)) * 0.31830989);
  vec3 surface = textureLod(ps_s0, uv, 0.0).rgb * ps_c[4].rgb;
  float soft = max(ps_c[10].x, 1e-3);
  float day = smoothstep(-soft, soft, dot(n, sun)) * max(dot(n, sun), 0.0);
  vec3 light = ps_c[8].rgb / (ps_c[8].rgb + 0.25);
#if PL_HAZE == 1
  surface = mix(surface, vec3(dot(surface, ps_c[5].rgb)), 0.5);
#endif
  vec3 c = surface * light * day;
  vec3 tint = ps_c[7].rgb / max(ps_c[7].w, 1.0);
  float cover = 0.0;
#if PL_CLOUDS != 0
  cover = clamp(textureLod(ps_s1, uv, 0.0).r * ps_c[5].w * 0.34, 0.0, 1.0);
  c = mix(c, tint * light * day, cover);
#endif
  c += tint * light * exp(-abs(dot(n, sun)) * 12.0) * 0.2;
  // The sun's sheen off the open surface, seen from the camera: the darker
  // the surface, the more it shines.
  vec3 eye = normalize(ps_c[6].xyz - n);
  float sheen = pow(max(dot(reflect(-sun, n), eye), 0.0), max(ps_c[9].w, 1.0));
  float dark = 1.0 - clamp(dot(surface, ps_c[5].rgb), 0.0, 1.0);
  c += ps_c[9].rgb * sheen * dark * (1.0 - cover) * day * 0.25;
#if PL_NIGHT == 1
  c += textureLod(ps_s2, uv, 0.0).rgb * (1.0 - smoothstep(-soft, soft, dot(n, sun)));
#endif
  c += v_cap_scatter;
  o_color0 = vec4(min(c, vec3(1.0)), 1.0);
}
#endif
