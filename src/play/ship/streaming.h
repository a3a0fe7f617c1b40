// Streaming of the selected ship's package. The ship in use sits in load
// slot 0; the next one streams into slot 1 in the background, one loader
// step a frame, and the two swap in the frame the new one is complete, so
// the swap itself loads nothing. At most one request is in flight. Main
// thread only.
#pragma once
#include <cstdint>

struct ChunkPlanRecord;
struct PlanRelocation;
struct ChunkSet;

constexpr uint8_t kNoShip = 255;
constexpr uint32_t kShipSlotDataBytes = 0x3F0000;
constexpr uint32_t kShipSlotRecords = 162;
constexpr uint32_t kShipSlotRelocations = 4096;
constexpr uint32_t kShipSlotSetBytes = 0x10000;  // scratch of the attached chunk set
constexpr uint32_t kShipStagingBytes = 4096;

struct ShipSlot {
  uint8_t* data;  // kShipSlotDataBytes at 64
  ChunkPlanRecord* records;
  PlanRelocation* relocations;
  uint32_t record_count;
  uint8_t* set_scratch;
  ChunkSet* set;  // attached chunk set, null none
};

enum : uint8_t { kStreamInitialised = 0x01, kStreamEnabled = 0x02, kStreamSlot1 = 0x04 };

struct ShipStreaming {
  ShipSlot slots[2];
  uint8_t* staging;
  uint8_t loaded;   // the ship attached in slot 0
  uint8_t waiting;  // the ship loaded in slot 1, not yet attached
  uint8_t request_ship, request_slot;
  uint8_t failed;   // a ship whose package could not be read is not asked for again
  uint8_t flags;
};
extern ShipStreaming g_ship_streaming;

// What streaming asks of the loader; the game's table drives the staged
// loader and the chunk sets, tests put their own in.
struct ShipLoaderOps {
  uint8_t (*state)();  // kLoader... state
  void (*step)();
  void (*set_idle)();
  // Lays out the slot's plan for the mask and starts the loader; false when
  // it cannot start (no archive, a plan larger than the slot).
  bool (*begin)(ShipSlot* slot, uint32_t mask);
  // Attaches slot 0's loaded package and creates its table objects.
  void (*attach)(ShipSlot* slot);
  // Detaches slot 0's package and moves slot 1's into its place.
  void (*move)(ShipSlot* into, ShipSlot* from);
};
extern const ShipLoaderOps kShipLoaderOps;
// Null restores the game's table.
void play_set_ship_loader_ops(const ShipLoaderOps* ops);

// Sets the slot sizes, takes slot 0's storage and the staging block from the
// arena and clears loaded, waiting and request. The chunk-group selection
// calls it; a second call keeps what is there.
void play_init_ship_streaming();
// Back to nothing set up, enabled or asked for: for a run whose arena scope
// held the slots (tests run many).
void play_forget_ship_streaming();
// The loaded saved game lets the ship packages stream.
void play_enable_ship_streaming();
// Gives slot 1 slot 0's sizes; the front end calls it when a second ship
// may be chosen.
void play_realloc_ship_slot();
// Once a frame, unless the saved game is loading: returns the loaded ship
// (kNoShip none). `desired` is the ship chosen in the options.
uint8_t play_step_ship_streaming(uint8_t desired);
void play_update_ship_streaming();
