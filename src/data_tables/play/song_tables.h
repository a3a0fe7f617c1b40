// The songs built into the program: chart rows, lead maps, levels, songs
// and the music file names. The tables are generated at build time by
// tools/chart_compiler from content/charts and content/manifest. Kept below
// the audio and play layers, which both read them. Read-only; any thread.
#pragma once
#include <cstdint>

// One chart row. Bit 0 is the least significant:
//   0-4   slot A lane field: a lane mask for kinds 1, 2, 3, 7; a lane index
//         for kinds 4, 5, 6, 8
//   5-8   slot A kind (0 empty, 1-8)
//   9-13  slot B lane field, 14-17 slot B kind (as slot A)
//   18-20 event parameter: the lane for classes 1-4, the section for 5
//   21-23 event class: 1 judged note, 2 span start, 3 span row, 4 span end,
//         5 section row
//   24-26 lane value, 27-28 row flag (0-2), 29-31 always 0
using ChartWord = uint32_t;

enum ChartKind : uint32_t {
  kChartKindEmpty = 0,
  kChartKindItems = 1,      // lane items counted per lane (mask)
  kChartKindHold = 2,       // held lanes (mask)
  kChartKindDodge = 3,      // dodge items (mask)
  kChartKindGroup = 4,      // note group (index)
  kChartKindPath = 5,       // path run (index)
  kChartKindPathSlide = 6,  // sliding path run (index)
  kChartKindWindow = 7,     // windowed notes (mask)
  kChartKindWindowAt = 8,   // windowed note (index)
};

enum ChartEventClass : uint32_t {
  kChartEventNone = 0,
  kChartEventNote = 1,
  kChartEventSpanStart = 2,
  kChartEventSpanRow = 3,
  kChartEventSpanEnd = 4,
  kChartEventSection = 5,
};

constexpr uint32_t chart_slot_a_lanes(ChartWord width) { return width & 31u; }
constexpr uint32_t chart_slot_a_kind(ChartWord width) { return (width >> 5) & 15u; }
constexpr uint32_t chart_slot_b_lanes(ChartWord width) { return (width >> 9) & 31u; }
constexpr uint32_t chart_slot_b_kind(ChartWord width) { return (width >> 14) & 15u; }
constexpr uint32_t chart_event_param(ChartWord width) { return (width >> 18) & 7u; }
constexpr uint32_t chart_event_class(ChartWord width) { return (width >> 21) & 7u; }
constexpr uint32_t chart_lane_value(ChartWord width) { return (width >> 24) & 7u; }
constexpr uint32_t chart_row_flag(ChartWord width) { return (width >> 27) & 3u; }
constexpr uint32_t kChartFlagPickup = 2;  // a note row that carries a pickup
// True for the kinds whose lane field is a mask (1, 2, 3, 7).
constexpr bool chart_kind_uses_mask(uint32_t kind) { return kind == 1 || kind == 2 || kind == 3 || kind == 7; }

constexpr ChartWord chart_make_word(uint32_t a_lanes, uint32_t a_kind, uint32_t b_lanes, uint32_t b_kind,
                                    uint32_t param, uint32_t event_class, uint32_t lane_value, uint32_t flag) {
  return (a_lanes & 31u) | (a_kind & 15u) << 5 | (b_lanes & 31u) << 9 | (b_kind & 15u) << 14 | (param & 7u) << 18 |
         (event_class & 7u) << 21 | (lane_value & 7u) << 24 | (flag & 3u) << 27;
}

struct Chart {
  const ChartWord* words;
  int32_t row_count;
  int32_t lane_count;  // 2-5
  int32_t one;         // always 1
};

// Leads of one region of a chart, in rows.
struct LeadSegment {
  float start_row;
  int32_t lead_count;
  const uint8_t* leads;
};

// Segments in ascending start_row, the first at row 0; each reaches the next
// one's start, the last to the end of the chart.
struct LeadMap {
  const LeadSegment* segments;
  int32_t count;
};

// Song flags: the ending's level runs under the ending's script.
constexpr uint32_t kSongFlagEnding = 1u << 3;

struct SongInfo {
  uint8_t ids[4];
  int32_t song_number;  // file names use song_number + 1
  float rows_per_second;
  float rows_per_beat;
  int32_t scheme;
  uint32_t flags = 0;  // kSongFlag...
};

enum StageKind : int32_t { kStageLane = 0, kStageProp = 1, kStageCurve = 2, kStagePath = 3 };

struct LevelDescriptor {
  const SongInfo* song;
  const Chart* chart;
  const LeadMap* leads;
  uint8_t full_gain_stems;        // stem mask at full gain
  uint8_t difficulty_gain_stems;  // stem mask at the difficulty's gain
  float bad_shot_grace;           // rows
  int32_t stage_kind;             // StageKind
  int32_t stems[3];               // kMusicNameTable indices: main, other, row; -1 none
};

constexpr int kSongSlots = 10;
constexpr int kDifficulties = 6;
constexpr int kSongLevelSlots = 12;  // 0-5 by difficulty, 6-11 alternates
constexpr int kMusicNameCount = 35;

struct SongRecord {
  int32_t song_index;
  const LevelDescriptor* levels[kSongLevelSlots];  // null: no such level
};

// The songs by slot, as the manifest gives them (zero for a song not given).
extern const SongInfo kSongInfos[kSongSlots];
// The songs in play order; a song with no levels yet has all levels null.
extern const SongRecord* const kSongRecords[kSongSlots];
// The music files by index (stem and spectrum names).
extern const char* const kMusicNameTable[kMusicNameCount];

// The special track: a track whose name shows as a fixed string. Its key is
// the music file's: the music key space and the hash of the file's name
// (hash_mul33 of kMusicNameTable' entry). String 0: no special track.
constexpr uint32_t kMusicKeySpace = 0x07f68e61u;  // hash_mul33("music")
struct SpecialTrackName {
  uint32_t key[2];
  uint32_t string_id;
};
constexpr int kSpecialTrackNames = 1;
extern const SpecialTrackName kSpecialTrackNameTable[kSpecialTrackNames];

// The string id to show for a track's key; 0 when no entry has that key.
inline uint32_t song_special_track_string(const uint32_t key[2]) {
  for (const SpecialTrackName& e : kSpecialTrackNameTable)
    if (e.string_id != 0 && e.key[0] == key[0] && e.key[1] == key[1]) return e.string_id;
  return 0;
}
