// Screen states and the stacks that run them. Every screen, menu and phase
// of the game is a ScreenState; a FlowStack owns a table of states indexed
// by their fixed ids, a stack of at most 10 ids and one per-visit memory
// block shared by its states. Only the top state is updated and drawn.
// Main thread only; all memory from the bump arena, never freed singly.
#pragma once
#include <cstdint>

struct FlowStack;
struct ScreenState;
struct ViewRecord;

// A state's operations, in slot order.
struct ScreenStateOps {
  int32_t (*enter)(ScreenState* self, int32_t previous);  // 0: previous top id, -1 from an empty stack
  void (*init)(ScreenState* self);                        // 1: once, when the stack is prepared
  void (*update)(ScreenState* self);                      // 2: every frame while on top
  void (*draw)(ScreenState* self, ViewRecord* view);      // 3: every frame while on top
  void (*leave)(ScreenState* self, int32_t next);         // 4: next top id, or -1
  uint32_t (*memory_size)(ScreenState* self, uint32_t* alignment);  // 5: per-visit bytes
  int32_t (*id)(ScreenState* self);                       // 6: the fixed id
};

struct ScreenState {
  const ScreenStateOps* ops;
  FlowStack* stack;  // set at registration
};

constexpr int32_t kFlowStackCapacity = 10;

struct FlowStack {
  ScreenState** states;  // count entries, by id
  void* block;           // the per-visit block; null until prepared or when no state needs memory
  int32_t* ids;          // kFlowStackCapacity ids, bottom first
  int32_t depth;
  int32_t count;
  int32_t current;       // the id the last update ran, -1 when the stack was empty
  uint32_t frame;        // the engine frame of the last update
  const char* name;      // for the fatal message of a broken call
};

// Shared operations.
int32_t fe_state_enter_nop(ScreenState* self, int32_t previous);
void fe_state_nop(ScreenState* self);
void fe_state_draw_nop(ScreenState* self, ViewRecord* view);
void fe_state_leave_nop(ScreenState* self, int32_t next);
uint32_t fe_state_no_memory(ScreenState* self, uint32_t* alignment);
uint32_t fe_state_one_byte(ScreenState* self, uint32_t* alignment);

// Sets up an empty stack of `count` states (table zeroed, ids from the arena).
void fe_stack_create(int32_t count, FlowStack* stack, const char* name = "flow");
// Takes `state` (already given its operations) into the stack at its id.
// An id outside the table or one already taken is fatal.
void fe_stack_register(FlowStack* stack, ScreenState* state);
// Allocates a state object of `size` bytes from the arena (aligned for any
// member type), sets its operations and registers it.
ScreenState* fe_stack_add(FlowStack* stack, const ScreenStateOps* ops, uint32_t size = sizeof(ScreenState));
// Asks each state, in id order, its memory need and runs its init; then
// takes the shared block from the arena when any state needs memory.
void fe_stack_prepare(FlowStack* stack);
// Leaves the old top (with `id`), pushes `id`, enters it (with the old top
// id or -1). An 11th id is refused (nothing changes, -1); an unregistered
// id is fatal.
int32_t fe_stack_push(FlowStack* stack, int32_t id);
// Leaves the top (with the id below or -1), drops it, enters the one below
// (with the popped id). Returns the popped id. Fatal on an empty stack.
int32_t fe_stack_pop(FlowStack* stack);
// Leaves the top (with `id`), puts `id` in its place, enters it (with the
// old id). Fatal on an empty stack or an unregistered id.
int32_t fe_stack_replace(FlowStack* stack, int32_t id);
// Leaves the top with -1 (unless the top id is -1) and empties the stack.
void fe_stop_stack_top(FlowStack* stack);
// The frame's update of the top: stamps the frame, updates the top and
// records its id as current (-1 when empty).
void fe_stack_update_top(FlowStack* stack);
// Draws the top, when there is one.
void fe_stack_draw_top(FlowStack* stack, ViewRecord* view);
// The top id, -1 when empty.
int32_t fe_stack_top(const FlowStack* stack);

// A state that runs a stack of its own: the front-end and in-game flows.
struct FlowMachine {
  ScreenState base;
  FlowStack stack;
};

// The top stack: id 0 the front-end flow, id 1 the in-game flow.
extern FlowStack g_flow_top;
constexpr int32_t kFlowFrontEnd = 0;
constexpr int32_t kFlowInGame = 1;
// State counts of the two flows' own stacks.
constexpr int32_t kFrontEndStateCount = 32;
constexpr int32_t kInGameStateCount = 25;

// Creates g_flow_top with the two flow machines, whose own stacks stay
// empty until their flows register states.
void fe_build_flow_top();
