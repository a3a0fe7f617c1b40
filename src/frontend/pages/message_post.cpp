/*
 * Writes messages into a line's pending copy, leaving the current one alone, and adds small
 * helpers for printing, sounds, draw memory and a table search. A post goes through post_line,
 * which checks the box and line and clears the old answered flag; the labels, the body and last
 * the kind follow. A box or line out of range drops the post, and the poster is not told. The
 * helpers share no state with the posts.
 */
#include "frontend/pages/message_post.h"

#include <cstdarg>

#include "audio/sounds/slots.h"
#include "core/text/format.h"
#include "frontend/pages/message.h"
#include "render/draw/records.h"

namespace {

FeMessageLine* post_line(int32_t box, int32_t line) {
  if (box < 0 || box >= kFeMessageBoxes || line < 0 || line > 1) return nullptr;
  FeMessageLine* l = &g_fe_message_boxes[box].lines[line];
  l->answered = 0;
  return l;
}

// Word 0x1E020045 gives label 0x45 and second 0x1E02, which kind 3 takes as player 2 with a
// lock-out of 30 frames.
void post_labels(FeMessage* message, uint32_t word, uint16_t flags) {
  message->label_a = uint16_t(word & 0xFFFF);
  message->second = uint16_t(word >> 16);
  message->flags = flags;
}

void post_id(FeMessage* message, uint32_t string_id) {
  message->content = kFeContentStringId;
  message->string_id = string_id;
}

}  // namespace

void fe_post_choice_text(const FeMessageLabels& labels, uint32_t length, const char* text) {
  FeMessageLine* l = post_line(1, 0);
  if (!l) return;
  post_labels(&l->pending, labels.word, labels.flags);
  fe_message_set_text(&l->pending, text, length);
  l->pending.kind = kFeMessageTwoChoice;
}

void fe_post_choice_id(int32_t box, const FeMessageLabels& labels, uint32_t string_id) {
  FeMessageLine* l = post_line(box, 0);
  if (!l) return;
  post_labels(&l->pending, labels.word, labels.flags);
  post_id(&l->pending, string_id);
  l->pending.kind = kFeMessageTwoChoice;
}

void fe_post_button_text(uint32_t labels_word, const char* text, uint32_t length, int32_t box) {
  FeMessageLine* l = post_line(box, 0);
  if (!l) return;
  // Flags stay 0: this kind has its layer choice in bit 2 of second, so it arrives in labels_word.
  post_labels(&l->pending, labels_word, 0);
  fe_message_set_text(&l->pending, text, length);
  l->pending.kind = kFeMessageButton;
}

void fe_post_button_id(int32_t box, uint32_t labels_word, uint32_t string_id) {
  FeMessageLine* l = post_line(box, 0);
  if (!l) return;
  post_labels(&l->pending, labels_word, 0);
  post_id(&l->pending, string_id);
  l->pending.kind = kFeMessageButton;
}

void fe_post_text_id(int32_t box, uint32_t string_id) {
  FeMessageLine* l = post_line(box, 0);
  if (!l) return;
  post_labels(&l->pending, 0, 0);
  post_id(&l->pending, string_id);
  l->pending.kind = kFeMessageTextOnly;
}

void hud_set_message_key(const FeMessageLabels& labels, uint32_t string_id) {
  FeMessageLine* l = post_line(0, 0);
  if (!l) return;
  post_labels(&l->pending, labels.word, labels.flags);
  post_id(&l->pending, string_id);
  l->pending.kind = kFeMessagePlayerButton;
}

void hud_set_message_text(const char* text, int32_t line, uint32_t length) {
  FeMessageLine* l = post_line(1, line);
  if (!l) return;
  post_labels(&l->pending, 0, 0);
  fe_message_set_text(&l->pending, text, length);
  l->pending.kind = kFeMessageTextOnly;
}

// Clears the answered flag too, so a poster must read it before closing. Kind 0 asks for the
// close; 255 would mean nothing is pending.
void fe_post_message_close(int32_t box, int32_t line) {
  FeMessageLine* l = post_line(box, line);
  if (l) l->pending.kind = kFeMessageEmpty;
}

// A macro, since va_start must run in the variadic function itself. The capacity is fixed by the
// function's name, so the buffer must hold at least that many bytes.
#define FE_FORMAT_BODY(capacity)                                 \
  va_list args;                                                  \
  va_start(args, format);                                        \
  const int length = format_print_va(buffer, capacity, format, args); \
  va_end(args);                                                  \
  return length

int fe_format_15(char* buffer, const char* format, ...) { FE_FORMAT_BODY(15); }
int fe_format_512(char* buffer, const char* format, ...) { FE_FORMAT_BODY(512); }
int fe_format_1024(char* buffer, const char* format, ...) { FE_FORMAT_BODY(1024); }
int fe_format_2048(char* buffer, const char* format, ...) { FE_FORMAT_BODY(2048); }
#undef FE_FORMAT_BODY

SoundHandle fe_play_sound_slot(uint32_t slot, const SoundPlayRequest& request) {
  if (slot >= SND_SLOT_COUNT) return 0;
  return snd_play_slot(slot, request);
}

float* fe_new_white_colour() {
  auto* block = static_cast<float*>(gfx_alloc_draw_record(96, 16));
  if (!block) return nullptr;
  // Only the first 16 of the 96 bytes are set here; the caller fills what it uses of the rest.
  for (int i = 0; i < 4; ++i) block[i] = 1.0f;
  return block;
}

const uint8_t* fe_find_by_level(const uint8_t* end, const uint8_t* begin, uint32_t level) {
  // The search moves end, so the caller's value is kept for the miss.
  const uint8_t* const none = end;
  while (begin < end) {
    // Halves the range in whole entries: 20 bytes give offset 8, the third of five. The range must
    // be a multiple of 4 bytes. Among equal levels the first one hit is returned.
    const uint8_t* middle = begin + ((end - begin) / 8) * 4;
    const uint32_t at = middle[3] & 0x7Fu;
    if (at == level) return middle;
    if (level > at)
      begin = middle + 4;
    else
      end = middle;
  }
  return none;
}
