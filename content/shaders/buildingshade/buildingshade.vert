#version 330 core
// The BuildingShade family's vertex shader. Per run: vs_c[23] the camera
// position, vs_c[25] G (fog scale and bias, distance fade scale and bias),
// vs_c[26] I (height gradient axis and offset), vs_c[29] the sun direction,
// vs_c[30] E (sky tint, strength in w), vs_c[31] F (window band spacing in
// x, fog scale and bias in y and z). Per item: vs_c[0..3] the object to clip
// matrix, vs_c[4..6] the normal matrix, vs_c[20..22] the world rows (the
// position decode folded into both), vs_c[24] the record's glow (its random
// value in x, its intensity in y; 0 for parts that do not glow); per
// instance vs_c[27] the ambient and vs_c[28] the diffuse colour.
in vec4 a_position0;
in vec3 a_normal0;
in vec4 a_texcoord0;
uniform vec4 vs_c[32];
out vec4 v_uv;      // texture coordinates, window band, height gradient
out vec4 v_colour;  // lit colour, distance fade in alpha
out vec3 v_normal;  // world normal
out vec3 v_eye;     // world position to the camera
out float v_fog;    // 1 near, 0 fully fogged

// A glowing part's lamp light: a warm colour at the glow's intensity, each
// part between 70% and full by its random value.
const vec3 kGlowColour = vec3(0.55, 0.38, 0.16);
const float kGlowFlicker = 0.7;

void main() {
  vec4 p = vec4(a_position0.xyz, 1.0);
  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));
  vec3 world = vec3(dot(vs_c[20], p), dot(vs_c[21], p), dot(vs_c[22], p));
  vec3 n = normalize(vec3(dot(vs_c[4].xyz, a_normal0), dot(vs_c[5].xyz, a_normal0), dot(vs_c[6].xyz, a_normal0)) +
                     vec3(0.0, 1e-6, 0.0));
  v_normal = n;
  v_eye = vs_c[23].xyz - world;
  float distance = length(v_eye);
  float sun = max(dot(n, vs_c[29].xyz), 0.0);
  float sky = (1.0 - abs(n.y)) * vs_c[30].w;
  vec3 glow = kGlowColour * (vs_c[24].y * (kGlowFlicker + (1.0 - kGlowFlicker) * vs_c[24].x));
  vec3 lit = vs_c[27].rgb + vs_c[28].rgb * sun + vs_c[30].rgb * sky + glow;
  float fade = clamp(distance * vs_c[25].z + vs_c[25].w, 0.0, 1.0);
  v_colour = vec4(lit, fade);
  v_fog = clamp(distance * vs_c[31].y + vs_c[31].z, 0.0, 1.0);
  v_uv = vec4(a_texcoord0.xy, world.y / max(vs_c[31].x, 1e-3), clamp(dot(world, vs_c[26].xyz) + vs_c[26].w, 0.0, 1.0));
}
