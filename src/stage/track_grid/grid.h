// The track grid: the planning structure with which the lane stage turns its
// chart into actor motion while it builds. For every grid row (64 margin
// rows before the chart and after it), lane and lead slot it records which
// actor occupies the place and what it does there; each chart item is given
// to an actor that is already nearby or to a new one, and at the end the
// actors' cell runs become their event lists. Scratch memory only, released
// before the build returns. Main thread only.
#pragma once
#include <cstdint>

struct LaneStage;
struct LevelDescriptor;
struct PlayerLevel;
struct StageActor;

constexpr int32_t kGridMarginRows = 64;
constexpr int32_t kGridSlots = 3;
constexpr int32_t kGridLanes = 5;
constexpr int32_t kActorTableEntries = 32;

enum GridCellType : uint8_t {
  kCellEmpty = 0,
  kCellStart = 1,
  kCellApproach = 2,
  kCellApproachLaneEvent = 3,
  kCellDeliver = 4,
  kCellDeliverHeld = 5,
  kCellMoveIn = 6,
  kCellHold = 7,
  kCellSideMove = 8,
  kCellCarry = 9,
  kCellLaneDown = 10,
  kCellLaneUp = 11,
  kCellWait = 12,
  kCellFlyInStart = 13,
  kCellFlyIn = 14,
  kCellReserve = 15,
};

// Six bytes: the actor is named by its place in the stage's pool (which
// never moves while the grid is built), so the grid reads densely.
struct GridCell {
  uint16_t actor;  // pool index + 1; 0: empty
  int16_t row;     // the row its run refers to; -1 once cleared
  uint8_t type;    // GridCellType
};

enum ActorItemKind : uint8_t {
  kItemJudgedNote = 0,
  kItemSectionRun = 1,
  kItemLaneItem = 2,
  kItemChartObject = 3,
  kItemDodgeItem = 4,
  kItemNoteGroup = 5,
};

struct ActorTableEntry {
  uint16_t item;
  int16_t row;  // the grid row at which the actor takes it
  uint8_t kind;  // ActorItemKind
  uint8_t lane_mask, lane;
  uint8_t spare;
};

struct ActorTable {
  ActorTableEntry entries[kActorTableEntries];
  uint8_t count;
};

struct GridBuilder {
  ActorTable* tables;  // one per pool actor
  int32_t tables_ready;  // tables below this index are cleared
  GridCell* cells;
  int32_t row_count;  // chart rows + 128
  int32_t chart_rows;
  uint32_t seed;
  PlayerLevel* level;
  LaneStage* stage;
  const LevelDescriptor* descriptor;
  int32_t lane_item_count;
  int32_t chart_object_count;
  int32_t dodge_item_count;
  int32_t note_group_count;
  int32_t dodge_offset;  // rows dodge items are taken ahead of their time
  int32_t section_busy;  // the end of the last section run handled
  int32_t hold_busy[kGridLanes];  // the last row of each lane's latest hold
  int32_t margin;  // arrival margin rows
  bool mirrored;
  // Items that found no actor (or whose actor's table was full): released
  // as by a type without offsets.
  uint32_t items_without_actor;
  // Crossing actors a held section absorbed (see stage_grid_split_actor).
  uint32_t actors_split;
  // The cells that make actor cues, as indices into `cells` in grid order;
  // listed by stage_grid_take_events.
  const uint32_t* cue_cells;
  uint32_t cue_count;
  // A look at the finished grid before its scratch goes back (tests); null
  // in the game.
  void (*on_built)(const GridBuilder* builder, void* user);
  void* on_built_user;
};

// A cell's reference to an actor of the stage's pool (0 for none), and the
// actor a cell names (null for an empty cell).
uint16_t stage_grid_actor_ref(const GridBuilder* builder, const StageActor* actor);
StageActor* stage_grid_cell_actor(const GridBuilder* builder, const GridCell* cell);
// The event an actor takes from a cell type; 0 for cells that make none.
uint8_t stage_grid_event_type(uint8_t cell_type);
// The cell at (grid row, lane, slot); null outside the grid's rows (such
// places count as blocked).
GridCell* stage_grid_cell(GridBuilder* builder, int32_t row, int32_t lane, int32_t slot);
// Builds the grid for the level's chart: actors, their events, the lane
// items' release rows and the level's timeline cues.
void stage_build_grid(PlayerLevel* level, GridBuilder* builder, const LevelDescriptor* descriptor);
// The grid's own steps, for the build and its tests.
void stage_grid_span(GridBuilder* builder, int32_t slot, int32_t to, int32_t from, StageActor* actor, int32_t lane,
                     uint8_t type);
void stage_grid_wait_after(GridBuilder* builder, StageActor* actor, int32_t count, int32_t element, int32_t lane, int32_t slot,
                           int32_t mode);
void stage_grid_take_events(GridBuilder* builder);
// Gives the item at (row, lane) an actor among n lead slots; its taken row,
// or -1 (no slot at all) when no actor takes it. *actor_out may be null.
int32_t stage_grid_item_actor(GridBuilder* builder, int32_t row, int32_t lane, int32_t count, StageActor** actor_out);
// A class-2 lane event at `row` with its parameter: its tap span, and one
// delivery (and span) per row up to the next span end.
void stage_grid_lane_event(GridBuilder* builder, int32_t param, int32_t row);
// Moves the lane change at `change` (in `lane`, the lane it leaves) back to
// row `to`: the actor crosses earlier and moves in over the new lane's rows
// in between. False (nothing changed) when it is not in the old lane by
// then or the new lane's rows are not free.
bool stage_grid_shift_lane_change(GridBuilder* builder, int32_t lane, int32_t slot, int32_t change, int32_t to);
// Table entries of `actor` taken in rows [from, to) pass to `other` (while
// its table has room); how many moved.
int32_t stage_grid_move_table(GridBuilder* builder, StageActor* actor, StageActor* other, int32_t from, int32_t to);
// The actor's cells from `row` on (following its lane changes) and its
// entries from that row pass to `other`.
void stage_grid_hand_over(GridBuilder* builder, StageActor* actor, StageActor* other, int32_t row, int32_t lane,
                          int32_t slot);
// A fresh actor flies in to arrival row a in place of one waiting there
// since at least twelve rows before: the waiting one ends its wait before
// the fly-in (keeping its reserve rows), the new one takes its later cells
// and entries. Null when the wait does not reach back that far or the pool
// is full.
StageActor* stage_grid_replace_fly(GridBuilder* second, StageActor* actor, int32_t first, int32_t lane, int32_t slot);
// Gives the hold from row to end an actor that carries it; null when none.
StageActor* stage_grid_hold_actor(GridBuilder* builder, int32_t row, int32_t end, int32_t lane);
// Gives a judged note (any lead slot at its row) or a section run (slot 0
// at its launch row, held to `end`) an actor: the candidate places ranked
// by what occupies them, each tried in turn. Its taken row, or -1.
int32_t stage_grid_note_actor(GridBuilder* builder, int32_t lane, int32_t row, int32_t end, bool section,
                              StageActor** actor_out);
// The rank of a candidate place by the type of its cell (0 empty), whether
// it is slot 0 and whether an earlier slot was occupied; lower is tried
// first. kNoSlotRank: starts, side moves and carries are no candidates.
constexpr uint8_t kNoSlotRank = 255;
uint8_t stage_grid_slot_rank(uint8_t type, bool first, bool occupied_before);
// What the cell at row a says about a delivery at r (held to `end` for a
// section) in its lane and slot: nothing (look on), taken (by *taker) or
// blocked. Answering may move a lane change or end a wait.
enum : int32_t { kTryNone = 0, kTryTaken = 1, kTryBlocked = 2 };
int32_t stage_grid_try_cell(GridBuilder* second, int32_t first, int32_t lane, int32_t slot, int32_t red, int32_t end,
                            bool section, StageActor** taker);
// The actor holding a section from r to `end` absorbs the one actor whose
// life begins inside the hold (or the five rows after it): that actor's
// cells and entries become its own and it is parked for reuse. True when
// nothing crosses or the crossing actor was absorbed; false (nothing
// changed) for several crossing actors, one that began before or leaves
// the lane in the hold, a full table or an actor already parked.
bool stage_grid_split_actor(GridBuilder* builder, StageActor* actor, int32_t red, int32_t end, int32_t lane, int32_t slot);
// Marks a share of the eligible actors lead-centred (the share of the
// lead-centred types among the general ones): actors that carry nothing,
// hover at a deeper lead with the closer lead's cells free, and would not
// meet another actor's lane item flying between the two leads.
void stage_grid_pick_centred(GridBuilder* builder);
// Where the number of leads changes at `row`: every actor waiting there
// whose own wait covers the n rows before it ends that wait at row - n.
void stage_grid_lead_change(GridBuilder* builder, int32_t row, int32_t count);
// The 16-row boundary after a row: ((n + 17) / 16) x 16, truncating.
int32_t stage_grid_wait_boundary(int32_t count);
