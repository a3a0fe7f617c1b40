// A test archive whose level 1 flies the sky flight: its environment row
// (type 120) names a placement row (type 7) on node 1 of a two-node
// hierarchy, which names a hand-written path (type 4); a camera track row
// (type 51) written by the track writer sits beside them. Every row is in
// memory from the start. Each part can be damaged on its own, for the
// tests that check what the kinds make of such rows.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "data/loader_fixture.h"
#include "support/sky_flight_path.h"
#include "tools/adb_writer/adb_writer.h"
#include "tools/track_writer/track_writer.h"

constexpr AssetKey kFlightEnvKey{kMaskLevel1, 0x120};
constexpr AssetKey kFlightPlacementKey{kMaskLevel1, 0x707};
constexpr AssetKey kFlightPathKey{kMaskLevel1, 0x404};
constexpr AssetKey kFlightTrackKey{kMaskLevel1, 0x515};

inline Bytes sky_flight_path_bytes() {
  const std::vector<float> w = sky_flight_path_words();
  Bytes b(w.size() * 4);
  std::memcpy(b.data(), w.data(), b.size());
  return b;
}

// Two nodes: the root lifted 40 up, node 1 (the placement) 10 along z from it.
inline Bytes sky_flight_nodes() {
  Bytes b;
  put_u16(&b, 2);                               // n
  for (uint16_t e : {0, 0, 1}) put_u16(&b, e);  // n + 1 entries, the last m = 1
  for (uint16_t p : {0, 1}) put_u16(&b, p);     // parents, from 1
  put_align(&b, 4);
  for (int i = 0; i < 3; ++i) put_u32(&b, 0);  // n + m words
  put_align(&b, 16);
  const float moves[2][3] = {{0, 40, 0}, {0, 0, 10}};
  for (const auto& m : moves)
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 4; ++col) put_f32(&b, col == 3 ? m[row] : (col == row ? 1.0f : 0.0f));
  return b;
}

// Keys for a short track: 30 keys a second, the yaw turning, the rest still.
inline std::vector<uint8_t> sky_flight_track_bytes() {
  TrackKeys keys;
  keys.rate = 30;
  for (int i = 0; i < 60; ++i) {
    const float k[5] = {float(i) * 0.05f, 0.3f, 200.0f, 10.0f, 0.0f};
    keys.keys.insert(keys.keys.end(), k, k + 5);
  }
  std::vector<uint16_t> words;
  std::string error;
  EXPECT_TRUE(track_pack(keys, &words, &error)) << error;
  return track_record_bytes(words);
}

struct SkyFlightArchive {
  Bytes environment;  // 16 bytes: +8 the placement's key
  Bytes placement;    // 8 bytes: the path's key
  Bytes path = sky_flight_path_bytes();
  Bytes nodes = sky_flight_nodes();
  uint32_t placement_node = 1;
  Bytes track = sky_flight_track_bytes();

  SkyFlightArchive() {
    environment.assign(8, 0);
    put_key(&environment, kFlightPlacementKey);
    placement = key_bytes(kFlightPathKey);
  }

  Bytes image() const {
    Bytes boot;
    AdbSource db;
    db.refs = {"boot.bin"};
    db.names = {{0x5F1u, nodes}};
    auto one_row = [&boot](uint32_t type, AssetKey key, const Bytes& data) {
      AdbTableSource t{type_hash(type), {key}, {}, {}, {}, {}};
      t.columns = {adb_pack_offsets(0, &boot, {data})};
      return t;
    };
    AdbTableSource place = one_row(7, kFlightPlacementKey, placement);
    place.name_indices = {0};
    place.row_words = {placement_node};
    AdbTableSource game{type_hash(84), {{0, 0x84}}, {}, {}, {}, {}};
    db.tables = {one_row(4, kFlightPathKey, path), place, one_row(51, kFlightTrackKey, track),
                 one_row(120, kFlightEnvKey, environment), game};
    WadSource w;
    w.chunks = {WadChunk{}};
    w.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/boot.bin", boot, 0}};
    return write_wad(w);
  }
};
