// The two small values that name assets: the 64-bit key that the data uses
// and the 32-bit row handle that the running program uses.
#pragma once
#include <cstdint>

// {namespace hash, name hash}, compared as two words. The namespace groups
// the keys of one kind of asset.
struct AssetKey {
  uint32_t ns;
  uint32_t name;

  friend constexpr bool operator==(AssetKey first, AssetKey second) { return first.ns == second.ns && first.name == second.name; }
  constexpr bool is_null() const { return ns == 0 && name == 0; }
};
static_assert(sizeof(AssetKey) == 8);

// Fixed namespaces of the lookups.
constexpr uint32_t kNamedBlobNamespace = 0x0A8465D2u;      // named blobs (node hierarchies)
constexpr uint32_t kShapesLinkNamespace = 0x2E973DF6u;     // links to collision-shape lists
constexpr uint32_t kParticleBatchNamespace = 0xFA9A1E49u;  // particle-batch item sets
constexpr uint32_t kModelLinkNamespace = 0x6D6F646Cu;      // links to the models of content/models

// A row of a table of a database block: bits 0-15 row, bits 16-23 table
// number (from 1), bit 24 which of the database's two blocks, bits 25-26 the
// depth of the database that owns the row (the global database has depth 1).
// 0 is none. The top byte is the block's handle prefix.
struct AssetRowHandle {
  uint32_t bits = 0;

  static constexpr uint32_t prefix_of(uint32_t depth, uint32_t block) { return (depth * 2 + block) << 24; }
  static constexpr AssetRowHandle make(uint32_t prefix, uint32_t table, uint32_t row) {
    return AssetRowHandle{(prefix & 0xFF000000u) | (table & 0xFFu) << 16 | (row & 0xFFFFu)};
  }

  constexpr uint32_t row() const { return bits & 0xFFFFu; }
  constexpr uint32_t table() const { return (bits >> 16) & 0xFFu; }
  constexpr uint32_t block() const { return (bits >> 24) & 1u; }
  constexpr uint32_t depth() const { return (bits >> 25) & 3u; }
  constexpr uint32_t prefix() const { return bits & 0xFF000000u; }
  constexpr bool is_none() const { return bits == 0; }
  explicit constexpr operator bool() const { return bits != 0; }

  friend constexpr bool operator==(AssetRowHandle first, AssetRowHandle second) { return first.bits == second.bits; }
};
static_assert(sizeof(AssetRowHandle) == 4);
