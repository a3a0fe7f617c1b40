#version 330 core
// The Resample family's pixel shader: copies, filters, flat colour and the
// post passes of the frame over a source picture.
//
// Where the source coordinate comes from (RS_MODE):
//   0, 3, 6, 7, 18  the vertex's texture coordinate (format 4);
//   2, 4            the screen position, mapped in the vertex shader by
//                   vs_c[2] = (1/W, 1/H, 0.5/W, 0.5/H) of the destination;
//   1, 12           the pixel position: ps_c[2] = (1/W, 1/H, 0.5/W, 0.5/H).
// Registers of the passes:
//   colour transform (RS_COLOUR 2): ps_c[0] scale, ps_c[1] offset;
//   flat colour (RS_COLOUR 1): ps_c[0];
//   fade towards neutral (RS_COLOUR 3): ps_c[1] the neutral value, ps_c[0]
//     the kept share x 255 (whole steps of 1/255 only, so that it ends);
//   blur taps (RS_BLUR = taps - 1): tap 0 placed by the vertex shader from
//     vs_c[10], tap i from tap 0 by ps_c[2 + i], weights four a register
//     from ps_c[19];
//   radial ramp (RS_RADIAL, RS_RAMP 3): ps_c[14] maps the coordinate onto
//     the disc (1 at its rim), ps_c[15] the cubic of the ramp;
//   second texture (RS_SECOND 1): sampler 1 added, times ps_c[18];
//     (RS_SECOND 2): multiplied by sampler 1's alpha;
//   distortion composite (RS_DISPLACE 3): ps_c[4] maps the pixel onto the
//     buffer, ps_c[5] (neutral, neutral, scale x, scale y), ps_c[6] (noise
//     scroll x, y), ps_c[7] the wobble colour; buffer on sampler 1, noise on 2;
//   warp of the screen effect (RS_WARP): ps_c[16], ps_c[17];
//   tone (mode 6): ps_c[3..13]; ripple (mode 7): ps_c[3..11];
//   tint cells (mode 12): ps_c[3] = (0.25 t, -0.25 t / 255); mask on sampler 1;
//   look-up table (mode 18): the 16x16x16 volume on sampler 1.
in vec4 v_uv;
uniform vec4 ps_c[32];
uniform sampler2D ps_s0;
#if RS_MODE == 18
uniform sampler3D ps_s1;
#else
uniform sampler2D ps_s1;
#endif
uniform sampler2D ps_s2;
out vec4 o_color0;

const vec3 kLuma = vec3(0.299, 0.587, 0.114);

vec4 source(vec2 uv) { return texture(ps_s0, uv); }

// Direct3D's pixel position: whole numbers from the top left.
vec2 pixel_uv() { return (gl_FragCoord.xy - 0.5) * ps_c[2].xy + ps_c[2].zw; }

vec3 matrix_rows(int first, vec3 c) {
  vec4 x = vec4(c, 1.0);
  return vec3(dot(ps_c[first], x), dot(ps_c[first + 1], x), dot(ps_c[first + 2], x));
}

#if RS_MODE == 6
// The tone of the screen effect: the captured frame through colour matrix
// A, its warped glow through matrix B above a luminance threshold and a
// film grain from the noise.
vec4 tone(vec2 uv) {
  vec4 base = source(uv);
  vec3 glow = texture(ps_s1, uv).rgb;
  vec3 c = matrix_rows(3, base.rgb);
  float lum = dot(glow, kLuma);
  float k = clamp(lum * ps_c[10].z + ps_c[10].w, 0.0, 1.0);
  c += matrix_rows(6, glow) * k;
  float grain = texture(ps_s2, uv * ps_c[12].xy * 64.0 + ps_c[9].zw).r - 0.5;
  c += grain * ps_c[9].x * 0.05;
  return vec4(c, base.a);
}
#endif

#if RS_MODE == 7
// The ripple of the screen effect: a ring that runs out from the centre
// and bends the picture behind it, fading as it grows.
vec4 ripple(vec2 uv) {
  vec2 p = uv * ps_c[6].xy + ps_c[6].zw;  // from the centre, in screen heights
  float r = length(p);
  float ring = r - ps_c[9].z;
  float wave = sin(ring * ps_c[10].y * 3.0) * exp(ps_c[10].x * ring * ring);
  float noise = texture(ps_s2, uv * ps_c[8].y * 8.0 + ps_c[8].zw).r - 0.5;
  vec2 dir = r > 1e-4 ? p / r : vec2(0.0);
  vec2 shift = dir * (wave + noise * 0.25) * ps_c[11].x * 0.02;
  shift = vec2(shift.x * ps_c[7].x, shift.y);  // back to texture units
  vec4 c = source(uv + shift);
  c.rgb = mix(c.rgb, matrix_rows(3, c.rgb), clamp(abs(wave) * ps_c[11].x, 0.0, 1.0));
  return c;
}
#endif

void main() {
#if RS_MODE == 1 || RS_MODE == 12
  vec2 uv = pixel_uv();
#else
  vec2 uv = v_uv.xy;
#endif

#if RS_COLOUR == 1
  vec4 c = ps_c[0];
#elif RS_BLUR != 0
  // Bilinear taps: tap 0 from the vertex, the others relative to it.
  vec4 c = source(uv) * ps_c[19].x;
  float w[4] = float[4](ps_c[19].x, ps_c[19].y, ps_c[19].z, ps_c[19].w);
  for (int i = 1; i <= RS_BLUR; ++i) c += source(uv * ps_c[2 + i].xy + ps_c[2 + i].zw) * w[i];
#elif RS_MODE == 6
  vec4 c = tone(uv);
#elif RS_MODE == 7
  vec4 c = ripple(uv);
#elif RS_DISPLACE == 3
  // The scene moved by the distortion buffer's offsets, with a scrolling
  // noise that keeps them alive.
  vec2 screen = pixel_uv();
  vec2 buv = (gl_FragCoord.xy - 0.5) * ps_c[4].xy + ps_c[4].zw;
  vec2 offset = (texture(ps_s1, buv).rg - ps_c[5].xy) * ps_c[5].zw;
  float noise = texture(ps_s2, screen + ps_c[6].xy).r;
  vec4 c = source(screen + offset * (0.75 + 0.5 * noise)) * ps_c[7];
#elif RS_MODE == 18
  // The colour look-up table: texel centres of its 16 levels per lane.
  vec4 c = source(uv);
  c.rgb = texture(ps_s1, clamp(c.rgb, 0.0, 1.0) * (15.0 / 16.0) + 0.5 / 16.0).rgb;
#elif RS_MODE >= 10 && RS_MODE <= 17 && RS_TAPS != 0
  vec4 sum = vec4(0.0);
  for (int i = 0; i <= RS_TAPS; ++i) {
    vec2 offset = ps_c[2].xy * float(i - RS_TAPS / 2);
#if RS_TAP_AXES == 1
    offset.y = 0.0;
#elif RS_TAP_AXES == 2
    offset.x = 0.0;
#endif
    sum += source(uv + offset) * ps_c[3 + i % 21].x;
  }
  vec4 c = sum;
#else
  vec4 c = source(uv);
#endif

#if RS_WARP == 1
  // The screen effect's swirl about the centre, then its bright part.
  vec2 d = uv - ps_c[17].xy;
  float angle = ps_c[17].z * length(d) * 0.5 + ps_c[16].y;
  vec2 turned = vec2(cos(angle) * d.x - sin(angle) * d.y, sin(angle) * d.x + cos(angle) * d.y);
  c = source(ps_c[17].xy + turned / max(ps_c[16].x * 0.1, 0.25));
  c.rgb = max(c.rgb - vec3(1.0 - 1.0 / ps_c[16].w), 0.0) * ps_c[16].w;
#endif

#if RS_COLOUR == 2
#if RS_KEEP_ALPHA == 1
  c = vec4(c.rgb * ps_c[0].rgb + ps_c[1].rgb, c.a);
#else
  c = c * ps_c[0] + ps_c[1];
#endif
#elif RS_COLOUR == 3
  c = ps_c[1] + trunc((c - ps_c[1]) * ps_c[0]) / 255.0;
#endif

#if RS_MODE == 12
  // Tinted cells: towards grey by the amount the mask asks for.
  float amount = clamp(4.0 * (texture(ps_s1, uv).r * ps_c[3].x + ps_c[3].y), 0.0, 1.0);
  c.rgb = mix(c.rgb, vec3(dot(c.rgb, kLuma)), amount);
#endif

#if RS_SECOND == 1
  c += texture(ps_s1, uv) * ps_c[18];
#elif RS_SECOND == 2
  c *= texture(ps_s1, uv).a;
#endif

#if RS_RADIAL == 1
  // The glow disc: a cubic ramp over the distance from the centre, 1 at the rim.
  float x = min(length(uv * ps_c[14].xy + ps_c[14].zw), 1.0);
#if RS_RAMP == 3
  float ramp = ((ps_c[15].x * x + ps_c[15].y) * x + ps_c[15].z) * x + ps_c[15].w;
  c *= x < 1.0 ? max(ramp, 0.0) : 0.0;
#else
  c *= 1.0 - x;
#endif
#endif

#if RS_GAMMA == 1
  c.rgb = sqrt(max(c.rgb, vec3(0.0)));
#endif
#if RS_SATURATE == 1
  c = clamp(c, 0.0, 1.0);
#endif
#if RS_OUTPUT == 1
  c.a = dot(c.rgb, kLuma);
#elif RS_OUTPUT == 2
  c.rgb *= c.a;
#elif RS_OUTPUT == 3
  c = vec4(c.a);
#endif
#if RS_ALPHA_ONE == 1
  c.a = 1.0;
#endif
#if RS_DITHER == 1
  c.rgb += (fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233))) * 43758.5453) - 0.5) / 255.0;
#endif
  o_color0 = c;
}
