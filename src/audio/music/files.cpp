/*
 * Finds, checks and reads the analysis files that accompany the songs. An opener turns a song
 * number or name index into a resident-file number, marks the file used, checks it in whichever
 * byte order its magic shows, swaps the header if needed and reads it again into a view. The
 * sampling functions then work on that view alone, clamping times and rows to its ends. The
 * marking functions use the same finders to set each song's bit in the load masks.
 */
#include "audio/music/files.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "data/database/refused_rows.h"
#include "data/archive/resident_files.h"
#include "data_tables/play/song_tables.h"
#include "platform/os/byte_order.h"

const char kMusicFolder[] = "sounds/Kelvostrun/Streaming/Music/";

namespace {

constexpr size_t kMusicNameCapacity = 32;

// Which order a file's words are in, by its magic: the file's own
// (big-endian, the bytes spell the magic) or machine order after the swap.
enum class MusicOrder { kForeign, kFile, kSwapped };

// A melody file starts with the bytes 4D 4C 44 59: read big-endian they equal kMelodyMagic, so it
// is kFile. Once swapped to 59 44 4C 4D, the little-endian read matches instead. Null or under 4
// bytes counts as foreign, so an empty span can be passed in.
MusicOrder music_order_of(const uint8_t* file, size_t size, uint32_t swapped_magic) {
  if (!file || size < 4) return MusicOrder::kForeign;
  if (os_le32(file) == swapped_magic) return MusicOrder::kSwapped;
  if (os_be32(file) == swapped_magic) return MusicOrder::kFile;
  return MusicOrder::kForeign;
}

uint16_t music_u16(const uint8_t* bytes, MusicOrder order) { return order == MusicOrder::kFile ? os_be16(bytes) : os_le16(bytes); }
uint32_t music_u32(const uint8_t* bytes, MusicOrder order) { return order == MusicOrder::kFile ? os_be32(bytes) : os_le32(bytes); }
float music_f32(const uint8_t* bytes, MusicOrder order) {
  const uint32_t bits = music_u32(bytes, order);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

void music_swap16(uint8_t* bytes) { std::swap(bytes[0], bytes[1]); }
void music_swap32(uint8_t* bytes) {
  std::swap(bytes[0], bytes[3]);
  std::swap(bytes[1], bytes[2]);
}

// Offset 0, the magic, must be in word32: swapping it is what marks the file as done. Without it
// the next open would take the swapped fields for file order.
bool music_swap_header(uint8_t* file, size_t size, uint32_t magic, size_t header, const uint8_t* word16,
                       size_t count16, const uint8_t* word32, size_t count32) {
  if (size < header || music_order_of(file, size, magic) != MusicOrder::kFile) return false;
  for (size_t i = 0; i < count16; ++i) music_swap16(file + word16[i]);
  for (size_t i = 0; i < count32; ++i) music_swap32(file + word32[i]);
  return true;
}

// Marks the resident file in use and hands out its bytes; empty when absent.
AdbSpan music_take_resident(int32_t number) {
  const AdbSpan span = adb_resident_file_bytes(number);
  if (!span.data) return AdbSpan{};
  adb_mark_resident_file_used(number);
  return span;
}

// A number of -1 or one past the masks is ignored, so finder results can be passed straight in.
void music_mark(uint32_t* masks, uint32_t count, int32_t number, uint32_t bit) {
  if (number >= 0 && static_cast<uint32_t>(number) < count) masks[number] |= bit;
}

// The song number of a record's first level, -1 when it has none.
int32_t music_record_song_number(const SongRecord& record) {
  // The first level present decides, even when it has no song; later levels are not consulted.
  for (const LevelDescriptor* level : record.levels)
    if (level) return level->song ? level->song->song_number : -1;
  return -1;
}

template <typename Find>
void music_mark_song_files(uint32_t* masks, uint32_t count, Find find) {
  for (const SongRecord* record : kSongRecords) {
    // song_index picks the mask bit, while the song number picks the file. Index 3 sets 1 << 4 =
    // 0x10, so bit 0 is never set here, and kSongSlots can be at most 31 for the shift to stay in
    // range.
    if (!record || record->song_index < 0 || record->song_index >= kSongSlots) continue;
    const int32_t n = music_record_song_number(*record);
    if (n >= 0) music_mark(masks, count, find(n), 1u << (record->song_index + 1));
  }
}

}  // namespace

bool music_read_melody_file(const uint8_t* file, size_t size, MelodyView* out) {
  *out = MelodyView{};
  const MusicOrder o = music_order_of(file, size, kMelodyMagic);
  // The size must be checked before the header size is subtracted from it below: on a shorter file
  // the unsigned subtraction would wrap to a huge limit.
  if (o == MusicOrder::kForeign || size < kMelodyHeaderSize) return false;
  const uint16_t count = music_u16(file + 4, o);
  if (count == 0 || count > size - kMelodyHeaderSize) return false;
  *out = MelodyView{file + kMelodyHeaderSize, count, file[7]};
  return true;
}

bool music_read_volume_file(const uint8_t* file, size_t size, VolumeView* out) {
  *out = VolumeView{};
  const MusicOrder o = music_order_of(file, size, kVolumeMagic);
  if (o == MusicOrder::kForeign || size < kVolumeHeaderSize) return false;
  // The frame count is at 4 and the four floats fill bytes 8 to 23; byte 24 is not read, and the
  // levels start at 25.
  VolumeView v{file + kVolumeHeaderSize, music_u16(file + 4, o), music_f32(file + 8, o), music_f32(file + 12, o),
               music_f32(file + 16, o), music_f32(file + 20, o)};
  if (v.frames == 0 || v.frames > size - kVolumeHeaderSize) return false;
  // The !(x > 0) form refuses zero and negative values. The step divides in music_volume_db_at and
  // the reference divides in the music gain, so neither may be zero.
  if (!std::isfinite(v.seconds_per_frame) || !(v.seconds_per_frame > 0.0f)) return false;
  if (!std::isfinite(v.min_db) || !std::isfinite(v.max_db)) return false;
  if (!std::isfinite(v.reference) || !(v.reference > 0.0f)) return false;
  *out = v;
  return true;
}

bool music_read_spectrum_file(const uint8_t* file, size_t size, SpectrumView* out) {
  *out = SpectrumView{};
  const MusicOrder o = music_order_of(file, size, kSpectrumMagic);
  if (o == MusicOrder::kForeign || size < kSpectrumHeaderSize) return false;
  const SpectrumView v{music_f32(file + 4, o), music_u32(file + 8, o), file[13], file[14], file + kSpectrumHeaderSize};
  if (!std::isfinite(v.start) || v.frames == 0 || v.frames_per_second == 0 || v.bands == 0) return false;
  // Multiplied in 64 bits: 0x40000000 frames of 4 bands would wrap to 0 in 32 bits and pass the
  // check.
  if (static_cast<uint64_t>(v.frames) * v.bands > size - kSpectrumHeaderSize) return false;
  *out = v;
  return true;
}

bool music_swap_melody_header(uint8_t* file, size_t size) {
  static const uint8_t w16[] = {4}, w32[] = {0};
  return music_swap_header(file, size, kMelodyMagic, kMelodyHeaderSize, w16, 1, w32, 1);
}

bool music_swap_volume_header(uint8_t* file, size_t size) {
  static const uint8_t w16[] = {4}, w32[] = {0, 8, 12, 16, 20};
  return music_swap_header(file, size, kVolumeMagic, kVolumeHeaderSize, w16, 1, w32, 5);
}

bool play_swap_analysis_header(uint8_t* file, size_t size) {
  static const uint8_t w32[] = {0, 4, 8};
  return music_swap_header(file, size, kSpectrumMagic, kSpectrumHeaderSize, nullptr, 0, w32, 3);
}

bool music_song_file_name(int32_t song_number, char* out, size_t capacity) {
  // 98 is the last number whose 1-based form has two digits: it gives Song99/S99, and 0 gives
  // Song01/S01.
  if (song_number < 0 || song_number > 98 || capacity == 0) return false;
  std::snprintf(out, capacity, "Song%02d/S%02d", song_number + 1, song_number + 1);
  return true;
}

int32_t music_find_melody_file(int32_t song_number) {
  char name[kMusicNameCapacity];
  return music_song_file_name(song_number, name, sizeof name) ? adb_find_archive_file(kMusicFolder, name, "_melody.qm_melody")
                                                              : -1;
}

int32_t music_find_volume_file(int32_t song_number) {
  char name[kMusicNameCapacity];
  return music_song_file_name(song_number, name, sizeof name) ? adb_find_archive_file(kMusicFolder, name, ".qm_volume") : -1;
}

int32_t music_find_spectrum_file(int32_t name_index) {
  if (name_index < 0 || name_index >= kMusicNameCount || !kMusicNameTable[name_index]) return -1;
  return music_find_named_spectrum_file(kMusicNameTable[name_index]);
}

int32_t music_find_named_spectrum_file(const char* stem) {
  if (!stem) return -1;
  char name[kMusicNameCapacity];
  std::snprintf(name, sizeof name, "%s", stem);  // longer names are cut, as stored
  return adb_find_archive_file(kMusicFolder, name, ".qm_spectrum");
}

bool music_open_melody_file(int32_t song_number, MelodyView* out) {
  return music_open_resident_melody(music_find_melody_file(song_number), out);
}

bool music_open_resident_melody(int32_t number, MelodyView* out) {
  // The view will point into these bytes, so it is good only while the file stays in memory. On a
  // later open the magic already reads as swapped and the header is left as it is.
  const AdbSpan f = music_take_resident(number);
  MelodyView check;
  // Only a file that reads whole in its own order is swapped: a damaged one
  // stays as it came.
  if (music_read_melody_file(f.data, f.size, &check)) music_swap_melody_header(f.data, f.size);
  if (music_read_melody_file(f.data, f.size, out)) return true;
  if (f.data && f.size) adb_note_refused_file(number);
  return false;
}

bool music_open_volume_file(int32_t song_number, VolumeView* out) {
  return music_open_resident_volume(music_find_volume_file(song_number), out);
}

bool music_open_resident_volume(int32_t number, VolumeView* out) {
  const AdbSpan f = music_take_resident(number);
  VolumeView check;
  // Only a file that reads whole in its own order is swapped: a damaged one
  // stays as it came.
  if (music_read_volume_file(f.data, f.size, &check)) music_swap_volume_header(f.data, f.size);
  if (music_read_volume_file(f.data, f.size, out)) return true;
  // An absent file gives an empty span and is not noted; only bytes that were there and failed the
  // checks are.
  if (f.data && f.size) adb_note_refused_file(number);
  return false;
}

bool music_open_spectrum_file(int32_t name_index, SpectrumView* out) {
  return music_open_resident_spectrum(music_find_spectrum_file(name_index), out);
}

bool music_open_resident_spectrum(int32_t number, SpectrumView* out) {
  const AdbSpan f = music_take_resident(number);
  SpectrumView check;
  // Only a file that reads whole in its own order is swapped: a damaged one
  // stays as it came.
  if (music_read_spectrum_file(f.data, f.size, &check)) play_swap_analysis_header(f.data, f.size);
  if (music_read_spectrum_file(f.data, f.size, out)) return true;
  if (f.data && f.size) adb_note_refused_file(number);
  return false;
}

float music_volume_db_at(const VolumeView& volume, float seconds) {
  if (!volume.levels || volume.frames == 0) return 0.0f;
  // In double: any finite pair of limits gives a finite level between them.
  auto db = [&](uint32_t third_index) {
    return static_cast<double>(volume.min_db) +
           (static_cast<double>(volume.max_db) - volume.min_db) * static_cast<double>(volume.levels[third_index]) / 255.0;
  };
  // With 0.5 seconds per frame, 1.25 s gives 2.5: k is 2, w is 0.5, and the result is the mean of
  // frames 2 and 3.
  const float a = seconds / volume.seconds_per_frame;
  // Written as !(a > 0) so that NaN also takes frame 0 and never reaches the integer cast.
  if (!(a > 0.0f)) return static_cast<float>(db(0));
  const uint32_t last = volume.frames - 1u;
  // Holds the last frame, and leaves k at most last - 1, so k + 1 below stays inside the levels.
  if (a >= static_cast<float>(last)) return static_cast<float>(db(last));
  const uint32_t k = static_cast<uint32_t>(a);
  const double w = static_cast<double>(a) - k;
  return static_cast<float>(db(k) * (1.0 - w) + db(k + 1) * w);
}

uint8_t music_melody_note_at(const MelodyView& melody, int32_t row) {
  if (!melody.notes || melody.count == 0) return 0;
  const int32_t i = row < 0 ? 0 : row >= melody.count ? melody.count - 1 : row;
  return melody.notes[i];
}

void music_mark_melody_files(uint32_t* masks, uint32_t count) {
  music_mark_song_files(masks, count, music_find_melody_file);
}

void music_mark_volume_files(uint32_t* masks, uint32_t count) {
  music_mark_song_files(masks, count, music_find_volume_file);
}

void music_mark_spectrum_files(uint32_t* masks, uint32_t count) {
  for (const SongRecord* record : kSongRecords) {
    if (!record || record->song_index < 0 || record->song_index >= kSongSlots) continue;
    const uint32_t bit = 1u << (record->song_index + 1);
    // Goes through the stems of each level, not just the first one. An index outside the name
    // table comes back as -1 and is ignored, and a file shared by several songs gathers a bit from
    // each.
    for (const LevelDescriptor* level : record->levels)
      if (level)
        for (int32_t index : level->stems)
          if (index != -1) music_mark(masks, count, music_find_spectrum_file(index), bit);
  }
}

float music_sample_band(const SpectrumView* sp, int32_t band, float seconds) {
  if (!sp || !sp->data || band < 0 || band >= sp->bands || sp->frames == 0 || sp->frames_per_second == 0) return 0.0f;
  // Times before the start are held at frame 0. With start 0.1 and 50 frames per second, 0.35 s
  // gives 12.5, halfway between frames 12 and 13.
  const float a = std::fmax(0.0f, seconds - sp->start) * static_cast<float>(sp->frames_per_second);
  const uint32_t last = sp->frames - 1;
  auto at = [&](uint32_t frame) { return static_cast<float>(sp->data[size_t(frame) * sp->bands + size_t(band)]) / 255.0f; };
  if (!(a > 0.0f)) return at(0);
  const float fl = std::floor(a);
  // Compared as a float before the cast, since a very late time could be too large for a uint32_t.
  if (fl >= static_cast<float>(last)) return at(last);
  const uint32_t i = static_cast<uint32_t>(fl);
  const float w = a - fl;
  return at(i) + (at(i + 1) - at(i)) * w;
}
