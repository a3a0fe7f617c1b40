// The picture viewer's pairs (PS_VIEWER): 1 a picture with its fold, slide
// and paper; 2 the same with the upscaled look; 3 the shader transition's
// burn. Positions are in NDC already; the vertex colour's alpha is the
// picture's. Samplers: 0 the picture, 1 the second texture of the words
// (210, the paper grain, or 1 for none), 2 the routine's texture (211, the
// upscaled look's texel pattern, or 1).
//
// Pictures, ps_c[33..37]: the fold line (pixels past it = A x + B y + C of
// the NDC position; w the picture's extent along the fold while it folds,
// else 0), the cubic of the
// crease's soft edge over those pixels, the slide {1/a, -offset/a - 0.5}
// over the picture's x, the paper's scale and grain offset, and the texture
// size with its reciprocals.
//
// The burn, ps_c[33..43]: progress powers, {threshold, edge width, glow,
// alpha}, the four edge colours from the bright to the charred, the grain
// weights and noise scale, the luminance weights, the screen and texture
// ratios, the texture size, the fitted texture range.
// proshade.vert includes it with VIEWER_VERTEX defined, proshade.frag
// without; VIEWER_OWN_MAIN tells them the pair's main is here.
#if PS_VIEWER != 0
#define VIEWER_OWN_MAIN 1
#ifdef VIEWER_VERTEX
in vec4 a_position0;
in vec4 a_texcoord0;
in vec4 a_color0;
out vec2 v_view_uv;
out vec2 v_view_ndc;
out vec4 v_view_colour;
void main() {
  gl_Position = vec4(a_position0.xy, 0.0, 1.0);
  v_view_uv = a_texcoord0.xy;
  v_view_ndc = a_position0.xy;
  v_view_colour = a_color0;
}
#else
in vec2 v_view_uv;
in vec2 v_view_ndc;
in vec4 v_view_colour;
uniform vec4 ps_c[44];
uniform sampler2D ps_s0;
uniform sampler2D ps_s1;
uniform sampler2D ps_s2;
out vec4 o_color0;

// The picture's texel; outside 0..1 lies beyond its edges (black bars).
vec4 viewer_texel(vec2 uv) {
  vec2 inside = step(vec2(0.0), uv) * step(uv, vec2(1.0));
  return vec4(texture(ps_s0, uv).rgb, inside.x * inside.y);
}

#if PS_VIEWER == 3
void main() {
  vec4 c = viewer_texel(v_view_uv);
  // The grain: the paper texture's luminance, scaled across the screen.
  vec2 grain_uv = v_view_uv * ps_c[41].xy * ps_c[39].w / 4.0;
  float grain = dot(texture(ps_s1, grain_uv).rgb, ps_c[40].xyz);
  // Brighter parts of the picture burn in first.
  float lum = dot(c.rgb, ps_c[40].xyz);
  float level = clamp(0.65 * grain + 0.35 * (1.0 - lum), 0.0, 1.0);
  float threshold = ps_c[34].x * (1.0 + ps_c[34].y) - ps_c[34].y;
  float edge = clamp((threshold - level) / max(ps_c[34].y, 1e-4), 0.0, 1.0);
  // Behind the front: charred black, brown, orange, bright yellow, then the
  // picture.
  vec3 flame = edge < 0.33 ? mix(ps_c[38].rgb, ps_c[37].rgb, edge / 0.33)
             : edge < 0.66 ? mix(ps_c[37].rgb, ps_c[36].rgb, (edge - 0.33) / 0.33)
                           : mix(ps_c[36].rgb, ps_c[35].rgb, (edge - 0.66) / 0.34);
  float shown = smoothstep(0.0, 0.2, edge);
  vec3 colour = mix(flame * ps_c[34].z, c.rgb, smoothstep(0.75, 1.0, edge));
  o_color0 = vec4(colour * shown * c.a, shown * c.a * ps_c[34].w * v_view_colour.a);
}
#else
void main() {
  vec4 c = viewer_texel(v_view_uv);
  c.a *= v_view_colour.a;
  // The fold: past the line the page has turned away; a bright crease with
  // a soft edge runs along it.
  float past = dot(ps_c[33].xy, v_view_ndc) + ps_c[33].z;
  float x = max(past, 0.0);
  float fold = clamp(((ps_c[34].x * x + ps_c[34].y) * x + ps_c[34].z) * x + ps_c[34].w, 0.0, 1.0);
  // Past the soft edge the cubic turns back down: the page stays gone.
  float slope = (3.0 * ps_c[34].x * x + 2.0 * ps_c[34].y) * x + ps_c[34].z;
  if (x > 0.0 && slope < 0.0) fold = 1.0;
  c.a *= 1.0 - fold;
  c.rgb += vec3(0.35) * exp(-abs(past) * 0.08) * step(1.0, ps_c[33].w) * (1.0 - fold);
  // The slide: the picture leaves across its width, its edge torn by the
  // paper's grain.
  if (ps_c[35].x != 0.0) {
    float across = v_view_ndc.x * 0.5 + 0.5;
    vec2 paper_uv = v_view_uv * ps_c[36].xy + ps_c[36].zw;
    float tear = texture(ps_s1, paper_uv).r - 0.5;
    float shown = clamp(across * ps_c[35].x + ps_c[35].y + 0.5 + tear * 0.6, 0.0, 1.0);
    c.a *= shown;
    // Paper shows white along the torn edge.
    c.rgb = mix(c.rgb, vec3(0.92, 0.9, 0.86), smoothstep(0.35, 0.0, shown) * step(0.001, shown));
  }
#if PS_VIEWER == 2
  // The upscaled look: each texel of the picture shows as a soft cell of
  // the pattern, so that a small picture reads as enlarged on purpose.
  vec2 cell = fract(v_view_uv * ps_c[37].xy);
  float pattern = texture(ps_s2, cell).r;
  c.rgb *= mix(0.82, 1.08, pattern);
#endif
  o_color0 = c;
}
#endif
#endif
#endif
