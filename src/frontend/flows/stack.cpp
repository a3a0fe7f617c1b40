/*
 * Runs screens as stacks of states, each found by a fixed id and driven through its table of
 * operations. A stack is created empty, filled by registration and then prepared, which runs the
 * inits and allocates one block that its states share as per-visit memory. Push, pop and replace
 * call leave and enter at once, inside the caller's own update, while the per-frame calls reach
 * only the top. Because the block is shared, a state cannot count on what it left there on an
 * earlier visit. Stacks nest: the top stack's two states are flow machines with stacks of their
 * own.
 */
#include "frontend/flows/stack.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "env/kinds/menu.h"
#include "frontend/flows/in_game.h"
#include "frontend/flows/front.h"
#include "platform/os/os_harness_notes.h"
#include "platform/os/os.h"

FlowStack g_flow_top;

namespace {

// Does not return, so callers use the id or state straight after their check.
[[noreturn]] void broken_call(const FlowStack* stack, const char* what, int32_t id) {
  char text[160];
  std::snprintf(text, sizeof text, "Flow stack \"%s\": %s (id %d, depth %d).", stack->name ? stack->name : "?", what,
                static_cast<int>(id), static_cast<int>(stack->depth));
  os_fatal(text, "KelvoStrun", 1);
}

ScreenState* state_of(FlowStack* stack, int32_t id, const char* what) {
  // The range is tested before the table is indexed; an empty slot counts as unregistered.
  if (id < 0 || id >= stack->count || !stack->states[id]) broken_call(stack, what, id);
  return stack->states[id];
}

int32_t front_end_id(ScreenState*) { return kFlowFrontEnd; }

// The front-end flow: its menus over the menu environment.
const ScreenStateOps kFrontEndMachineOps = {fe_front_enter, fe_front_init,      fe_front_update, fe_front_draw,
                                            fe_front_leave, fe_state_no_memory, front_end_id};

}  // namespace

int32_t fe_state_enter_nop(ScreenState*, int32_t) { return 0; }
void fe_state_nop(ScreenState*) {}
void fe_state_draw_nop(ScreenState*, ViewRecord*) {}
void fe_state_leave_nop(ScreenState*, int32_t) {}
uint32_t fe_state_no_memory(ScreenState*, uint32_t* alignment) {
  *alignment = 1;
  return 0;
}
uint32_t fe_state_one_byte(ScreenState*, uint32_t* alignment) {
  *alignment = 1;
  return 1;
}

void fe_stack_create(int32_t count, FlowStack* stack, const char* name) {
  stack->count = count;
  stack->states = static_cast<ScreenState**>(arena_alloc(sizeof(ScreenState*) * size_t(count), alignof(ScreenState*)));
  // A null slot is how registration and lookup recognise a free id, and arena memory may hold old
  // bytes. The ids need no clearing because only those below depth are read.
  std::memset(stack->states, 0, sizeof(ScreenState*) * size_t(count));
  stack->ids = static_cast<int32_t*>(arena_alloc(sizeof(int32_t) * kFlowStackCapacity, alignof(int32_t)));
  stack->depth = 0;
  stack->current = -1;
  stack->frame = 0;
  stack->block = nullptr;
  stack->name = name;
}

void fe_stack_register(FlowStack* stack, ScreenState* state) {
  const int32_t id = state->ops->id(state);
  if (id < 0 || id >= stack->count || stack->states[id]) broken_call(stack, "state id registered twice or out of range", id);
  stack->states[id] = state;
  state->stack = stack;
}

ScreenState* fe_stack_add(FlowStack* stack, const ScreenStateOps* ops, uint32_t size) {
  // A screen's object begins with its ScreenState and may hold any member
  // after it: aligned for whatever it holds, whatever the arena held before.
  auto* state = static_cast<ScreenState*>(arena_alloc(size, alignof(std::max_align_t)));
  // No constructor runs on this memory, so members start as zero bytes and default member
  // initialisers have no effect.
  std::memset(state, 0, size);
  state->ops = ops;
  fe_stack_register(stack, state);
  return state;
}

void fe_stack_prepare(FlowStack* stack) {
  uint32_t largest = 0;
  uint32_t alignment = 1;
  for (int32_t id = 0; id < stack->count; ++id) {
    ScreenState* state = stack->states[id];
    if (!state) continue;
    uint32_t align = 0;
    const uint32_t size = state->ops->memory_size(state, &align);
    // The block needs the largest size, not the sum, since only the top state uses it: needs of 4,
    // 8 and 4 bytes give 8.
    if (size > largest) largest = size;
    if (align > alignment) alignment = align;
    // Init runs before the block exists, so it must not use stack->block.
    state->ops->init(state);
  }
  if (largest) stack->block = arena_alloc(largest, alignment);
}

namespace {
// A harness follows the flows: every push and pop of the flows' own stacks.
void note_flow(const FlowStack* stack, const char* what, int32_t id) {
  if (stack == &g_flow_top) return;  // the game module notes the top stack's pushes
  char text[64];
  std::snprintf(text, sizeof text, "flow %s %s %d", what, stack->name ? stack->name : "?", static_cast<int>(id));
  os_harness_note(text);
}
}  // namespace

int32_t fe_stack_push(FlowStack* stack, int32_t id) {
  // A full stack refuses the push; the screen on top stays.
  if (stack->depth >= kFlowStackCapacity) {
    note_flow(stack, "push refused", id);
    return -1;
  }
  note_flow(stack, "push", id);
  // Looked up before the old top is left, so a bad id stops the program before any state has
  // changed.
  ScreenState* next = state_of(stack, id, "push of an unregistered state");
  int32_t previous = -1;
  if (stack->depth >= 1) {
    previous = stack->ids[stack->depth - 1];
    ScreenState* top = state_of(stack, previous, "top state unregistered");
    top->ops->leave(top, id);
  }
  // The id is in place before enter runs, so the new state already finds itself on top.
  stack->ids[stack->depth++] = id;
  return next->ops->enter(next, previous);
}

int32_t fe_stack_pop(FlowStack* stack) {
  if (stack->depth < 1) broken_call(stack, "pop of an empty stack", -1);
  const int32_t popped = stack->ids[stack->depth - 1];
  note_flow(stack, "pop", popped);
  const int32_t below = stack->depth >= 2 ? stack->ids[stack->depth - 2] : -1;
  ScreenState* top = state_of(stack, popped, "top state unregistered");
  top->ops->leave(top, below);
  // Leave ran with the popped state still on top; the depth drops before the state below is
  // entered, so that one sees itself as the top. Popping the last state enters nothing.
  stack->depth -= 1;
  if (below != -1) {
    ScreenState* under = state_of(stack, below, "state below unregistered");
    under->ops->enter(under, popped);
  }
  return popped;
}

// Depth stays the same and the state below is not told. Replacing a state by its own id leaves it
// and enters it again.
int32_t fe_stack_replace(FlowStack* stack, int32_t id) {
  if (stack->depth < 1) broken_call(stack, "replace on an empty stack", id);
  ScreenState* next = state_of(stack, id, "replace by an unregistered state");
  note_flow(stack, "replace", id);
  const int32_t old = stack->ids[stack->depth - 1];
  ScreenState* top = state_of(stack, old, "top state unregistered");
  top->ops->leave(top, id);
  stack->ids[stack->depth - 1] = id;
  return next->ops->enter(next, old);
}

// Only the top gets its leave call; states further down are dropped without one.
void fe_stop_stack_top(FlowStack* stack) {
  if (stack->depth > 0) {
    const int32_t top = stack->ids[stack->depth - 1];
    if (top != -1) {
      ScreenState* state = state_of(stack, top, "top state unregistered");
      state->ops->leave(state, -1);
    }
  }
  stack->depth = 0;
}

void fe_stack_update_top(FlowStack* stack) {
  stack->frame = g_frame_state.frame_count;
  if (stack->depth >= 1) {
    // Read before the update, which may change the stack. If state 18 replaces itself with 19,
    // current becomes 18 while the draw that follows already reaches 19.
    const int32_t top = stack->ids[stack->depth - 1];
    ScreenState* state = state_of(stack, top, "top state unregistered");
    state->ops->update(state);
    stack->current = top;
  } else {
    stack->current = -1;
  }
}

void fe_stack_draw_top(FlowStack* stack, ViewRecord* view) {
  if (stack->depth < 1) return;
  ScreenState* state = state_of(stack, stack->ids[stack->depth - 1], "top state unregistered");
  state->ops->draw(state, view);
}

int32_t fe_stack_top(const FlowStack* stack) { return stack->depth >= 1 ? stack->ids[stack->depth - 1] : -1; }

void fe_build_flow_top() {
  fe_stack_create(2, &g_flow_top, "top");
  // The cast works because FlowMachine begins with its ScreenState, and the size passed makes room
  // for the nested stack.
  auto* front = reinterpret_cast<FlowMachine*>(fe_stack_add(&g_flow_top, &kFrontEndMachineOps, sizeof(FlowMachine)));
  fe_stack_create(kFrontEndStateCount, &front->stack, "front end");
  fe_front_register_states(&front->stack);
  auto* in_game = reinterpret_cast<InGameFlow*>(fe_stack_add(&g_flow_top, &kInGameMachineOps, sizeof(InGameFlow)));
  fe_stack_create(kInGameStateCount, &in_game->machine.stack, "in game");
  // The nested stacks are filled here but not prepared, so their inits have not run and their
  // shared blocks are still null.
  in_game->phase = kInGamePhaseReleased;
  fe_in_game_register_states(in_game);
}
