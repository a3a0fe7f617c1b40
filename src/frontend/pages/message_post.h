// Posting messages into the two message boxes, bounded printing into the
// front end's fixed buffers, and small shared utilities. Main thread only.
#pragma once
#include <cstdint>

#include "audio/sounds/events.h"

// What a poster gives for a message's labels: label A in the word's low
// half, the kind's second field in its high half, and the flags word.
struct FeMessageLabels {
  uint32_t word;
  uint16_t flags;
};

// Two choices with a literal text, box 1, line 0.
void fe_post_choice_text(const FeMessageLabels& labels, uint32_t length, const char* text);
// Two choices with a string-table text, box b, line 0.
void fe_post_choice_id(int32_t box, const FeMessageLabels& labels, uint32_t string_id);
// A single button with a literal text, box b, line 0; `labels_word` only.
void fe_post_button_text(uint32_t labels_word, const char* text, uint32_t length, int32_t box);
// A single button with a string-table text, box b, line 0.
void fe_post_button_id(int32_t box, uint32_t labels_word, uint32_t string_id);
// A string-table text without buttons, box b, line 0.
void fe_post_text_id(int32_t box, uint32_t string_id);
// The song play's prompt to one player (box 0, line 0).
void hud_set_message_key(const FeMessageLabels& labels, uint32_t string_id);
// The song play's text without buttons (box 1, line n).
void hud_set_message_text(const char* text, int32_t line, uint32_t length);
// Asks a line to close.
void fe_post_message_close(int32_t box, int32_t line);

// Bounded printing: always terminated, cut to the buffer; the printed
// length, or -1 when cut.
int fe_format_15(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fe_format_512(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fe_format_1024(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fe_format_2048(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Plays a sound slot with the caller's request; 0 for a slot outside the
// table or never bound.
SoundHandle fe_play_sound_slot(uint32_t slot, const SoundPlayRequest& request);
// 96 bytes of the frame's draw arena, 16-byte aligned, starting with opaque
// white; null when the arena is full.
float* fe_new_white_colour();
// Bisection over 4-byte entries sorted by the level in bits 0-6 of each
// entry's last byte: an entry of that level, or `end` when none.
const uint8_t* fe_find_by_level(const uint8_t* end, const uint8_t* begin, uint32_t level);
