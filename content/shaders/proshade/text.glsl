// The text passes of the ProShade family (pairs 57-67, PS_SCREEN set) and
// the effect variant of inline pictures (pair 26). The including shader
// defines TEXT_VERTEX in its vertex stage; both stages include this after
// their inputs, outputs and constants are declared.
//
// Glyph vertices: x, y in eighth pixels from the viewport's centre (y up),
// u, v in the atlas's shifted space. vs_c[20] = (1 / 4W, 1 / 4H, atlas u
// scale, atlas v scale); vs_c[33] the effect pattern's mapping from eighth
// pixels (scale x, scale y, offset x, offset y), its coordinates in v_uv.zw.
//
// Pixel constants: the atlas on sampler 0 (one channel), the effect pattern
// on sampler 1. Bitmap glyphs: ps_c[2] the colour. Distance field: ps_c[3]
// text colour, ps_c[4] outline colour, ps_c[5] edge thresholds, ps_c[6] halo
// ramp, ps_c[7] halo colour; the shadow ps_c[8] blur ramp, ps_c[9] its
// colour. Effects: ps_c[19] colour scale, ps_c[20] (pattern weight, scroll
// phase u, scroll phase v, 0), ps_c[21] (sine, cosine) of the pattern's turn
// and of the gradient's direction, ps_c[22] and ps_c[23] the gradient's
// ends (rgb, strength a), ps_c[24].x 1 while a picture draws with the effect.

#if defined(TEXT_VERTEX)
#if PS_SCREEN == 1
void main() {
  // Half a pixel left and up: the device centres pixels on whole
  // coordinates, so glyph quads on pixel edges sample texel centres.
  gl_Position = vec4((a_position0.xy + vec2(-4.0, 4.0)) * vs_c[20].xy, 0.0, 1.0);
  v_uv = vec4(a_position0.zw * vs_c[20].zw, a_position0.xy * vs_c[33].xy + vs_c[33].zw);
  v_colour = vec4(1.0);
  v_normal = vec3(0.0, 0.0, 1.0);
  v_depth = 1.0;
}
#endif
#else

#if PS_SCREEN == 1 || TEXT_PICTURE_PS
// The pattern turned about its centre and scrolled, multiplied in by its
// weight; then the gradient across the pattern space, along the second
// turn's direction, blended in by its ends' strengths.
vec4 text_effect(vec4 c, vec2 q) {
  c.rgb *= ps_c[19].rgb;
  vec2 d = q - vec2(0.5);
  vec2 turned = vec2(d.x * ps_c[21].y - d.y * ps_c[21].x, d.x * ps_c[21].x + d.y * ps_c[21].y);
  c *= mix(vec4(1.0), texture(ps_s1, turned + vec2(0.5) + ps_c[20].yz), ps_c[20].x);
  float g = clamp(dot(d, vec2(ps_c[21].w, ps_c[21].z)) + 0.5, 0.0, 1.0);
  vec4 ramp = mix(ps_c[22], ps_c[23], g);
  c.rgb = mix(c.rgb, ramp.rgb, clamp(ramp.a, 0.0, 1.0));
  return c;
}
#endif

#if PS_SCREEN == 1
#define TEXT_EFFECT (PS_MODE == 10)
// Pass 2 (the shadow) and pass 9 (bitmap effect) share their high key word.
#define TEXT_SHADOW (PS_GLOW == 2 && PS_MODE == 0)
#define TEXT_BITMAP (PS_GLYPH == 0 && !TEXT_SHADOW)
#define TEXT_OUTLINE (PS_PASS == 3)
#define TEXT_HALO (PS_GRADIENT == 1)
void main() {
  float d = texture(ps_s0, v_uv.xy).r;
#if TEXT_BITMAP
  vec4 c = vec4(ps_c[2].rgb, ps_c[2].a * d);
#elif TEXT_SHADOW
  vec4 c = vec4(ps_c[9].rgb, ps_c[9].a * clamp(d * ps_c[8].z + ps_c[8].w, 0.0, 1.0));
#else
  float fw = max(fwidth(d) * 0.5, 1.0 / 1024.0);
  float fill = smoothstep(ps_c[5].x - fw, ps_c[5].x + fw, d);
#if TEXT_OUTLINE
  float edge = smoothstep(ps_c[5].y - fw, ps_c[5].y + fw, d);
  vec4 c = mix(ps_c[4], ps_c[3], fill);
  c.a *= edge;
#else
  float edge = fill;
  vec4 c = vec4(ps_c[3].rgb, ps_c[3].a * fill);
#endif
#if TEXT_HALO
  vec4 halo = vec4(ps_c[7].rgb, ps_c[7].a * clamp(d * ps_c[6].x + ps_c[6].y, 0.0, 1.0));
  c = mix(halo, c, edge);
#endif
#endif
#if TEXT_EFFECT
  c = text_effect(c, v_uv.zw);
#endif
  o_color0 = c;
}
#endif

#if TEXT_PICTURE_PS
// A picture drawn with the effect: the pattern spans the picture.
vec4 text_picture_effect(vec4 c) {
  return ps_c[24].x > 0.5 ? text_effect(c, v_uv.xy) : c;
}
#endif
#endif
