#version 330 core
// The VSPar family's vertex shader: one particle, computed whole from its
// index in the emission sequence, its ring slot, the noise table and the
// instance's salt. Nothing of a particle is kept between frames. Inputs: the
// index stream (texcoord0.x = vertex number), the corner stream (texcoord0 =
// corner x, corner y, quad number / 255) or a CPU-built point (position0 =
// place and age). Registers (vs_c):
//   0-3    local to clip, rows
//   4, 5   camera left and up in emitter space times the size scale (quads)
//   6      camera position in emitter space
//   7      (ring base / capacity, 1 / capacity, capacity); 8 the salt
//   9      (local time t', base index, progress scale, progress offset)
//   10     (1 / rate, -jitter / rate, drop scale)
//   11     acceleration: half gravity, or the drag model's end velocity
//   12     drag (exp2 factor, 1 / drag)
//   13-18  spawn boxes: (size, start) per box
//   19     (cone cosine, its sine, camera bias)
//   20-21  tile arguments; 22 a fixed frame (column / c, row / w, 1 / c, 1 / w)
//   23     direction scale; 24 added velocity; 25 fixed direction added
//   26     fog (scale, no-fog value, depth scale, depth bias)
//   27-28  oscillator; 29-44 attribute blocks; 45-48 colour terms
//   49-50  over-life pairs (delta, start); 51-52 colour over life
//   53-54  factor values; 55 colour factors
//   56     path (time of the first record, 1 / interval, last record)
//   57...  path records; 189-200 the noise table
in vec4 a_position0;
in vec4 a_texcoord0;
uniform vec4 vs_c[201];
out vec4 v_tile;     // offset (xy) and scale (zw) of the sprite's frame
out vec2 v_corner;   // quads: the corner's texture coordinate
out vec3 v_sprite;   // x: 1 for point sprites; y, z: cosine and sine of the turn
out vec4 v_colour;
out float v_fog;     // share of the fog colour

// Key fields the packing depends on.
#define POINTS_ON_CPU (VP_INSTANCE_KIND == 3 || VP_INSTANCE_KIND_HIGH == 1)
#if VP_INSTANCE_KIND_HIGH == 0 && (VP_INSTANCE_KIND == 1 || VP_INSTANCE_KIND == 2)
#define PATH_KIND VP_INSTANCE_KIND
#else
#define PATH_KIND 0
#endif
#define IN_CONE ((VP_MOTION != 0 && (VP_DIRECTION == 2 || VP_DIRECTION == 3)) || VP_RADIUS != 0)
#define HAS_SPIN (VP_ROTATION != 0)

// Per scalar attribute lane: random, oscillated, fixed value present.
const bool kRandom[11] = bool[11](VP_LIFE_RANDOM == 1, VP_MOTION != 0 && VP_SPEED == 2, VP_SIZE_RANDOM == 1,
                                  VP_RADIUS >= 2, HAS_SPIN && VP_SPIN_RANDOM == 1, IN_CONE && VP_CONE == 3,
                                  VP_STRETCH == 2, VP_ROTATION == 2, HAS_SPIN && VP_SPIN_RANDOM == 1,
                                  IN_CONE && VP_CONE != 0, VP_ATLAS == 2 && VP_ATLAS_ANIMATED == 1);
const bool kOsc[11] = bool[11](VP_LIFE_OSC == 1, VP_SPEED_OSC == 1, VP_SIZE_OSC == 1, VP_RADIUS_OSC == 1,
                               VP_SPIN_OSC == 1, VP_CONE_WIDE == 1, VP_STRETCH_OSC == 1, false, false, false, false);
const bool kFixed[11] = bool[11](true, VP_MOTION != 0 && VP_SPEED != 0, true, VP_RADIUS != 0, HAS_SPIN, false,
                                 VP_STRETCH != 0, HAS_SPIN, false, false, false);

// Block of a lane: 0 fixed (K), 1 oscillated only (S1, S3), 2 random (V1,
// V2, and W3, W4 when also oscillated), -1 none.
int lane_block(int lane) {
  if (!kRandom[lane] && !kOsc[lane]) return kFixed[lane] ? 0 : -1;
  return kRandom[lane] ? 2 : 1;
}
int lane_place(int lane) {
  int b = lane_block(lane), n = 0;
  for (int i = 0; i < lane; i++) n += lane_block(i) == b ? 1 : 0;
  return n;
}
int lane_place_w(int lane) {
  int n = 0;
  for (int i = 0; i < lane; i++) n += kRandom[i] && kOsc[i] ? 1 : 0;
  return n;
}
float lane_at(int reg, int at) { return vs_c[reg + at / 4][at % 4]; }

// A lane's value for random number u and oscillator output o.
float attr(int lane, float u, float o, float fallback) {
  int b = lane_block(lane);
  int at = lane_place(lane);
  if (b == 0) return lane_at(29, at);
  if (b == 1) return lane_at(39, at) + o * lane_at(37, at);
  if (b == 2) {
    float offset = lane_at(34, at), span = lane_at(31, at);
    if (kOsc[lane]) {
      int w = lane_place_w(lane);
      offset += o * lane_at(43, w);
      span += o * lane_at(41, w);
    }
    return offset + span * u;
  }
  return fallback;
}

// Factor values (emitter progress) in the order life, speed, size, radius,
// spin, stretch; over-life pairs in the order size, spin, stretch.
#define F_SPEED_ON (VP_MOTION != 0 && VP_SPEED != 0 && VP_SPEED_FACTOR == 1)
#define F_RADIUS_ON (VP_RADIUS != 0 && VP_RADIUS_FACTOR == 1)
#define F_SPIN_ON (HAS_SPIN && VP_SPIN_FACTOR == 1)
#define F_STRETCH_ON (VP_STRETCH != 0 && VP_STRETCH_FACTOR == 1)
#define F_AT_SPEED (VP_LIFE_FACTOR)
#define F_AT_SIZE (F_AT_SPEED + (F_SPEED_ON ? 1 : 0))
#define F_AT_RADIUS (F_AT_SIZE + VP_SIZE_FACTOR)
#define F_AT_SPIN (F_AT_RADIUS + (F_RADIUS_ON ? 1 : 0))
#define F_AT_STRETCH (F_AT_SPIN + (F_SPIN_ON ? 1 : 0))
#define A_SPIN_ON (HAS_SPIN && VP_SPIN_SCALE == 1)
#define A_STRETCH_ON (VP_STRETCH != 0 && VP_STRETCH_SCALE == 1)
#define A_AT_SPIN (VP_SIZE_SCALE)
#define A_AT_STRETCH (A_AT_SPIN + (A_SPIN_ON ? 1 : 0))

// Value times 1 + p (factor - 1) for a particle born at emitter progress p.
float by_factor(float v, int at, float p) { return v * (1.0 + p * lane_at(53, at)); }
// The over-life multiplier of pair j at normalised age a.
float over_life(int j, float a) { return lane_at(49, 2 * j + 1) + lane_at(49, 2 * j) * a; }

// Four random numbers in [0, 1) of stream k for the particle's ring slot s:
// the same slot gives the same numbers every frame.
float g_slot;
vec4 rnd(int k) {
  vec4 a = fract(g_slot * vs_c[189 + k] + vs_c[8]);
  a += dot(a, a.wzxy + 33.33);
  return fract((a.xxyz + a.yzzw) * a.zywx);
}

void cull() {
  gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
  gl_PointSize = 0.0;
  v_tile = vec4(0.0);
  v_corner = vec2(0.0);
  v_sprite = vec3(0.0);
  v_colour = vec4(0.0);
  v_fog = 0.0;
}

void main() {
  // Which particle, born when, how old.
#if POINTS_ON_CPU
  float index = float(gl_VertexID);
  g_slot = fract(index * vs_c[7].y);
  float age = a_position0.w;
  float birth = vs_c[9].x - age;
  vec2 corner = vec2(0.0);
#elif VP_QUADS == 1
  float index = vs_c[9].y + floor(a_texcoord0.z * 255.0 + 0.5);
  g_slot = fract(vs_c[7].x + index * vs_c[7].y);
  vec2 corner = a_texcoord0.xy - 0.5;
  float birth = index * vs_c[10].x;
#else
  float index = vs_c[9].y + a_texcoord0.x;
  g_slot = fract(vs_c[7].x + index * vs_c[7].y);
  vec2 corner = vec2(0.0);
  float birth = index * vs_c[10].x;
#endif
  vec4 r0 = rnd(0), r1 = rnd(1), r2 = rnd(2), r3 = rnd(3);
#if !POINTS_ON_CPU
#if VP_EMIT_JITTER == 1
  birth -= r3.x * vs_c[10].y;
#endif
  float age = vs_c[9].x - birth;
#endif
  float ramp = birth * vs_c[9].z + vs_c[9].w;
  float p = clamp(ramp, 0.0, 1.0);
#if VP_EMIT_TAPER == 1 && !POINTS_ON_CPU
  // A falling rate drops particles at random as the emitter nears its end.
  if (ramp > r3.y * vs_c[10].z) {
    cull();
    return;
  }
#endif

  // The emitter oscillator at the particle's birth.
  float o = 0.0;
#if VP_OSCILLATOR == 1 && VP_SOFT == 1
  // The emitter's oscillator mode chose the shape: register 28 w says which.
  if (vs_c[28].w == 2.0)
    o = clamp(vs_c[28].z + abs(vs_c[28].x * fract(vs_c[27].x * birth + vs_c[27].y) + vs_c[28].y), 0.0, 1.0);
  else if (vs_c[28].w == 3.0)
    o = fract(vs_c[27].x * birth + vs_c[27].y);
  else
    o = clamp(vs_c[27].w + vs_c[27].z * sin(vs_c[27].x * birth + vs_c[27].y), 0.0, 1.0);
#elif VP_OSCILLATOR == 1
  o = clamp(vs_c[27].w + vs_c[27].z * sin(vs_c[27].x * birth + vs_c[27].y), 0.0, 1.0);
#elif VP_OSCILLATOR == 2
  o = clamp(vs_c[28].z + abs(vs_c[28].x * fract(vs_c[27].x * birth + vs_c[27].y) + vs_c[28].y), 0.0, 1.0);
#elif VP_OSCILLATOR == 3
  o = fract(vs_c[27].x * birth + vs_c[27].y);
#endif

  float life = attr(0, r0.x, o, 1.0);
#if VP_LIFE_FACTOR == 1
  life = by_factor(life, 0, p);
#endif
  float a = age * life;  // normalised age
  if (!(a >= 0.0 && a <= 1.0)) {
    cull();
    return;
  }

  // Emission direction: around the emitter's z axis.
  vec3 dir = vec3(0.0, 0.0, 1.0);
#if VP_CONE != 0 && IN_CONE
#if VP_CONE == 1
  float cosv = 0.0;
#elif VP_CONE == 2
  float cosv = vs_c[19].x;
#else
  float cosv = attr(5, r1.y, o, vs_c[19].x);
#endif
  float sinv = sqrt(max(1.0 - cosv * cosv, 0.0));
  float azimuth = attr(9, r2.y, o, 0.0);
  dir = vec3(sinv * cos(azimuth), sinv * sin(azimuth), cosv);
#endif

  // Spawn place: radius along the direction, then the boxes.
  vec3 place = vec3(0.0);
#if POINTS_ON_CPU
  place = a_position0.xyz;
#endif
#if VP_RADIUS != 0
  float radius = attr(3, r0.w, o, 0.0);
#if F_RADIUS_ON
  radius = by_factor(radius, F_AT_RADIUS, p);
#endif
#if VP_RADIUS == 3
  radius = sqrt(max(radius, 0.0));
#elif VP_RADIUS == 4
  radius = pow(max(radius, 0.0), 1.0 / 3.0);
#endif
  place += dir * radius;
#endif
#if VP_BOXES >= 1
  place += vs_c[14].xyz + vs_c[13].xyz * rnd(4).xyz;
#endif
#if VP_BOXES >= 2
  place += vs_c[16].xyz + vs_c[15].xyz * rnd(5).xyz;
#endif
#if VP_BOXES >= 3
  place += vs_c[18].xyz + vs_c[17].xyz * rnd(6).xyz;
#endif

  // Launch velocity and the motion model.
  vec3 velocity = vec3(0.0);
#if VP_MOTION != 0
  float speed = attr(1, r0.y, o, 0.0);
#if F_SPEED_ON
  speed = by_factor(speed, F_AT_SPEED, p);
#endif
  vec3 aim = VP_DIRECTION != 0 ? dir : vec3(0.0);
#if VP_DIRECTION == 3
  aim *= vs_c[23].xyz;
#endif
#if VP_VELOCITY_MADD == 1
  aim += vs_c[25].xyz;
#endif
  velocity = speed * aim;
#if VP_VELOCITY_ADD == 1
  velocity += vs_c[24].xyz;
#endif
#endif
  vec3 now_velocity = velocity;
#if VP_MOTION == 1
  place += velocity * age;
#elif VP_MOTION == 2
  place += velocity * age + vs_c[11].xyz * (age * age);
  now_velocity = velocity + 2.0 * vs_c[11].xyz * age;
#elif VP_MOTION == 3
  float decay = exp2(vs_c[12].x * age);
  place += vs_c[12].y * (velocity - vs_c[11].xyz) * (1.0 - decay) + age * vs_c[11].xyz;
  now_velocity = decay * velocity + (1.0 - decay) * vs_c[11].xyz;
#endif

  // Along a recorded path: the emitter where it was at the birth.
#if PATH_KIND == 1 || PATH_KIND == 2
  float f = clamp((birth - vs_c[56].x) * vs_c[56].y, 0.0, vs_c[56].z);
  int i0 = int(floor(f));
  int i1 = min(i0 + 1, int(vs_c[56].z));
  float k = f - float(i0);
#if PATH_KIND == 1
  place += mix(vs_c[57 + i0].xyz, vs_c[57 + i1].xyz, k);
#else
  vec4 m0 = mix(vs_c[57 + 3 * i0], vs_c[57 + 3 * i1], k);
  vec4 m1 = mix(vs_c[58 + 3 * i0], vs_c[58 + 3 * i1], k);
  vec4 m2 = mix(vs_c[59 + 3 * i0], vs_c[59 + 3 * i1], k);
  place = vec3(dot(m0, vec4(place, 1.0)), dot(m1, vec4(place, 1.0)), dot(m2, vec4(place, 1.0)));
  now_velocity = vec3(dot(m0.xyz, now_velocity), dot(m1.xyz, now_velocity), dot(m2.xyz, now_velocity));
#endif
#endif

#if VP_CAMERA_BIAS == 1
  vec3 to_camera = vs_c[6].xyz - place;
  place += to_camera * (vs_c[19].z * inversesqrt(max(dot(to_camera, to_camera), 1e-12)));
#endif

  // Size, turn and stretch.
  float size = attr(2, r0.z, o, 0.0);
#if VP_SIZE_SCALE == 1
  size *= over_life(0, a);
#endif
#if VP_SIZE_FACTOR == 1
  size = by_factor(size, F_AT_SIZE, p);
#endif
  float angle = 0.0;
#if HAS_SPIN
  float spin = attr(4, r1.x, o, 0.0) * attr(8, r2.x, o, 1.0);
#if F_SPIN_ON
  spin = by_factor(spin, F_AT_SPIN, p);
#endif
#if A_SPIN_ON
  // The turn so far: the spin rate's over-life multiplier integrated.
  float turned = age * (lane_at(49, 2 * A_AT_SPIN + 1) + 0.5 * lane_at(49, 2 * A_AT_SPIN) * a);
#else
  float turned = age;
#endif
  angle = attr(7, r1.w, o, 0.0) + spin * turned;
#endif
  float ca = cos(angle), sa = sin(angle);

  // The frame of a sprite sheet.
  v_tile = vec4(0.0, 0.0, 1.0, 1.0);
#if VP_ATLAS == 1 && VP_ATLAS_ANIMATED == 0
  v_tile = vec4(vs_c[22].xy, vs_c[22].zw);
#elif VP_ATLAS != 0
#if VP_ATLAS == 1
  float frame = vs_c[21].z;
#elif VP_ATLAS_ANIMATED == 1
  float frame = attr(10, r2.z, o, 0.0);
#else
  float frame = floor(r2.z * vs_c[21].x * 0.9999999);
#endif
#if VP_ATLAS_ANIMATED == 1
  frame += age * vs_c[20].w;
#endif
  frame = floor(frame);
  frame -= vs_c[21].x * floor((frame + 0.5) * vs_c[21].y);
  float row = floor((frame + 0.5) * vs_c[20].x);
  float column = frame - row * vs_c[20].z;
  v_tile = vec4(column * vs_c[20].x, row * vs_c[20].y, vs_c[20].xy);
#endif

  vec3 offset = vec3(0.0);
#if VP_QUADS == 1
  v_sprite = vec3(0.0, 1.0, 0.0);
  v_corner = vec2(corner.x + 0.5, 0.5 - corner.y);
#if VP_STRETCH != 0
  float stretch = attr(6, r1.z, o, 0.0);
#if A_STRETCH_ON
  stretch *= over_life(A_AT_STRETCH, a);
#endif
#if F_STRETCH_ON
  stretch = by_factor(stretch, F_AT_STRETCH, p);
#endif
  // Along the velocity, turned toward the camera.
  float v_len = length(now_velocity);
  vec3 axis = v_len > 1e-6 ? now_velocity / v_len : vec3(0.0, 0.0, 1.0);
  vec3 side = cross(axis, vs_c[6].xyz - place);
  side *= inversesqrt(max(dot(side, side), 1e-12));
  offset = side * (corner.x * size) + axis * (corner.y * (size + v_len * min(stretch, age)));
#else
  vec2 turned_corner = vec2(ca * corner.x - sa * corner.y, sa * corner.x + ca * corner.y) * size;
  offset = vs_c[4].xyz * turned_corner.x + vs_c[5].xyz * turned_corner.y;
#endif
#else
  v_sprite = vec3(1.0, ca, sa);
  v_corner = vec2(0.0);
#endif

  vec4 local = vec4(place + offset, 1.0);
  gl_Position = vec4(dot(vs_c[0], local), dot(vs_c[1], local), dot(vs_c[2], local), dot(vs_c[3], local));
#if VP_QUADS == 0
  // The size lane arrives in pixels at unit distance.
  gl_PointSize = size / max(gl_Position.w, 1e-6);
#endif

  // Colour: drawn between its ends, over life, by emitter progress.
  vec4 colour = vec4(1.0);
#if VP_COLOUR != 0
  colour = vs_c[45];
#if VP_COLOUR_REQUEST == 1
  colour += o * vs_c[47];
#endif
#if VP_COLOUR == 2
  vec4 span = vs_c[46];
#if VP_COLOUR_REQUEST == 1
  span += o * vs_c[48];
#endif
  colour += span * r2.w;
#endif
#if VP_COLOUR_SCALE == 1
  colour *= vs_c[52] + vs_c[51] * a;
#endif
#if VP_COLOUR_FACTOR == 1
  colour *= 1.0 + p * vs_c[55];
#endif
#endif
  v_colour = clamp(colour, 0.0, 1.0);

#if VP_FOG == 1
  // Visibility falls linearly with depth; (0, 1, 0, 0) is no fog.
  float seen = clamp(gl_Position.w * vs_c[26].z + vs_c[26].w, 0.0, 1.0);
  v_fog = vs_c[26].x != 0.0 ? 1.0 - seen : 1.0 - vs_c[26].y;
#else
  v_fog = 0.0;
#endif
}
