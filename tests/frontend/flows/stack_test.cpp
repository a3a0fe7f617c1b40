/*
 * Exercises the flow stack through states whose callbacks append to one shared log, so a test can
 * compare the exact order and arguments of the calls the stack makes. The fixture empties the log,
 * builds a stack and registers numbered states on it. The tests then push, pop, replace, prepare
 * and stop, and read the log, the return values and the stack's fields. The last test builds the
 * global top stack instead and checks that one update reaches a flow's own nested stack.
 */
#include "frontend/flows/stack.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "core/system/main_window.h"
#include "frontend/flows/front.h"

namespace {

std::vector<std::string>& calls() {
  static std::vector<std::string> log;
  return log;
}

// A state that logs its calls; its id and memory need come from its object.
struct LoggingState {
  // Must stay the first member: self_of casts the ScreenState pointer the stack passes straight
  // back to the whole object.
  ScreenState base;
  int32_t id;
  uint32_t size;
  uint32_t align;
};
LoggingState* self_of(ScreenState* state) { return reinterpret_cast<LoggingState*>(state); }
std::string tag(ScreenState* state) { return std::to_string(self_of(state)->id); }

// The entries are positional, so their order must match ScreenStateOps. The last one, which
// answers the id, logs nothing, so reading an id never disturbs an expected sequence.
const ScreenStateOps kLoggingOps = {
    [](ScreenState* state, int32_t prev) {
      calls().push_back("enter" + tag(state) + "(" + std::to_string(prev) + ")");
      // Ten times the id tells enter's result apart from an id: pushing state 2 gives 20, while
      // popping state 3 gives 3.
      return self_of(state)->id * 10;
    },
    [](ScreenState* state) { calls().push_back("init" + tag(state)); },
    [](ScreenState* state) { calls().push_back("update" + tag(state)); },
    [](ScreenState* state, ViewRecord*) { calls().push_back("draw" + tag(state)); },
    [](ScreenState* state, int32_t next) { calls().push_back("leave" + tag(state) + "(" + std::to_string(next) + ")"); },
    [](ScreenState* state, uint32_t* align) {
      calls().push_back("size" + tag(state));
      *align = self_of(state)->align;
      return self_of(state)->size;
    },
    [](ScreenState* state) { return self_of(state)->id; },
};

struct FlowStackTest : ::testing::Test {
  ArenaScope arena;
  FlowStack stack{};
  // The log is a function-local static and outlives each test, so it has to be emptied here.
  void SetUp() override { calls().clear(); }
  // States 0..count-1, each registered at its id, with these memory needs.
  void make(int32_t count, std::vector<std::pair<uint32_t, uint32_t>> needs = {}) {
    fe_stack_create(count, &stack, "test");
    for (int32_t id = 0; id < count; ++id) {
      auto* s = static_cast<LoggingState*>(arena_alloc(sizeof(LoggingState), alignof(LoggingState)));
      *s = LoggingState{{&kLoggingOps, nullptr}, id, 0, 1};
      // States beyond the end of needs keep size 0 and alignment 1.
      if (size_t(id) < needs.size()) std::tie(s->size, s->align) = needs[size_t(id)];
      fe_stack_register(&stack, &s->base);
      EXPECT_EQ(s->base.stack, &stack);
    }
  }
};

TEST_F(FlowStackTest, PushPopAndReplaceCallLeaveAndEnterInTheirOrder) {
  make(4);
  EXPECT_EQ(fe_stack_push(&stack, 1), 10);  // onto an empty stack: enter(-1) only
  EXPECT_EQ(fe_stack_push(&stack, 2), 20);
  EXPECT_EQ(fe_stack_replace(&stack, 3), 30);
  EXPECT_EQ(fe_stack_pop(&stack), 3);
  EXPECT_EQ(fe_stack_pop(&stack), 1);  // the last id: leave(-1), no enter
  // Leave receives the incoming id and enter the outgoing one, with -1 for no state. Replacing 2
  // by 3 logs leave2(3), enter3(2); popping 3 then enters state 1 again with 3.
  const std::vector<std::string> expected = {"enter1(-1)", "leave1(2)", "enter2(1)", "leave2(3)", "enter3(2)",
                                             "leave3(1)",  "enter1(3)", "leave1(-1)"};
  EXPECT_EQ(calls(), expected);
  EXPECT_EQ(stack.depth, 0);
  EXPECT_EQ(fe_stack_top(&stack), -1);
}

TEST_F(FlowStackTest, OnlyTheTopIsUpdatedAndDrawnAndStopLeavesItWithMinusOne) {
  make(3);
  fe_stack_update_top(&stack);
  EXPECT_EQ(stack.current, -1);
  fe_stack_push(&stack, 0);
  fe_stack_push(&stack, 2);
  // Drops the entries of the two pushes, leaving the update, draw and stop to compare.
  calls().clear();
  fe_stack_update_top(&stack);
  fe_stack_draw_top(&stack, nullptr);
  EXPECT_EQ(stack.current, 2);
  // One stop takes the depth from 2 to 0, and state 0 underneath gets neither an enter nor a
  // leave.
  fe_stop_stack_top(&stack);
  EXPECT_EQ(calls(), (std::vector<std::string>{"update2", "draw2", "leave2(-1)"}));
  EXPECT_EQ(stack.depth, 0);
}

TEST_F(FlowStackTest, PrepareAsksEachSizeBeforeItsInitAndSizesTheSharedBlock) {
  make(2, {{12, 4}, {592, 16}});
  fe_stack_prepare(&stack);
  // Each size is asked before that state's own init, so a size callback cannot rely on what its
  // init sets up.
  EXPECT_EQ(calls(), (std::vector<std::string>{"size0", "init0", "size1", "init1"}));
  ASSERT_NE(stack.block, nullptr);
  // 16 is the stricter of the two alignments, asked for by state 1.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(stack.block) % 16, 0u);

  FlowStack empty{};
  fe_stack_create(1, &empty, "empty");
  auto* s = static_cast<LoggingState*>(arena_alloc(sizeof(LoggingState), alignof(LoggingState)));
  *s = LoggingState{{&kLoggingOps, nullptr}, 0, 0, 1};
  fe_stack_register(&empty, &s->base);
  fe_stack_prepare(&empty);
  // The single state needs 0 bytes, so no block is made.
  EXPECT_EQ(empty.block, nullptr);
}

TEST_F(FlowStackTest, ItsTableAndAnAddedStateAreAlignedWhateverTheArenaHeldBefore) {
  // A screen's object: its state, then a member of the widest alignment.
  struct WideState {
    ScreenState base;
    alignas(std::max_align_t) double value;
  };
  static const ScreenStateOps kWideOps = {fe_state_enter_nop, fe_state_nop,       fe_state_nop,
                                          fe_state_draw_nop,  fe_state_leave_nop, fe_state_no_memory,
                                          [](ScreenState*) { return 0; }};
  // Bytes the arena handed out just before: each leaves its top unaligned.
  for (size_t before : {1u, 4u, 12u}) {
    FlowStack one{};
    arena_alloc(before, 1);
    fe_stack_create(1, &one, "aligned");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(one.states) % alignof(ScreenState*), 0u) << before;
    // Creating the table moved the arena's top, so it is shifted again before the state is added.
    arena_alloc(before, 1);
    ScreenState* s = fe_stack_add(&one, &kWideOps, sizeof(WideState));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % alignof(std::max_align_t), 0u) << before;
    EXPECT_EQ(one.states[0], s);
    EXPECT_EQ(reinterpret_cast<WideState*>(s)->value, 0.0) << "the object starts cleared";
  }
}

using FlowStackDeathTest = FlowStackTest;

// EXPECT_DEATH runs its statement in a child process, so the parent's stack is still empty at each
// line. Ids 3 and -1 lie just outside the registered 0..2.
TEST_F(FlowStackDeathTest, CallsOutsideTheContractEndTheGameWithAMessageNamingStackAndId) {
  make(3);
  EXPECT_DEATH(fe_stack_pop(&stack), "\"test\": pop of an empty stack");
  EXPECT_DEATH(fe_stack_replace(&stack, 1), "\"test\": replace on an empty stack \\(id 1");
  EXPECT_DEATH(fe_stack_push(&stack, 3), "\"test\": push of an unregistered state \\(id 3");
  EXPECT_DEATH(fe_stack_push(&stack, -1), "unregistered state \\(id -1");
}

// A full stack refuses an eleventh push and keeps its top.
TEST_F(FlowStackTest, AFullStackRefusesThePushAndKeepsItsTop) {
  make(3);
  for (int i = 0; i < kFlowStackCapacity; ++i) fe_stack_push(&stack, i % 3);
  const int32_t top = fe_stack_top(&stack);
  // State 0's enter would return 0, so -1 can be told apart from a successful push.
  EXPECT_EQ(fe_stack_push(&stack, 0), -1);
  EXPECT_EQ(stack.depth, kFlowStackCapacity);
  EXPECT_EQ(fe_stack_top(&stack), top);
}

TEST_F(FlowStackTest, TheTopStackHoldsTheTwoFlowsAndTheFrontEndOpensOnTheMainMenu) {
  fe_front_reset();
  g_main_window.settings_loaded = 1;
  fe_build_flow_top();
  ASSERT_EQ(g_flow_top.count, 2);
  auto* front = reinterpret_cast<FlowMachine*>(g_flow_top.states[kFlowFrontEnd]);
  auto* in_game = reinterpret_cast<FlowMachine*>(g_flow_top.states[kFlowInGame]);
  ASSERT_TRUE(front && in_game);
  EXPECT_EQ(front->stack.count, kFrontEndStateCount);
  EXPECT_EQ(in_game->stack.count, kInGameStateCount);
  EXPECT_EQ(front->stack.depth, 0);
  fe_stack_prepare(&g_flow_top);
  EXPECT_EQ(g_flow_top.block, nullptr);
  fe_stack_push(&g_flow_top, kFlowFrontEnd);
  fe_stack_update_top(&g_flow_top);
  EXPECT_EQ(g_flow_top.current, kFlowFrontEnd);
  EXPECT_EQ(front->stack.current, kFrontMainMenu);
  EXPECT_EQ(in_game->stack.depth, 0);
  // Stopped while the table is still in place; the globals are then reset because they outlive
  // this test.
  fe_stop_stack_top(&g_flow_top);
  g_flow_top = FlowStack{};
  fe_front_reset();
  g_main_window.settings_loaded = 0;
}

}  // namespace
