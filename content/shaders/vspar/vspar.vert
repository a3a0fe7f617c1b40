#version 330 core
// The VSPar family's vertex shader: one corner of a particle, moved along its
// path from the state it was born with. Inputs: position = birth place (xyz)
// and age 0..1 (w); texcoord0 = birth velocity (xyz) and seed (w); texcoord1 =
// corner -1..1 (xy), birth rotation (z) and lifetime (w); colour0 = the birth
// colour. Constants:
//   vs_c[0..3]  world to clip, rows
//   vs_c[4]     camera right (xyz), time (w)
//   vs_c[5]     camera up (xyz), camera bias (w)
//   vs_c[6]     gravity (xyz), drag (w)
//   vs_c[7]     size: start, end, random share, factor
//   vs_c[8]     speed scale, stretch, spawn radius, spin
//   vs_c[9]     oscillator: rate, depth, phase, life factor
//   vs_c[10]    colour at birth
//   vs_c[11]    colour at death
//   vs_c[12]    sprite sheet: columns, rows, frame rate, frames
//   vs_c[13]    emission direction (xyz), cone width (w)
//   vs_c[14]    added velocity (xyz), velocity scale (w)
//   vs_c[15]    fog start, fog range, box size, jitter
in vec4 a_position0;
in vec4 a_texcoord0;
in vec4 a_texcoord1;
in vec4 a_color0;
uniform vec4 vs_c[16];
out vec2 v_uv;
out vec4 v_colour;
out float v_fog;

float hash(float n) { return fract(sin(n) * 43758.5453); }

void main() {
  float age = clamp(a_position0.w, 0.0, 1.0);
  float seed = a_texcoord0.w;
  float life = max(a_texcoord1.w, 1e-3);
#if VP_LIFE_FACTOR == 1
  life *= vs_c[9].w;
#endif
#if VP_LIFE_RANDOM == 1
  life *= 0.5 + hash(seed + 1.0);
#endif
  float t = age * life;
  float osc = 0.0;
#if VP_OSCILLATOR != 0
  osc = sin(vs_c[9].x * t + vs_c[9].z * float(VP_OSCILLATOR)) * vs_c[9].y;
#endif
#if VP_LIFE_OSC == 1
  t *= 1.0 + osc;
#endif

  // Where the particle is.
  vec3 place = a_position0.xyz;
#if VP_RADIUS != 0
  vec3 dir = normalize(vec3(hash(seed), hash(seed + 2.0), hash(seed + 3.0)) - 0.5 + 1e-4);
  float radius = vs_c[8].z * float(VP_RADIUS) / 7.0;
#if VP_RADIUS_FACTOR == 1
  radius *= vs_c[7].w;
#endif
#if VP_RADIUS_OSC == 1
  radius *= 1.0 + osc;
#endif
  place += dir * radius;
#endif
#if VP_BOXES != 0
  place += (vec3(hash(seed + 4.0), hash(seed + 5.0), hash(seed + 6.0)) - 0.5) * vs_c[15].z * float(VP_BOXES);
#endif

  vec3 velocity = a_texcoord0.xyz;
#if VP_DIRECTION != 0
  velocity += vs_c[13].xyz * float(VP_DIRECTION);
#endif
#if VP_CONE != 0
  velocity += (vec3(hash(seed + 7.0), hash(seed + 8.0), hash(seed + 9.0)) - 0.5) * vs_c[13].w * float(VP_CONE);
#endif
#if VP_CONE_WIDE == 1
  velocity = normalize(velocity + 1e-4) * length(velocity);
#endif
#if VP_VELOCITY_ADD == 1
  velocity += vs_c[14].xyz;
#endif
#if VP_VELOCITY_MADD == 1
  velocity *= vs_c[14].w;
#endif
  float speed = 1.0;
#if VP_SPEED == 1
  speed = vs_c[8].x;
#elif VP_SPEED == 2
  speed = vs_c[8].x * (0.5 + hash(seed + 10.0));
#endif
#if VP_SPEED_FACTOR == 1
  speed *= vs_c[7].w;
#endif
#if VP_SPEED_OSC == 1
  speed *= 1.0 + osc;
#endif
  velocity *= speed;

#if VP_MOTION == 0
  vec3 moved = vec3(0.0);
#elif VP_MOTION == 1
  vec3 moved = velocity * t;
#elif VP_MOTION == 2
  vec3 moved = velocity * t + 0.5 * vs_c[6].xyz * t * t;
#else
  float k = max(vs_c[6].w, 1e-4);
  vec3 moved = (velocity - vs_c[6].xyz / k) * (1.0 - exp(-k * t)) / k + vs_c[6].xyz * t / k;
#endif
  place += moved;
#if VP_EMIT_JITTER == 1
  place += velocity * vs_c[15].w * hash(seed + 11.0);
#endif

  // Its size.
  float size = vs_c[7].x;
#if VP_SIZE_SCALE == 1
  size = mix(vs_c[7].x, vs_c[7].y, age);
#endif
#if VP_SIZE_RANDOM == 1
  size *= 1.0 - vs_c[7].z * hash(seed + 12.0);
#endif
#if VP_SIZE_FACTOR == 1
  size *= vs_c[7].w;
#endif
#if VP_SIZE_OSC == 1
  size *= 1.0 + osc;
#endif
#if VP_EMIT_TAPER == 1
  size *= 1.0 - age;
#endif

  // Its corner, turned and stretched.
  vec2 corner = a_texcoord1.xy;
  float angle = 0.0;
#if VP_ROTATION == 1
  angle = a_texcoord1.z;
#elif VP_ROTATION == 2
  angle = a_texcoord1.z * hash(seed + 13.0);
#endif
  float spin = vs_c[8].w;
#if VP_SPIN_RANDOM == 1
  spin *= hash(seed + 14.0) * 2.0 - 1.0;
#endif
#if VP_SPIN_SCALE == 1
  spin *= 1.0 - age;
#endif
#if VP_SPIN_FACTOR == 1
  spin *= vs_c[7].w;
#endif
#if VP_SPIN_OSC == 1
  spin *= 1.0 + osc;
#endif
  angle += spin * t;
  corner = mat2(cos(angle), sin(angle), -sin(angle), cos(angle)) * corner;
  vec3 right = vs_c[4].xyz, up = vs_c[5].xyz;
#if VP_STRETCH != 0
  float stretch = vs_c[8].y;
#if VP_STRETCH == 2
  stretch *= hash(seed + 15.0);
#endif
#if VP_STRETCH_SCALE == 1
  stretch *= 1.0 - age;
#endif
#if VP_STRETCH_FACTOR == 1
  stretch *= vs_c[7].w;
#endif
#if VP_STRETCH_OSC == 1
  stretch *= 1.0 + osc;
#endif
  up = normalize(velocity + 1e-4) * (1.0 + stretch * length(velocity));
#endif
#if VP_QUADS == 1
  vec3 offset = (right * corner.x + up * corner.y) * size;
#else
  vec3 offset = vec3(0.0);
  gl_PointSize = size;
#endif
#if VP_INSTANCE_KIND != 0 || VP_INSTANCE_KIND_HIGH != 0
  offset *= 1.0 + 0.0 * float(VP_INSTANCE_KIND + 4 * VP_INSTANCE_KIND_HIGH);
#endif
  vec4 p = vec4(place + offset, 1.0);
  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));
#if VP_CAMERA_BIAS == 1
  gl_Position.z -= vs_c[5].w * gl_Position.w;
#endif

  // Its picture and colour.
  v_uv = corner * 0.5 + 0.5;
#if VP_ATLAS != 0
  float frames = max(vs_c[12].x * vs_c[12].y, 1.0);
#if VP_ATLAS == 2
  float frame = floor(hash(seed + 16.0) * frames);
#else
  float frame = floor(vs_c[12].w);
#endif
#if VP_ATLAS_ANIMATED == 1
  frame = mod(frame + floor(t * vs_c[12].z), frames);
#endif
  v_uv = (v_uv + vec2(mod(frame, vs_c[12].x), floor(frame / max(vs_c[12].x, 1.0)))) / max(vs_c[12].xy, vec2(1.0));
#endif
#if VP_COLOUR == 0
  v_colour = a_color0;
#elif VP_COLOUR == 1
  v_colour = vs_c[10];
#else
  v_colour = mix(vs_c[10], vs_c[11], age) * a_color0;
#endif
#if VP_COLOUR_SCALE == 1
  v_colour.a *= 1.0 - age;
#endif
#if VP_COLOUR_FACTOR == 1
  v_colour.rgb *= vs_c[7].w;
#endif
#if VP_COLOUR_REQUEST == 1
  v_colour *= vs_c[11].a;
#endif
#if VP_FOG == 1
  v_fog = clamp((gl_Position.w - vs_c[15].x) / max(vs_c[15].y, 1e-3), 0.0, 1.0);
#else
  v_fog = 0.0;
#endif
}
