// Readers, claims and listeners: who reads a source in a frame, and the
// order in which key events reach the listeners.
#include "input/readers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "input/input.h"

namespace {

// Plays the part of the frame loop: a test calls begin_frame, polls its sources, then calls
// end_frame. Claims made in one frame are settled at the start of the next, which is why most
// tests run at least two frames.
struct Readers : ::testing::Test {
  void SetUp() override {
    inp_reset_reader_pools();
    inp_remove_all_listeners();
    g_inp_listener_dispatch_flag = 0;
    std::memset(&g_input_copy, 0, sizeof(g_input_copy));
  }
  // The frame's input poll: root renewed and claims granted, the two readers renewed.
  void begin_frame() {
    inp_renew_root_reader();
    inp_resolve_claims();
    // The last argument is the reader's priority under the root: 1 for the menu against 0 for
    // play. The old id is passed in, so a reader carries on from frame to frame. The root is
    // renewed first because it is their parent.
    g_menu_reader = inp_renew_reader(g_menu_reader, g_root_reader, 1);
    g_play_reader = inp_renew_reader(g_play_reader, g_root_reader, 0);
  }
  void end_frame() { inp_release_readers(); }
};

constexpr int kSource = inp_button_source(0, 5);

TEST_F(Readers, AFirstPollReadsNothingTheNextReadsTheSource) {
  // Each polling site keeps its own record id, starting at 0. The call fills it in, and it has to
  // survive between frames for the claim to be recognised.
  uint32_t press = 0;
  begin_frame();
  EXPECT_EQ(inp_claim_source(g_menu_reader, kSource, &press, 0), nullptr);
  EXPECT_NE(press, 0u);
  end_frame();
  begin_frame();
  EXPECT_EQ(inp_claim_source(g_menu_reader, kSource, &press, 0), &g_input_copy);
  end_frame();
}

TEST_F(Readers, TheMenuReaderTakesAButtonBeforeThePlayReader) {
  uint32_t menu = 0, play = 0;
  for (int frame = 0; frame < 3; ++frame) {
    begin_frame();
    const InputCopy* m = inp_claim_source(g_menu_reader, kSource, &menu, 0);
    const InputCopy* p = inp_claim_source(g_play_reader, kSource, &play, 0);
    // Frame 0 only registers the claims, so both sites read null there and prove nothing about
    // priority.
    if (frame > 0) {
      EXPECT_NE(m, nullptr) << frame;
      EXPECT_EQ(p, nullptr) << frame;
    }
    end_frame();
  }
}

TEST_F(Readers, AHigherClaimInOneReaderWins) {
  uint32_t low = 0, high = 0;
  for (int frame = 0; frame < 2; ++frame) {
    begin_frame();
    const InputCopy* a = inp_claim_source(g_play_reader, kSource, &low, 0);
    // The higher claim is polled second and still wins, so the order of the calls doesn't decide.
    const InputCopy* b = inp_claim_source(g_play_reader, kSource, &high, 1);
    if (frame == 1) {
      EXPECT_EQ(a, nullptr);
      EXPECT_NE(b, nullptr);
    }
    end_frame();
  }
}

TEST_F(Readers, ASiteThatStopsPollingLosesItsClaimAndPaysAFrameToComeBack) {
  uint32_t press = 0;
  begin_frame();
  inp_claim_source(g_menu_reader, kSource, &press, 0);
  end_frame();
  begin_frame();  // not polled this frame: the record goes back to the pool
  end_frame();
  begin_frame();
  // press still holds the id from the first frame, but that record is gone. The site registers
  // anew and reads nothing for one frame.
  EXPECT_EQ(inp_claim_source(g_menu_reader, kSource, &press, 0), nullptr);
  end_frame();
  begin_frame();
  EXPECT_NE(inp_claim_source(g_menu_reader, kSource, &press, 0), nullptr);
  end_frame();
}

TEST_F(Readers, AReaderNotRenewedIsGoneAndItsChildrenReadNothing) {
  begin_frame();
  // An id of 0 asks for a new reader.
  uint32_t child = inp_renew_reader(0, g_menu_reader, 0);
  ASSERT_NE(child, 0u);
  end_frame();
  // The child is not renewed from here on. It lives through this frame because it was made in the
  // last one, and is gone when the next frame begins.
  begin_frame();
  EXPECT_TRUE(inp_reader_alive(child)) << "made in the last frame";
  end_frame();
  begin_frame();
  EXPECT_FALSE(inp_reader_alive(child)) << "not renewed last frame";
  uint32_t press = 0;
  EXPECT_EQ(inp_claim_source(child, kSource, &press, 0), nullptr);
  EXPECT_EQ(press, 0u) << "a dead reader clears the caller's record";
  end_frame();
}

TEST_F(Readers, WithMoreThanSixteenSitesTheExtraOnesReadNothing) {
  uint32_t presses[18] = {};
  for (int frame = 0; frame < 2; ++frame) {
    begin_frame();
    int reading = 0;
    // Every site polls a different button, so none competes with another and only the limit of 16
    // can turn one away.
    for (int i = 0; i < 18; ++i) reading += inp_claim_source(g_menu_reader, inp_button_source(0, i), &presses[i], 0) != nullptr;
    if (frame == 1) {
      EXPECT_EQ(reading, 16);
    }
    end_frame();
  }
  // Sites 16 and 17 poll last, after the records have run out, so they are left with id 0.
  EXPECT_EQ(presses[16], 0u);
  EXPECT_EQ(presses[17], 0u);
}

// ---- Listeners --------------------------------------------------------------------------

std::vector<int> g_calls;
InputListenerOps* g_self_removing = nullptr;
// The listeners log their number and return whether they consumed the key; true stops the
// dispatch. This one can also remove a listener while the dispatch is running.
bool record_a(uint32_t, uint32_t, uint32_t) { g_calls.push_back(0); if (g_self_removing) inp_remove_listener(g_self_removing); return false; }
bool record_b(uint32_t, uint32_t, uint32_t) { g_calls.push_back(1); return false; }
bool record_c(uint32_t, uint32_t, uint32_t) { g_calls.push_back(2); return true; }
InputListenerOps g_a = {nullptr, record_a, nullptr, 0};
InputListenerOps g_b = {nullptr, record_b, nullptr, 0};
InputListenerOps g_c = {nullptr, record_c, nullptr, 0};

TEST_F(Readers, ListenersRunByReaderDepthAndPriorityAndTheFirstToConsumeStops) {
  begin_frame();
  // The new reader hangs under the menu reader, two levels below the root. Its listener is added
  // last but runs first once the list is sorted.
  const uint32_t deep = inp_renew_reader(0, g_menu_reader, 0);
  ASSERT_TRUE(inp_add_listener(0, g_root_reader, &g_a));
  ASSERT_TRUE(inp_add_listener(0, g_play_reader, &g_b));
  ASSERT_TRUE(inp_add_listener(0, deep, &g_c));
  inp_sort_listeners();
  g_calls.clear();
  EXPECT_TRUE(inp_dispatch_key_down('a', 'A', 0));
  EXPECT_EQ(g_calls, (std::vector<int>{2})) << "the deepest reader's listener consumes first";
  inp_remove_listener(&g_c);
  inp_sort_listeners();
  g_calls.clear();
  EXPECT_FALSE(inp_dispatch_key_down('a', 'A', 0));
  EXPECT_EQ(g_calls, (std::vector<int>{1, 0})) << "play reader, then the root";
}

TEST_F(Readers, AListenerRemovingItselfDoesNotSkipTheNext) {
  begin_frame();
  ASSERT_TRUE(inp_add_listener(0, g_menu_reader, &g_a));
  ASSERT_TRUE(inp_add_listener(0, g_play_reader, &g_b));
  inp_sort_listeners();
  g_inp_listener_dispatch_flag = 1;
  g_self_removing = &g_a;
  g_calls.clear();
  inp_dispatch_key_down('a', 'A', 0);
  g_self_removing = nullptr;
  // Removing g_a at index 0 moves g_b from index 1 to 0. A loop that simply stepped on to index 1
  // would miss it, and g_calls would hold only 0.
  EXPECT_EQ(g_calls, (std::vector<int>{0, 1}));
  EXPECT_EQ(g_input_listener_count, 1);
  EXPECT_EQ(g_b.index, 0);
}

TEST_F(Readers, AFullListenerTableRefusesAppends) {
  // One entry more than the table holds, so the last append is the one refused and the count stays
  // at the limit.
  InputListenerOps ops[kListenerTable + 1] = {};
  for (int i = 0; i < kListenerTable; ++i) EXPECT_TRUE(inp_add_listener(0, g_root_reader, &ops[i]));
  EXPECT_FALSE(inp_add_listener(0, g_root_reader, &ops[kListenerTable]));
  EXPECT_EQ(g_input_listener_count, kListenerTable);
}

}  // namespace
