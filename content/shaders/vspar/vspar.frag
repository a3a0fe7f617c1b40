#version 330 core
// The VSPar family's pixel shader: the sprite's texel (turned point-sprite
// coordinates, the frame of a sprite sheet), alpha from the texel or its
// luminance, the colour matrix, the particle colour, the colour exponent and
// fog. Registers (ps_c): 3 the fog colour, 4 (exponent, ...), 5 the
// alpha-mix row, 6-8 the colour matrix rows; sampler 0 the sprite.
in vec4 v_tile;
in vec2 v_corner;
in vec3 v_sprite;
in vec4 v_colour;
in float v_fog;
uniform vec4 ps_c[9];
uniform sampler2D ps_s0;
out vec4 o_color0;

void main() {
  vec2 c = v_corner;
  if (v_sprite.x > 0.5) {
    vec2 q = gl_PointCoord - 0.5;
    c = clamp(vec2(v_sprite.y * q.x + v_sprite.z * q.y, -v_sprite.z * q.x + v_sprite.y * q.y) + 0.5, 0.0, 1.0);
  }
  vec4 t = texture(ps_s0, v_tile.xy + c * v_tile.zw);
#if VP_HUE == 1
  t.rgb = vec3(dot(ps_c[6].rgb, t.rgb), dot(ps_c[7].rgb, t.rgb), dot(ps_c[8].rgb, t.rgb));
#endif
#if VP_ALPHA_FROM_LUMINANCE == 1
  t.a = dot(ps_c[5], t);
#endif
  vec4 colour = t * v_colour;
#if VP_GAMMA == 1
  colour.rgb = pow(max(colour.rgb, vec3(0.0)), vec3(ps_c[4].x));
#endif
#if VP_FOG == 1
  colour.rgb = mix(colour.rgb, ps_c[3].rgb, v_fog);
#endif
  o_color0 = colour;
}
