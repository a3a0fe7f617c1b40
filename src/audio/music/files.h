// The songs' analysis files: melody (a note per chart row, to pitch the
// catch cue), loudness (the envelope that drives the music gain) and
// spectrum (band energies of one mix, for the beat visuals and onsets).
// They are resident files stored big-endian; the first opener swaps the
// header in place, and the swapped magic tells later openers it is done.
// Every count is checked against the bytes before a reader is handed out;
// a missing, foreign or short file opens as nothing. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

// The magics as a little-endian word once swapped into machine order.
constexpr uint32_t kMelodyMagic = 0x4D4C4459u;    // "MLDY"
constexpr uint32_t kVolumeMagic = 0x564F4C4Du;    // "VOLM"
constexpr uint32_t kSpectrumMagic = 0x53504543u;  // "SPEC"

constexpr uint32_t kMelodyHeaderSize = 8;
constexpr uint32_t kVolumeHeaderSize = 25;
constexpr uint32_t kSpectrumHeaderSize = 15;

extern const char kMusicFolder[];  // "sounds/Kelvostrun/Streaming/Music/"

// One note number per chart row; readers clamp the row to count - 1.
struct MelodyView {
  const uint8_t* notes;  // null: no melody
  uint16_t count;        // >= 1 when notes is set
  uint8_t key;           // semitones added to every note
};

// The loudness envelope: one level byte per frame between min_db and max_db.
struct VolumeView {
  const uint8_t* levels;  // null: no loudness file
  uint16_t frames;        // >= 1
  float seconds_per_frame;  // finite, > 0
  float min_db, max_db;
  float reference;  // linear gain, finite and > 0
};

// Band energies of one mix, frame after frame.
struct SpectrumView {
  float start;  // seconds of frame 0
  uint32_t frames;
  uint8_t frames_per_second;
  uint8_t bands;
  const uint8_t* data;  // frames x bands bytes; null: none
};

// Readers of a file in either byte order (by its magic); they never write.
// False for a foreign magic, a header cut short, zero frames, bands, rate or
// notes, counts that run past `size`, or a time step that is not a positive
// number.
bool music_read_melody_file(const uint8_t* file, size_t size, MelodyView* out);
bool music_read_volume_file(const uint8_t* file, size_t size, VolumeView* out);
bool music_read_spectrum_file(const uint8_t* file, size_t size, SpectrumView* out);

// Band `band` of the spectrum at `seconds`, 0..1, linear between frames and
// held at both ends; 0 without a spectrum, data or frames, or for a band
// past its bands.
float music_sample_band(const SpectrumView* spectrum, int32_t band, float seconds);

// The in-place swaps of a file still in file order (single bytes are never
// touched); false, and nothing written, when the header is cut short or the
// magic is not the file-order one.
bool music_swap_melody_header(uint8_t* file, size_t size);
bool music_swap_volume_header(uint8_t* file, size_t size);
bool play_swap_analysis_header(uint8_t* file, size_t size);

// The resident names: "SongNN/SNN" for song number n (0-based) and the
// music name of an index; false for a number or index out of range.
bool music_song_file_name(int32_t song_number, char* out, size_t capacity);
// Resident-file numbers of the melody, loudness and spectrum files, -1 when
// absent from the archive.
int32_t music_find_melody_file(int32_t song_number);
int32_t music_find_volume_file(int32_t song_number);
int32_t music_find_spectrum_file(int32_t name_index);
// The same for a music file named outside the songs' table ("Extra/X01").
int32_t music_find_named_spectrum_file(const char* name);

// Openers: look the file up, mark it in use, swap it once, then check it.
// False (and an empty view) when it is absent, not in memory or damaged:
// the song then plays without that analysis.
bool music_open_melody_file(int32_t song_number, MelodyView* out);
bool music_open_volume_file(int32_t song_number, VolumeView* out);
bool music_open_spectrum_file(int32_t name_index, SpectrumView* out);
// The same by resident-file number (-1: absent).
bool music_open_resident_melody(int32_t number, MelodyView* out);
bool music_open_resident_volume(int32_t number, VolumeView* out);
bool music_open_resident_spectrum(int32_t number, SpectrumView* out);

// The loudness in dB at song seconds t, linear between frames.
float music_volume_db_at(const VolumeView& volume, float seconds);
// The melody note at a chart row (clamped into the list) plus nothing: the
// caller adds the key as its cue wants it. 0 without a melody.
uint8_t music_melody_note_at(const MelodyView& melody, int32_t row);

// Load-mask marking from the preload hook: every song's melody and
// loudness files and the spectrum files its levels name get the level
// package bit of the song (1 << (slot + 1)). `masks` has one word per
// resident file (`count` of them).
void music_mark_melody_files(uint32_t* masks, uint32_t count);
void music_mark_volume_files(uint32_t* masks, uint32_t count);
void music_mark_spectrum_files(uint32_t* masks, uint32_t count);
