// The open skies' elements.
//
// Coloured sky mesh (PS_SKY 1): the mesh's positions through vs_c[0..3];
// the pixel stage fills with the element's colour, ps_c[2].
//
// Sky ring (PS_SKY 2, vertex format 10): unit directions of the ring (z
// towards the zenith) through vs_c[0..3]. The pixel stage scatters the
// sun's light along each direction with the atmosphere's constants: vs_c[35]
// the inverse fourth powers of the wavelengths, vs_c[36].zw the Rayleigh and
// Mie brightness, vs_c[37].xy their extinction, vs_c[39] the light reaching
// the sky (rgb, fade); ps_c[17] minus the sun direction, ps_c[18] the Mie
// phase terms (g^2, 1 + g^2, -2 g, Mie share), ps_c[19].x the exposure; and
// scales the tone-mapped colour by the brightness, ps_c[2].
//
// Ground haze (PS_SKY 3, vertex format 10): the scatter sphere's ground arc,
// unit directions through vs_c[0..3] and, through vs_c[25..27], the arc's
// frame about the camera, so that each pixel knows how far it lies. The
// pixel stage is the horizon's colour, ps_c[2], over the ground: clear near
// the camera and thickening with distance by the view's fog words ps_c[15]
// (-1 / range, far / range: 1 at the near limit, 0 at the far), shaped by
// ps_c[16] (strength, exponent); premultiplied by its share.
#if PS_SKY != 0
#define SKY_OWN_MAIN 1
#ifdef SKY_VERTEX_STAGE
in vec4 a_position0;
uniform vec4 vs_c[40];
out vec3 v_sky_direction;
#if PS_SKY == 3
out vec3 v_sky_offset;
#endif
#if PS_SKY == 2
flat out vec4 v_sky_wave;
flat out vec4 v_sky_terms;
flat out vec4 v_sky_light;
#endif
void main() {
  vec4 p = vec4(a_position0.xyz, 1.0);
  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));
  v_sky_direction = a_position0.xyz;
#if PS_SKY == 3
  v_sky_offset = vec3(dot(vs_c[25], p), dot(vs_c[26], p), dot(vs_c[27], p));
#endif
#if PS_SKY == 2
  v_sky_wave = vs_c[35];
  v_sky_terms = vec4(vs_c[36].zw, vs_c[37].xy);
  v_sky_light = vs_c[39];
#endif
}
#else
in vec3 v_sky_direction;
#if PS_SKY == 2
flat in vec4 v_sky_wave;
flat in vec4 v_sky_terms;
flat in vec4 v_sky_light;
uniform vec4 ps_c[20];
#elif PS_SKY == 3
in vec3 v_sky_offset;
uniform vec4 ps_c[17];
#else
uniform vec4 ps_c[3];
#endif
out vec4 o_color0;
void main() {
#if PS_SKY == 1
  o_color0 = ps_c[2];
#elif PS_SKY == 3
  float clear = clamp(length(v_sky_offset) * ps_c[15].x + ps_c[15].y, 0.0, 1.0);
  float haze = ps_c[16].x * pow(1.0 - clear, max(ps_c[16].y, 1e-3));
  haze = clamp(haze, 0.0, 1.0);
  o_color0 = vec4(ps_c[2].rgb * haze, haze);
#else
  vec3 d = normalize(v_sky_direction);
  vec3 sun = -ps_c[17].xyz;
  float c = dot(d, sun);
  // The path through the air grows towards the horizon.
  float path = 1.0 / (max(d.z, 0.0) + 0.12);
  vec3 wave = v_sky_wave.rgb;
  vec3 rayleigh_phase = vec3(0.75 * (1.0 + c * c));
  float g2 = ps_c[18].x;
  float mie_phase = 1.5 * (1.0 - g2) / (2.0 + g2) * (1.0 + c * c) / pow(max(ps_c[18].y + ps_c[18].z * c, 1e-4), 1.5);
  vec3 extinction = exp(-(wave * v_sky_terms.z + v_sky_terms.w) * path * 0.5);
  vec3 light = v_sky_light.rgb * max(v_sky_light.a, 0.0) + vec3(0.15);
  vec3 scattered = (wave * v_sky_terms.x * rayleigh_phase + v_sky_terms.y * mie_phase * ps_c[18].w) * path;
  vec3 colour = scattered * extinction * light;
  colour = 1.0 - exp(-colour * max(ps_c[19].x, 0.0));
  o_color0 = vec4(colour * ps_c[2].rgb, 1.0);
#endif
}
#endif
#endif
