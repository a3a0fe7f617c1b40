// Keyframe tracks: packed words decoded (and damaged words refused), keys
// sampled, the shakes, and the camera track player's fades, clamps and
// onset cursor.
#include "env/scene/keyframe_track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/music/onsets.h"
#include "core/memory/arena.h"
#include "render/view/cameras.h"
#include "tools/track_writer/track_writer.h"

namespace {

// Packed track words: header, then per channel its literal and run words.
struct TrackWords {
  std::vector<uint16_t> words;
  TrackWords(uint16_t count, uint16_t rate) {
    words = {count, 0, rate};
    for (int c = 0; c < 5; ++c) {
      words.push_back(0);
      words.push_back(32767);  // min 0, max 32767: a sample is its own value
    }
  }
  TrackWords& literal(uint16_t size) {
    words.push_back(size);
    return *this;
  }
  TrackWords& run(uint16_t count, uint16_t size) {
    words.push_back(uint16_t(0x8000u | count));
    words.push_back(size);
    return *this;
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b;
    for (uint16_t w : words) {
      b.push_back(uint8_t(w));
      b.push_back(uint8_t(w >> 8));
    }
    return b;
  }
};

// Channel c of key k.
float key_channel(const KeyframeTrack& track, uint32_t key, uint32_t channel) {
  const uint32_t slot[5] = {2, 3, 4, 0, 1};
  return track.keys[key * 5 + slot[channel]];
}

class KeyframeTrackTest : public ::testing::Test {
 protected:
  ArenaScope arena_;
};

TEST_F(KeyframeTrackTest, RunsAndLiteralsFillTheChannels) {
  // Three keys; channel 0 a run of 3 x 1000, the others literals or runs.
  TrackWords w(3, 30);
  w.run(3, 1000).literal(1).literal(2).literal(3).run(2, 7).literal(9).run(0, 555).run(3, 32767).run(3, 0);
  const std::vector<uint8_t> b = w.bytes();
  KeyframeTrack t{};
  ASSERT_TRUE(env_decode_keyframe_words(b.data(), b.size(), &t));
  EXPECT_EQ(t.count, 3u);
  EXPECT_FLOAT_EQ(t.rate, 30.0f);
  const float want[3][5] = {{1000, 1, 7, 32767, 0}, {1000, 2, 7, 32767, 0}, {1000, 3, 9, 32767, 0}};
  for (uint32_t k = 0; k < 3; ++k)
    for (uint32_t c = 0; c < 5; ++c) EXPECT_NEAR(key_channel(t, k, c), want[k][c], 0.01f) << k << " " << c;
}

// Damaged words: the decoder refuses them and the caller keeps its track.
TEST_F(KeyframeTrackTest, DamagedWordsAreRefused) {
  const TrackWords whole = [] {
    TrackWords w(2, 30);
    for (int c = 0; c < 5; ++c) w.literal(uint16_t(c)).literal(uint16_t(c + 1));
    return w;
  }();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"header cut short", [&] { std::vector<uint8_t> b = whole.bytes(); b.resize(20); return b; }()},
      {"no keys", [&] { TrackWords w = whole; w.words[0] = 0; return w.bytes(); }()},
      {"rate 0", [&] { TrackWords w = whole; w.words[2] = 0; return w.bytes(); }()},
      {"a run word without its sample", [] { TrackWords w(2, 30); w.words.push_back(0x8002); return w.bytes(); }()},
  };
  for (const Case& c : cases) {
    KeyframeTrack t{7.0f, 99, nullptr};
    EXPECT_FALSE(env_decode_keyframe_words(c.bytes.data(), c.bytes.size(), &t)) << c.name;
    EXPECT_EQ(t.count, 99u) << c.name;
  }
  // Every shorter stream ends early.
  const std::vector<uint8_t> b = whole.bytes();
  for (size_t n = 0; n < b.size(); ++n) {
    KeyframeTrack t{};
    EXPECT_FALSE(env_decode_keyframe_words(b.data(), n, &t)) << n;
  }
  KeyframeTrack t{};
  EXPECT_TRUE(env_decode_keyframe_words(b.data(), b.size(), &t));
  // A run past the last key ends there; the next channel starts after it.
  TrackWords over(2, 30);
  over.run(9, 5).run(2, 6).run(2, 7).run(2, 8).run(2, 9);
  const std::vector<uint8_t> ob = over.bytes();
  ASSERT_TRUE(env_decode_keyframe_words(ob.data(), ob.size(), &t));
  EXPECT_NEAR(key_channel(t, 1, 0), 5.0f, 0.01f);
  EXPECT_NEAR(key_channel(t, 1, 1), 6.0f, 0.01f);
}

TEST_F(KeyframeTrackTest, DefaultTrackAndSampling) {
  KeyframeTrack d{};
  env_default_keyframe_track(&d);
  EXPECT_EQ(d.count, 1u);
  EXPECT_FLOAT_EQ(d.rate, 30.0f);
  // One key: that key at every time and all rates 0.
  for (float t : {-5.0f, 0.0f, 3.3f, 1e9f, NAN}) {
    const TrackSample s = env_sample_keyframe_track(d, t);
    EXPECT_FLOAT_EQ(s.values[0], -1.129228f) << t;
    EXPECT_FLOAT_EQ(s.values[2], 33.183f) << t;
    for (float r : s.rates) EXPECT_EQ(r, 0.0f) << t;
  }
  TrackWords w(3, 10);
  w.literal(0).literal(100).literal(400);
  for (int c = 1; c < 5; ++c) w.run(3, uint16_t(c));
  const std::vector<uint8_t> b = w.bytes();
  KeyframeTrack t{};
  ASSERT_TRUE(env_decode_keyframe_words(b.data(), b.size(), &t));
  struct Case {
    float t;
    float value0;
    float rate0;  // rates[2] is channel 0's
  } cases[] = {
      {0.05f, 50.0f, 1000.0f},   // halfway between keys 0 and 1
      {0.15f, 250.0f, 3000.0f},  // between keys 1 and 2
      {0.5f, 400.0f, 3000.0f},   // beyond the last key: backward difference
      {-0.1f, 400.0f, 3000.0f},  // before the first: the last key too
  };
  for (const Case& c : cases) {
    const TrackSample s = env_sample_keyframe_track(t, c.t);
    EXPECT_NEAR(s.values[0], c.value0, 0.05f) << c.t;
    EXPECT_NEAR(s.rates[2], c.rate0, 0.5f) << c.t;
  }
}

TEST_F(KeyframeTrackTest, ShakeResponses) {
  struct Case {
    const char* name;
    ShakeImpulse shake;
    float age;
    float x, y;
  } cases[] = {
      {"kick at 0", {0, 2.0f, 3.0f, 1.0f, 0.5f, 0}, 0.0f, 0.0f, 0.0f},
      {"kick at 1", {0, 2.0f, 1.0f, 1.0f, 0.5f, 0}, 1.0f, 2.0f * std::exp(-1.0f), std::exp(-1.0f)},
      {"onset wobble at a quarter period", kOnsetShake, 0.03125f,
       0.0f, 0.07853982f / 50.265484f * std::exp(-0.5f * 5.0f * 0.03125f)},
      {"cut-off wobble past its end", {2, 1.0f, 3.0f, 0.5f, 1.0f, 1.0f}, 0.6f, 0.0f, 0.0f},
      {"cut-off wobble half faded", {2, 1.0f, 1.5707964f, 1.05f, 1.0f, 2.0f}, 1.0f, 0.5f, 1.0f},
  };
  for (const Case& c : cases) {
    const Float2 r = env_shake_impulse(c.shake, c.age);
    EXPECT_NEAR(r.x, c.x, 1e-5f) << c.name;
    EXPECT_NEAR(r.y, c.y, 1e-5f) << c.name;
  }
}

TEST_F(KeyframeTrackTest, OnsetWindowAndCursor) {
  const int16_t rows[] = {10, 50, 100, 150};
  const OnsetList onsets{rows, 4};
  TrackCamera player{};
  player.shake = &kOnsetShake;
  // 10 rows a second: at t = 150 rows the window is rows 50 .. 150.
  Float2 s = env_sum_onset_shake(150.0f, &player, onsets, 10.0f);
  EXPECT_EQ(player.onset_cursor, 1);  // the onset exactly 10 s back counts
  const float expect = env_shake_impulse(kOnsetShake, 10.0f).y + env_shake_impulse(kOnsetShake, 5.0f).y +
                       env_shake_impulse(kOnsetShake, 0.0f).y;
  EXPECT_NEAR(s.y, expect, 1e-6f);
  // An onset after floor(t) does not count yet.
  s = env_sum_onset_shake(149.5f, &player, onsets, 10.0f);
  EXPECT_NEAR(s.y, env_shake_impulse(kOnsetShake, 9.95f).y + env_shake_impulse(kOnsetShake, 4.95f).y, 1e-6f);
  // A cursor left past a shorter list is brought back inside it.
  player.onset_cursor = 60000;
  const OnsetList shorter{rows, 2};
  s = env_sum_onset_shake(60.0f, &player, shorter, 10.0f);
  EXPECT_LE(player.onset_cursor, 2);
  EXPECT_NEAR(s.y, env_shake_impulse(kOnsetShake, 5.0f).y + env_shake_impulse(kOnsetShake, 1.0f).y, 1e-6f);
}

TEST_F(KeyframeTrackTest, PlayerFadesScalesAndClamps) {
  TrackWords w(301, 30);  // ten seconds and a key
  w.run(301, 3000).run(301, 0).run(301, 20).run(301, 2).run(301, 5);
  const std::vector<uint8_t> b = w.bytes();
  TrackCamera player{};
  ASSERT_TRUE(env_decode_keyframe_words(b.data(), b.size(), &player.track));
  TrackCameraConfig k{};
  k.full_scale = Vec4{2, 2, 2, 0};
  k.angle_scale = Vec4{1, 1, 1, 0};
  k.offset = Vec4{0.5f, 0, 0, 0};
  k.fade_in = 4.0f;
  k.fade_out = 4.0f;
  player.config = &k;
  const OnsetList none{nullptr, 0};
  struct Case {
    float t;
    float h;
  } cases[] = {{0.0f, 0.0f}, {2.0f, 0.25f}, {5.0f, 1.0f}, {10.0333f, 0.0f}};
  for (const Case& c : cases) {
    env_eval_track_camera(&player, c.t, none, 8.0f);
    // orbit yaw = (2h + 1 - h) x 3000 + 0.5
    EXPECT_NEAR(player.orbit[0], (1.0f + c.h) * 3000.0f + 0.5f, 0.5f) << c.t;
  }
  // Fade times of 0: no fade at either end, even at t = 0 and at the end.
  k.fade_in = k.fade_out = 0.0f;
  for (float t : {0.0f, 10.0333f}) {
    env_eval_track_camera(&player, t, none, 8.0f);
    EXPECT_NEAR(player.orbit[0], 6000.5f, 0.5f) << t;
  }
  // However large the pitch, the camera's direction stays within the poles.
  k.angle_offset = Vec4{0, 1.4f, 0, 0};
  const Mat34 m = env_eval_track_camera(&player, 5.0f, none, 8.0f);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(m.r[i].w));
  EXPECT_GE(m.r[1].z, -1.0f);
  EXPECT_LE(m.r[1].z, 1.0f);
}

// A config all zeros: h = 1 and no scale, so the camera stands at the
// target at distance 0, yaw 0, looking along +x.
TEST_F(KeyframeTrackTest, AllZeroConfigStandsAtTheTarget) {
  TrackCamera player{};
  env_default_keyframe_track(&player.track);
  const TrackCameraConfig k{};
  player.config = &k;
  const OnsetList none{nullptr, 0};
  const Mat34 m = env_eval_track_camera(&player, 1.0f, none, 8.0f);
  EXPECT_NEAR(m.r[0].w, 0.0f, 1e-6f);
  EXPECT_NEAR(m.r[1].w, 0.0f, 1e-6f);  // channel 3 of the default key
  EXPECT_NEAR(m.r[2].w, 0.0f, 1e-6f);
  EXPECT_NEAR(m.r[0].z, 1.0f, 1e-6f);  // third axis along +x
  EXPECT_NEAR(m.r[1].z, 0.0f, 1e-6f);
}

// Timed shakes: from any cursor, walking forward or back, the sum is that
// of every shake started at or before t and at most 10 seconds old (a shake
// of the onset kind is still by then), as a brute-force sum gives it.
TEST(TimedShakes, SumsMatchEveryShakeStartedFromAnyCursor) {
  const TimedShake entries[] = {{&kOnsetShake, 1.0f}, {&kOnsetShake, 1.5f}, {nullptr, 2.0f},
                                {&kOnsetShake, 9.0f}, {&kOnsetShake, 20.0f}, {&kOnsetShake, 20.25f}};
  const uint32_t count = sizeof entries / sizeof entries[0];
  auto brute = [&](float time) {
    Float2 sum{0, 0};
    for (const TimedShake& e : entries)
      if (e.shake && e.start <= time && time - e.start <= 10.0f) {
        const Float2 s = env_shake_impulse(*e.shake, time - e.start);
        sum.x += s.x;
        sum.y += s.y;
      }
    return sum;
  };
  struct Step {
    float t;
    bool backward;
  } steps[] = {{0.5f, false}, {1.2f, false}, {1.5f, false}, {9.1f, false}, {15.0f, false}, {20.3f, false},
               {40.0f, false}, {20.1f, true},  {9.5f, true},   {1.25f, true}, {0.0f, true}};
  for (uint32_t start : {0u, 3u, count}) {
    TimedShakeList list{entries, count, start};
    for (const Step& s : steps) {
      const Float2 got = env_sum_timed_shakes(&list, s.t, s.backward);
      const Float2 want = brute(s.t);
      EXPECT_NEAR(got.x, want.x, 1e-5f) << "cursor " << start << " t " << s.t;
      EXPECT_NEAR(got.y, want.y, 1e-5f) << "cursor " << start << " t " << s.t;
      EXPECT_LE(list.cursor, count);
    }
  }
  TimedShakeList empty{nullptr, 0, 0};
  const Float2 none = env_sum_timed_shakes(&empty, 3.0f, false);
  EXPECT_EQ(none.x, 0.0f);
  EXPECT_EQ(none.y, 0.0f);
}

// An orbit camera stands upright whatever its yaw and pitch: its second axis
// has a positive height, and its axes turn as the fixed cameras' do (the
// first crossed with the second gives the third).
TEST(TrackCameraPlayer, OrbitCamerasStandUpright) {
  const float cases[][2] = {{0.0f, 0.0f}, {-1.129228f, 0.0f}, {2.5f, -0.6f}, {-3.0f, 1.2f}, {0.7f, -1.4f}};
  for (const auto& c : cases) {
    const Mat34 m = env_orbit_camera(Vec4{0, 1, 0, 1}, c[0], c[1], 30.0f);
    const Vec4 r{m.r[0].x, m.r[1].x, m.r[2].x, 0}, u{m.r[0].y, m.r[1].y, m.r[2].y, 0}, f{m.r[0].z, m.r[1].z, m.r[2].z, 0};
    EXPECT_GT(u.y, 0.0f) << c[0] << " " << c[1];
    EXPECT_NEAR(r.y * u.z - r.z * u.y, f.x, 1e-5f);
    EXPECT_NEAR(r.z * u.x - r.x * u.z, f.y, 1e-5f);
    EXPECT_NEAR(r.x * u.y - r.y * u.x, f.z, 1e-5f);
  }
}

// The fixed camera looks at (-5.818, 1, 0) from the player's last orbit and
// becomes the main camera's reference.
TEST(TrackCameraPlayer, FixedCameraLooksAtItsPointAndBecomesTheReference) {
  TrackCamera player{};
  player.orbit[0] = 0.3f;
  player.orbit[1] = -0.2f;
  player.orbit[2] = 40.0f;
  const Mat34 m = env_track_fixed_camera(player);
  const Vec4 eye{m.r[0].w, m.r[1].w, m.r[2].w, 0};
  const Vec4 to{-5.818f - eye.x, 1.0f - eye.y, 0.0f - eye.z, 0};
  const float len = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z);
  EXPECT_NEAR(len, 40.0f, 1e-3f);
  EXPECT_NEAR(m.r[0].z, to.x / len, 1e-5f);  // the third axis points at the target
  EXPECT_NEAR(m.r[1].z, to.y / len, 1e-5f);
  EXPECT_NEAR(m.r[2].z, to.z / len, 1e-5f);
  const GameCamera saved = g_game_camera;
  env_apply_track_camera(player);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k) EXPECT_EQ((&g_game_camera.cur.rig.r[i].x)[k], (&m.r[i].x)[k]);
  g_game_camera = saved;
}

// The writer's words decode to the keys it was given, within one step of
// 15-bit quantisation over each channel's whole-number bounds; long runs
// (3,000 equal keys) pack as runs, and a run longer than a run word's 15
// bits hold (32,767) splits there; the decoder refuses the words cut or
// changed field by field.
TEST(TrackWriter, WrittenTracksDecodeToTheirKeys) {
  const uint32_t kSlot[kTrackChannels] = {2, 3, 4, 0, 1};
  struct Case {
    const char* name;
    uint32_t count;
    bool held;               // every key the same
    uint32_t channel_words;  // of each held channel: run words, samples
  } cases[] = {{"one key", 1, false, 0},
               {"a moving camera", 240, false, 0},
               {"a run of 3 x 1000", 3000, true, 2},
               {"a run one short of a run word's most", 32766, true, 2},
               {"a run of a run word's most", 32767, true, 2},
               {"one past: a run and a lone sample", 32768, true, 3},
               {"two past: two runs", 32769, true, 4}};
  for (const Case& c : cases) {
    TrackKeys in;
    in.rate = 30;
    for (uint32_t k = 0; k < c.count; ++k) {
      const float t = c.held ? 0.0f : float(k) / 30.0f;
      const float key[5] = {0.4f + 0.3f * std::sin(t), -0.5f + 0.1f * t, 33.0f - 2.0f * t, 1.5f, -3.25f + t};
      in.keys.insert(in.keys.end(), key, key + 5);
    }
    std::vector<uint16_t> words;
    std::string error;
    ASSERT_TRUE(track_pack(in, &words, &error)) << c.name << ": " << error;
    if (c.held) {
      EXPECT_EQ(words.size(), kTrackHeaderWords + 5u * c.channel_words) << c.name;
    }
    const std::vector<uint8_t> row = track_record_bytes(words);
    ArenaScope scope;
    KeyframeTrack track{};
    ASSERT_TRUE(env_decode_keyframe_words(row.data() + 12, row.size() - 12, &track)) << c.name;
    ASSERT_EQ(track.count, c.count) << c.name;
    EXPECT_EQ(track.rate, 30.0f);
    for (uint32_t ch = 0; ch < kTrackChannels; ++ch) {
      const float lo = float(int16_t(words[3 + 2 * ch])), hi = float(int16_t(words[4 + 2 * ch]));
      const float step = (hi - lo) / 32767.0f;
      for (uint32_t k = 0; k < c.count; ++k)
        ASSERT_NEAR(track.keys[k * 5 + kSlot[ch]], in.keys[k * 5 + ch], step) << c.name << " key " << k << " ch " << ch;
    }
  }
  // Damaged words: each refused whole.
  TrackKeys in;
  for (int k = 0; k < 40; ++k) {
    const float key[5] = {0.1f * float(k), 0.0f, 30.0f, 1.0f, float(k % 3)};
    in.keys.insert(in.keys.end(), key, key + 5);
  }
  std::vector<uint16_t> good;
  std::string error;
  ASSERT_TRUE(track_pack(in, &good, &error));
  struct Damage {
    const char* name;
    size_t cut_to;  // words kept (0: all)
    int word;       // a word set to `value` (-1: none)
    uint16_t value;
  } damages[] = {{"no keys", 0, 0, 0},           {"rate 0", 0, 2, 0},
                 {"header cut", 12, -1, 0},     {"stream cut", good.size() - 1, -1, 0},
                 {"more keys than the stream", 0, 0, 41}};
  for (const Damage& d : damages) {
    std::vector<uint16_t> w = good;
    if (d.cut_to) w.resize(d.cut_to);
    if (d.word >= 0) w[size_t(d.word)] = d.value;
    ArenaScope scope;
    KeyframeTrack track{};
    EXPECT_FALSE(env_decode_keyframe_words(reinterpret_cast<const uint8_t*>(w.data()), w.size() * 2, &track)) << d.name;
  }
  // What the writer refuses.
  struct Refusal {
    const char* name;
    TrackKeys keys;
  } refusals[] = {{"no keys", TrackKeys{30, {}}},
                  {"part of a key", TrackKeys{30, {1, 2, 3}}},
                  {"rate 0", TrackKeys{0, {1, 2, 3, 4, 5}}},
                  {"not finite", TrackKeys{30, {1, 2, std::numeric_limits<float>::infinity(), 4, 5}}},
                  {"outside 16 bits", TrackKeys{30, {1, 2, 40000.0f, 4, 5}}}};
  for (const Refusal& r : refusals) {
    std::vector<uint16_t> w;
    EXPECT_FALSE(track_pack(r.keys, &w, &error)) << r.name;
  }
}

}  // namespace
