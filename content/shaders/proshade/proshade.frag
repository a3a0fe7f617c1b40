#version 330 core
#if PS_MODE == 16 || PS_MODE == 24
// Rings and point clouds of the placed effects.
#include "fx_points.glsl"
#else
#include "sky.glsl"
#include "env_draw.glsl"
#include "cut_mesh.glsl"
#include "ui_panels.glsl"
#include "fx_effects.glsl"
#include "timeline.glsl"
// The picture viewer's pairs (69-71).
#include "viewer.glsl"
#if !defined(ENV_DRAW_OWN_MAIN) && !CUT_MESH_PS && !UI_PANELS_PS && !defined(FX_EFFECTS_OWN_MAIN) && !defined(TIMELINE_OWN_MAIN) && !defined(SKY_OWN_MAIN) && !defined(VIEWER_OWN_MAIN)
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
// Inline pictures (pair 26) may draw with the text effect.
#define TEXT_PICTURE_PS (PS_COORDS == 2 && PS_TEXTURE == 1 && PS_VERTEX_COLOUR == 0 && PS_SCREEN == 0 && PS_MODE == 0)
#if PS_SCREEN == 1 || TEXT_PICTURE_PS
uniform vec4 ps_c[32];
#else
uniform vec4 ps_c[16];
#endif
uniform sampler2D ps_s0;
uniform sampler2D ps_s1;
out vec4 o_color0;

#include "text.glsl"
#if PS_SCREEN == 0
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
#if TEXT_PICTURE_PS
  c = text_picture_effect(c);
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
