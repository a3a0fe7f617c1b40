/*
 * Runs small hand-made or seeded track sets through the curve functions: channel lookup, block
 * check, poses, blending, players and matrix lists. SetBuilder owns the storage, its finish call
 * wires raw pointers into a KeyTrackSet, and random_set fills one with random channels. Poses are
 * compared with pose_ref, a double-precision rebuild that starts from the evaluated TrsRecords, so
 * it checks the pose step and leaves key lookup to the channel tests. A set points into its
 * builder, which must stay alive, in place and unchanged while the set is read.
 */
#include "core/anim/tracks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/memory/arena.h"
#include "../math_test_util.h"

namespace {

using mtest::entry;
using mtest::identity34;
using mtest::mat_near;
using mtest::vec_near;

// A track set over its own storage: channels of keys, references per node
// and a skeleton.
struct SetBuilder {
  // One inner vector per channel; its position here is the index that a node reference uses.
  std::vector<std::vector<TrackKey>> keys;
  std::vector<KeyChannel> channels;
  // Nine per node: translation xyz, rotation xyz, scale xyz. 0x4000 picks the component's default,
  // 0x8000 plus an index picks a shared value, and a plain index picks a channel.
  std::vector<uint16_t> refs;
  std::vector<float> shared;
  std::vector<uint16_t> parents;
  // Two per node, A at 2 * i and B at 2 * i + 1, which is how pose_ref reads them.
  std::vector<Mat34> matrices;
  Skeleton skeleton{};
  // Holds pointers to the other members, so a copied or moved builder would have a set that still
  // points at the old one.
  KeyTrackSet set{};

  void add_channel(std::vector<TrackKey> items) { keys.push_back(std::move(items)); }
  // The node's index is the order of this call. Parents go in before their children, because
  // pose_ref needs the parent's world matrix finished first.
  void add_node(uint16_t parent, const uint16_t node_refs[9], const Mat34& first, const Mat34& second) {
    parents.push_back(parent);
    refs.insert(refs.end(), node_refs, node_refs + 9);
    matrices.push_back(first);
    matrices.push_back(second);
  }
  // Called after the last add: a later push_back may reallocate a vector and leave the set with
  // dangling pointers.
  const KeyTrackSet* finish(float rate, uint32_t frames) {
    channels.clear();
    for (auto& k : keys) channels.push_back({k.data(), 0});
    skeleton = {static_cast<uint16_t>(parents.size()), parents.data(), matrices.data()};
    set = {rate, frames, shared.data(), 0, static_cast<uint16_t>(channels.size()),
           static_cast<uint16_t>(parents.size()), 0, &skeleton, refs.data(), channels.data()};
    return &set;
  }
};

// A random set: every node keyed on all nine channels, random parents and
// compensation flags, random A and B.
const KeyTrackSet* random_set(SetBuilder& builder, std::mt19937& rng, int nodes) {
  std::uniform_real_distribution<float> v(-1.5f, 1.5f), s(0.5f, 2.0f);
  for (int i = 0; i < nodes; ++i) {
    uint16_t refs[9];
    for (int c = 0; c < 9; ++c) {
      // The index that the channel pushed at the end of this pass will get, so it has to be read
      // before add_channel.
      refs[c] = static_cast<uint16_t>(builder.keys.size());
      // Keys that cover every frame of the set (30), then the end key that
      // the last one interpolates toward.
      std::vector<TrackKey> k;
      for (uint32_t covered = 0; covered < 30;) {
        // A key with span s covers s + 1 frames, so spans 0 to 4 cover 1 to 5 frames. Scales are
        // drawn from 0.5 to 2, away from zero, so no axis collapses.
        k.push_back({static_cast<uint32_t>(rng() % 5), c >= 6 ? s(rng) : v(rng)});
        covered += k.back().span + 1;
      }
      k.push_back({0, c >= 6 ? s(rng) : v(rng)});
      builder.add_channel(k);
    }
    // The remainder by i keeps a parent's index below its child's. Node 0 is split off as the root
    // since rng() % 0 is undefined.
    uint16_t parent = i == 0 ? kSkeletonNoParent : static_cast<uint16_t>(rng() % i);
    // The flag shares the word with the parent index, so a root can carry it too and readers must
    // mask it off.
    if (rng() % 2) parent |= kSkeletonScaleCompensate;
    builder.add_node(parent, refs, mtest::random_rigid(rng), mtest::random_rigid(rng));
  }
  // Eight frames at 30 per second last 8 / 30 s, about 0.267.
  return builder.finish(30, 8);
}

struct D33 {
  double m[3][3];
};
D33 mul(const D33& first, const D33& second) {
  // Zeroed because the loop adds into each element.
  D33 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.m[i][j] += first.m[i][k] * second.m[k][j];
  return r;
}
// Takes the 3x3 part only, so a translation in A or B does not enter the reference.
D33 lin(const Mat34& matrix) {
  D33 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = entry(matrix, i, j);
  return r;
}

// World matrices by the rules, in double precision: L = B Rz Ry Rx A; a
// root is [L | t]; a compensating child parent [L | t s_p]; any other child
// parent diag(s_p) [L | t]; finally each node's axes times its own scale.
std::vector<Mat34> pose_ref(const Skeleton& sk, const std::vector<TrsRecord>& rec) {
  const int n = sk.node_count;
  // World axes and origins before the node's own scale. Each child brings in its parent's scale
  // itself, which lets a compensating child keep it off its axes.
  std::vector<D33> lw(n);
  std::vector<std::array<double, 3>> tw(n);
  std::vector<Mat34> out(n);
  for (int i = 0; i < n; ++i) {
    const double a = rec[i].rotation.x, b = rec[i].rotation.y, c = rec[i].rotation.z;
    const D33 rx{{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}};
    const D33 ry{{{std::cos(b), 0, std::sin(b)}, {0, 1, 0}, {-std::sin(b), 0, std::cos(b)}}};
    const D33 rz{{{std::cos(c), -std::sin(c), 0}, {std::sin(c), std::cos(c), 0}, {0, 0, 1}}};
    // With column vectors the rightmost factor acts first: A, then the turns about x, y and z,
    // then B.
    D33 l = mul(lin(sk.matrices[2 * i + 1]), mul(mul(rz, mul(ry, rx)), lin(sk.matrices[2 * i])));
    std::array<double, 3> t = {rec[i].translation.x, rec[i].translation.y, rec[i].translation.z};
    // Drops the compensation bit, so a root that carries the flag still compares equal to 0x7FFF.
    const int p = sk.parents[i] & 0x7FFF;
    if (p != 0x7FFF) {
      const double ps[3] = {rec[p].scale.x, rec[p].scale.y, rec[p].scale.z};
      for (int r = 0; r < 3; ++r) {
        // The parent's scale stretches the offset with or without compensation.
        t[r] *= ps[r];
        // Scaling row r by ps[r] multiplies by diag(s_p) from the left, that is, along the
        // parent's axes.
        if (!(sk.parents[i] & 0x8000))
          for (int j = 0; j < 3; ++j) l.m[r][j] *= ps[r];
      }
      // A separate result, because each row needs all three old values of t.
      std::array<double, 3> tt;
      for (int r = 0; r < 3; ++r) tt[r] = lw[p].m[r][0] * t[0] + lw[p].m[r][1] * t[1] + lw[p].m[r][2] * t[2] + tw[p][r];
      l = mul(lw[p], l);
      t = tt;
    }
    lw[i] = l;
    tw[i] = t;
  }
  // A second pass, so that no child has picked up this scale through lw. It multiplies columns,
  // which are the axes, and leaves the origin alone.
  for (int i = 0; i < n; ++i) {
    const double s[3] = {rec[i].scale.x, rec[i].scale.y, rec[i].scale.z};
    for (int r = 0; r < 3; ++r) {
      float* row = &out[i].r[r].x;
      for (int j = 0; j < 3; ++j) row[j] = float(lw[i].m[r][j] * s[j]);
      row[3] = float(tw[i][r]);
    }
  }
  return out;
}

// The weight is (time * rate - first frame of the key) / (span + 1). At 0.45 s the position is
// frame 4.5: the first channel goes 4.5 / 10 of the way from 2 to 7, giving 4.25, and the second
// (4.5 - 1) / 14 of the way from 6 to 7, giving 6.25.
TEST(AnimTracks, ChannelKeysHoldAndInterpolateAcrossTheirSpan) {
  SetBuilder b;
  b.add_channel({{9, 2}, {4, 7}, {0, -3}});  // frames 0-9, 10-14, then the end key
  b.add_channel({{0, 5}, {13, 6}, {0, 7}});  // frame 0, frames 1-14, the end key
  const KeyTrackSet* set = b.finish(10, 15);
  // The frame is clamped to the set but the weight is not. At 3.0 s the position is frame 30 while
  // the key is that of frame 14, so the first channel's weight is (30 - 10) / 5 = 4 and the value
  // runs on to -33.
  const struct {
    float time, first, second;
  } cases[] = {
      {0, 2, 5},
      {0.45f, 2 + 0.45f * 5, 6 + 0.35f / 1.4f},  // frame 4
      {0.95f, 2 + 0.95f * 5, 6 + 0.85f / 1.4f},
      {1.0f, 7, 6 + 0.9f / 1.4f},                // frame 10: the first channel's second key begins
      {1.2f, 7 + 0.4f * -10, 6 + 1.1f / 1.4f},
      {-0.1f, 2 - 0.1f * 5, 4},                  // before the start: frame 0, weight from the real time
      {3.0f, 7 + 4.0f * -10, 6 + 2.9f / 1.4f},   // past the end: the last frame, weight from the real time
  };
  for (const auto& c : cases) {
    float out[2];
    curve_eval_channels(set, out, c.time);
    EXPECT_NEAR(out[0], c.first, 1e-5f) << c.time;
    EXPECT_NEAR(out[1], c.second, 1e-5f) << c.time;
  }
}

// The set's arrays live in one block, as a loaded record's would.
TEST(AnimTracks, SetCheckKeepsEveryReadInsideTheBlock) {
  // The keys come last so that a walk past their end also leaves the block, where the check can
  // notice it.
  struct Block {
    KeyChannel channels[1];
    uint16_t refs[9] = {0, 0x4000, 0x8001, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000};
    float shared[2] = {0, 1};
    TrackKey keys[4] = {{2, 0}, {1, 1}, {0, 2}, {0, 3}};  // frames 0-2, 3-4, the end key, one spare
  } block;
  block.channels[0] = {block.keys, 0};
  // The null arrays and a skeleton outside the block are expected to pass; the check concerns the
  // track data.
  Skeleton sk{1, nullptr, nullptr};
  const KeyTrackSet good = {10, 5, block.shared, 0, 1, 1, 0, &sk, block.refs, block.channels};
  const void* begin = &block;
  const void* end = &block + 1;
  EXPECT_TRUE(curve_track_set_check(&good, begin, end));
  // Each case spoils one thing. With 7 frames the four keys cover 3 + 2 + 1 + 1 frames and no key
  // is left to interpolate toward; starting at keys + 2 covers only two of the five frames.
  const struct {
    const char* name;
    void (*spoil)(KeyTrackSet&, Block&);
  } cases[] = {
      {"keys end before the last frame", [](KeyTrackSet& set, Block&) { set.frame_count = 7; }},
      {"no end key", [](KeyTrackSet&, Block& block) { block.channels[0].keys = block.keys + 2; }},
      {"shared value outside", [](KeyTrackSet&, Block& block) { block.refs[2] = 0x8000 | 900; }},
      {"channels outside", [](KeyTrackSet& set, Block&) { set.channel_count = 40; }},
      {"no rate", [](KeyTrackSet& set, Block&) { set.rate = 0; }},
      {"no frames", [](KeyTrackSet& set, Block&) { set.frame_count = 0; }},
  };
  for (const auto& c : cases) {
    KeyTrackSet s = good;
    // The copied channel still points at block.keys, not at the copy's own array, so copying back
    // restores a valid block.
    Block saved = block;
    c.spoil(s, block);
    EXPECT_FALSE(curve_track_set_check(&s, begin, end)) << c.name;
    block = saved;
    block.channels[0] = {block.keys, 0};
  }
}

TEST(AnimTracks, ChannelReferencesPickDefaultsSharedValuesAndChannels) {
  SetBuilder b;
  b.add_channel({{0, 4}, {0, 4}});
  b.shared = {10, 11, 12, 13};
  // A channel index past the count falls back to the default: 7 against one channel gives scale z
  // = 1.
  const uint16_t refs[9] = {0, 0x4000, 0x8003, 0x4000, 0x8000, 0, 0x4000, 0x8001, 7 /* no such channel */};
  b.add_node(kSkeletonNoParent, refs, identity34(), identity34());
  const KeyTrackSet* set = b.finish(1, 1);
  TrsRecord r;
  curve_eval_tracks(set, &r, 0);
  EXPECT_TRUE(vec_near(r.translation, Vec4{4, 0, 13, 0}, 0, 3));
  EXPECT_TRUE(vec_near(r.rotation, Vec4{0, 10, 4, 0}, 0, 3));
  EXPECT_TRUE(vec_near(r.scale, Vec4{1, 11, 1, 0}, 0, 3));
}

// The child's origin is 5 + 2 * 1 = 7 in both runs; compensation changes its axes, not its offset.
TEST(AnimTracks, ParentScaleReachesChildAxesUnlessCompensated) {
  // Parent at (5, 0, 0) with scale 2; child one unit along x.
  const uint16_t parent_refs[9] = {0x8000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x8001, 0x8001, 0x8001};
  const uint16_t child_refs[9] = {0x8002, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000};
  for (bool compensate : {false, true}) {
    SetBuilder b;
    b.shared = {5, 2, 1};
    b.add_node(kSkeletonNoParent, parent_refs, identity34(), identity34());
    b.add_node(compensate ? kSkeletonScaleCompensate : 0, child_refs, identity34(), identity34());
    const KeyTrackSet* set = b.finish(1, 1);
    Mat34 out[2];
    curve_eval_pose(set, out, 0);
    EXPECT_TRUE(mat_near(out[0], Mat34{{{2, 0, 0, 5}, {0, 2, 0, 0}, {0, 0, 2, 0}}}, 1e-6f));
    const float axis = compensate ? 1 : 2;
    EXPECT_TRUE(mat_near(out[1], Mat34{{{axis, 0, 0, 7}, {0, axis, 0, 0}, {0, 0, axis, 0}}}, 1e-6f)) << compensate;
  }
}

TEST(AnimTracks, PosesMatchTheReferenceAndBothRoutes) {
  std::mt19937 rng(21);
  for (int trial = 0; trial < 5; ++trial) {
    SetBuilder b;
    const KeyTrackSet* set = random_set(b, rng, 7);
    // The last time is frame 7.8, inside the final frame of the eight.
    for (float time : {0.0f, 0.05f, 0.2f, 0.26f}) {
      std::vector<TrsRecord> rec(7);
      // Equal marks before and after show that evaluation gives back the scratch memory it takes.
      const ArenaMark mark = arena_mark();
      curve_eval_tracks(set, rec.data(), time);
      std::vector<Mat34> direct(7), via(7);
      curve_pose_from_trs(set->skeleton, via.data(), rec.data());
      curve_eval_pose(set, direct.data(), time);
      EXPECT_EQ(arena_mark(), mark);
      const std::vector<Mat34> ref = pose_ref(*set->skeleton, rec);
      for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(mat_near(via[i], ref[i], 2e-4f)) << "node " << i;
        // Zero tolerance: the one-call route must give the same numbers as evaluating the records
        // and then posing them.
        EXPECT_TRUE(mat_near(direct[i], via[i], 0)) << "node " << i;
      }
    }
  }
}

TEST(AnimTracks, BlendTakesTheShortestTurn) {
  // The record's order is scale, rotation, translation, the reverse of the node references.
  TrsRecord dst = {{1, 2, 3, 0}, {3.0f, 0.5f, -1, 0}, {0, 0, 0, 0}};
  const TrsRecord src = {{3, 2, 1, 0}, {-3.0f, 1.5f, 1, 0}, {4, -4, 8, 0}};
  TrsRecord d = dst;
  // Weight 0 must leave the destination's angles as they were, without rewrapping them.
  curve_blend_trs(&d, 1, &src, 0);
  EXPECT_TRUE(vec_near(d.rotation, dst.rotation, 0, 3));
  // For the x angle, -3 - 3 = -6 wraps to about 0.2832, and half of that is added to 3. The z
  // angle goes from -1 to 1, less than pi, so it takes the plain middle.
  curve_blend_trs(&dst, 1, &src, 0.5f);
  EXPECT_TRUE(vec_near(dst.scale, Vec4{2, 2, 2, 0}, 1e-6f, 3));
  EXPECT_TRUE(vec_near(dst.translation, Vec4{2, -2, 4, 0}, 1e-6f, 3));
  // From 3 to -3 the short way passes pi, not 0.
  EXPECT_TRUE(vec_near(dst.rotation, Vec4{3.0f + 0.1415927f, 1.0f, 0, 0}, 1e-5f, 3));
}

TEST(AnimTracks, PlayersAndBlendLists) {
  SetBuilder a, b, fb;
  std::mt19937 rng(4);
  const KeyTrackSet* sa = random_set(a, rng, 3);
  const KeyTrackSet* sb = random_set(b, rng, 3);
  const KeyTrackSet* sf = random_set(fb, rng, 3);
  AnimPlayer p;
  curve_player_init(sa, kAnimRoutinesTrsOnly, &p);
  EXPECT_EQ(p.set, sa);
  EXPECT_EQ(p.evaluate_pose, nullptr);
  EXPECT_FLOAT_EQ(p.duration, 8.0f / 30);
  EXPECT_EQ(p.speed, 1);
  EXPECT_EQ(p.gain, 1);
  EXPECT_EQ(p.link, nullptr);
  // A player without a set is allowed and gets duration 0.
  curve_player_init(nullptr, kAnimRoutines, &p);
  EXPECT_EQ(p.duration, 0);

  AnimPlayer players[2];
  // Without a list both slots play the fallback set.
  curve_blend_player_init(nullptr, players, sf);
  EXPECT_EQ(players[0].set, sf);
  EXPECT_EQ(players[1].set, sf);

  AnimClipEntry entries[3] = {};
  // Slots are found by name, not position: slot 1's entry stands before slot 0's here. A link
  // between entries becomes a link between the matching players.
  entries[0] = {0x1234, sb, {}, nullptr, 0, 0};  // not a slot
  entries[1] = {kAnimSlotName1, sb, {}, &entries[2], 0.25f, 0.75f};
  entries[2] = {kAnimSlotName0, sa, {}, nullptr, 0, 0};
  const AnimClipList list = {3, entries};
  curve_blend_player_init(&list, players, sf);
  EXPECT_EQ(players[0].set, sa);
  EXPECT_EQ(players[1].set, sb);
  EXPECT_EQ(players[0].link, nullptr);
  EXPECT_EQ(players[1].link, &players[0]);
  EXPECT_EQ(players[1].link_a, 0.25f);
  EXPECT_EQ(players[1].link_b, 0.75f);
  // The linked entry lies outside this list, yet the link still leads to player 0, which now plays
  // the fallback.
  const AnimClipList one = {1, &entries[1]};  // slot 0 has no entry
  curve_blend_player_init(&one, players, sf);
  EXPECT_EQ(players[0].set, sf);
  EXPECT_EQ(players[1].link, &players[0]);
}

TEST(AnimTracks, PlayerApplyBlendsSlotsInOrder) {
  SetBuilder a, b;
  std::mt19937 rng(9);
  const KeyTrackSet* sa = random_set(a, rng, 4);
  // The second set drives the same skeleton.
  const KeyTrackSet* sb = random_set(b, rng, 4);
  // sb points at b.set, so the change is seen through it. Both sets need one skeleton because
  // their mixed records are posed together.
  b.set.skeleton = sa->skeleton;
  AnimPlayer pa, pb;
  curve_player_init(sa, kAnimRoutines, &pa);
  curve_player_init(sb, kAnimRoutines, &pb);
  // Player time is speed * slot time + offset, here 2 * 0.05 + 0.01 = 0.11, the time used for ra
  // below.
  pa.speed = 2, pa.offset = 0.01f;
  const Skeleton* sk = sa->skeleton;
  Mat34 out[4], want[4];

  const ArenaMark mark = arena_mark();
  AnimSlot one = {&pa, 0.05f, 1};
  curve_player_apply(out, sk, &one, 1, 0);
  curve_eval_pose(sa, want, 2 * 0.05f + 0.01f);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(mat_near(out[i], want[i], 0));

  TrsRecord ra[4], rb[4];
  curve_eval_tracks(sa, ra, 0.11f);
  curve_eval_tracks(sb, rb, 0.2f);
  // Slot 1 is blended over slot 0's records by its own weight: 0 leaves ra, and 1 reaches rb.
  for (float w : {0.0f, 0.3f, 1.0f}) {
    const AnimSlot slots[2] = {{&pa, 0.05f, 1}, {&pb, 0.2f, w}};
    curve_player_apply(out, sk, slots, 2, 0);
    TrsRecord mixed[4];
    for (int i = 0; i < 4; ++i) mixed[i] = ra[i];
    curve_blend_trs(mixed, 4, rb, w);
    curve_pose_from_trs(sk, want, mixed);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(mat_near(out[i], want[i], 1e-6f)) << w << " node " << i;
  }
  EXPECT_EQ(arena_mark(), mark);
}

TEST(AnimTracks, PoseToMatricesInvertsListedNodes) {
  std::mt19937 rng(6);
  // Passed as a void pointer, so the layout is the contract: count, indices, then matrices on a
  // 16-byte boundary.
  struct alignas(16) List {
    uint16_t n = 3;
    uint16_t index[3] = {4, 1, 9};  // 9 lies outside the output
    Mat34 m[3];
  } list;
  for (Mat34& m : list.m) m = mtest::random_affine(rng);
  const void* lists[1] = {&list};
  Mat34 out[5];
  curve_pose_to_matrices(5, out, lists, 1);
  // Nodes that the list does not name are set to identity.
  for (int i : {0, 2, 3}) EXPECT_TRUE(mat_near(out[i], identity34(), 0));
  Mat34 back;
  // Matrix k of the list goes with node index[k], so m[0] must cancel against out[4] and m[1]
  // against out[1].
  mat34_mul(list.m[0], out[4], &back);
  EXPECT_TRUE(mat_near(back, identity34(), 1e-4f));
  mat34_mul(list.m[1], out[1], &back);
  EXPECT_TRUE(mat_near(back, identity34(), 1e-4f));
}

}  // namespace
