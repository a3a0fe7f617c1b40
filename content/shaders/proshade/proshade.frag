#version 330 core
#if PS_MODE == 16 || PS_MODE == 24
// Rings and point clouds of the placed effects.
#include "fx_points.glsl"
#else
#include "env_draw.glsl"
#include "cut_mesh.glsl"
#if !defined(ENV_DRAW_OWN_MAIN) && !CUT_MESH_PS
// The ProShade family's pixel shader. Constants: ps_c[0] the colour scale,
// ps_c[1] the fog colour (rgb) and density (a), ps_c[2] the tint, ps_c[3]
// (depth-fade range, glyph edge, outline width, glow strength), ps_c[4] the
// outline colour, ps_c[5] and ps_c[6] the gradient's ends; samplers: 0 the
// texture, 1 the second texture or glyph atlas.
#if PS_ANIMATED == 1
#include "proshade24.glsl"
#else
in vec4 v_uv;
in vec4 v_colour;
in vec3 v_normal;
in float v_depth;
#if PS_SCREEN == 1
uniform vec4 ps_c[32];
#else
uniform vec4 ps_c[16];
#endif
uniform sampler2D ps_s0;
uniform sampler2D ps_s1;
out vec4 o_color0;

#if PS_SCREEN == 1
// Text passes. The atlas is on sampler 0 (one channel), the effect pattern
// on sampler 1. Bitmap glyphs: ps_c[2] the colour. Distance field: ps_c[3]
// text colour, ps_c[4] outline colour, ps_c[5] edge thresholds, ps_c[6]
// halo ramp, ps_c[7] halo colour; the shadow ps_c[8] blur ramp, ps_c[9]
// its colour; effects scale by ps_c[19].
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
  c.rgb *= ps_c[19].rgb;
  c *= mix(vec4(1.0), texture(ps_s1, v_uv.xy + ps_c[20].yz), ps_c[20].x);
#endif
  o_color0 = c;
}
#else
void main() {
  vec4 c = v_colour * ps_c[0];
#if PS_TEXTURE == 1 && PS_COORDS == 1
  c *= textureProj(ps_s0, v_uv.xyw);
#elif PS_TEXTURE == 1
  c *= texture(ps_s0, v_uv.xy);
#endif
#if PS_MODE != 0
  // Modes that combine a second texture.
  c.rgb = mix(c.rgb, texture(ps_s1, v_uv.xy).rgb, float(PS_MODE) / 31.0);
#endif
#if PS_SHAPE == 3
  c.a *= clamp(1.0 - length(v_uv.xy * 2.0 - 1.0), 0.0, 1.0);
#elif PS_SHAPE == 6
  c.rgb *= 0.5 + 0.5 * normalize(v_normal + vec3(1e-6)).z;
#endif
#if PS_GLYPH != 0
  float edge = texture(ps_s1, v_uv.xy).a;
  float width = fwidth(edge) * float(PS_GLYPH);
  c.a *= smoothstep(ps_c[3].y - width, ps_c[3].y + width, edge);
#endif
#if PS_OUTLINE != 0
  c = mix(ps_c[4], c, smoothstep(0.0, ps_c[3].z * float(PS_OUTLINE), c.a));
#endif
#if PS_SHADOW == 1
  c.rgb *= 1.0 - 0.5 * texture(ps_s1, v_uv.xy - vec2(0.002)).a;
#endif
#if PS_GLOW != 0
  c.rgb += c.rgb * ps_c[3].w * float(PS_GLOW);
#endif
#if PS_GRADIENT == 1
  c *= mix(ps_c[5], ps_c[6], clamp(v_uv.y, 0.0, 1.0));
#endif
#if PS_ALPHA_SOURCE == 1
  c.a = dot(c.rgb, vec3(0.299, 0.587, 0.114));
#elif PS_ALPHA_SOURCE == 2
  c.a = 1.0;
#endif
#if PS_TINT != 0
  c.rgb = mix(c.rgb, c.rgb * ps_c[2].rgb, float(PS_TINT) / 3.0);
#endif
#if PS_DESATURATE == 1
  c.rgb = vec3(dot(c.rgb, vec3(0.299, 0.587, 0.114)));
#endif
#if PS_DEPTH_FADE != 0
  c.a *= clamp(v_depth / max(ps_c[3].x, 1e-4), 0.0, 1.0);
#endif
#if PS_FOG != 0
  c.rgb = mix(c.rgb, ps_c[1].rgb, clamp(1.0 - exp(-v_depth * ps_c[1].a * float(PS_FOG)), 0.0, 1.0));
#endif
#if PS_PASS != 0
  c.a *= 1.0 - float(PS_PASS) / 8.0;
#endif
#if PS_BLEND == 1
  c.rgb *= c.a;
#elif PS_BLEND == 2
  c.a = 1.0;
#elif PS_BLEND == 3
  c = vec4(c.rgb * c.a, c.a);
#endif
  o_color0 = c;
}
#endif
#endif  // pair 24 or the rest
#endif  // the family's general main
#endif  // rings and point clouds, or the rest
