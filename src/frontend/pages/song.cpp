/*
 * Runs one visit to the song choice: fe_open_song_page clears the result, the update reads input
 * until a result is set, and then takes no more until the page is opened again. Choosing or going
 * back only records the outcome; closing is left to the caller. fe_song_choose judges a row by the
 * unlocked row that the update has worked out. Drawing also drives the preview pictures: it
 * requests the current one and, once the page is hidden, closes their set, so after an ordinary
 * close the draw calls have to go on until fe_song_page_shown returns false.
 */
#include "frontend/pages/song.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "data/save/saved_game.h"
#include "data_tables/play/song_tables.h"
#include "frontend/pages/menu_input.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/text_style.h"
#include "frontend/module/strings.h"
#include "input/controller_types.h"
#include "platform/os/os_harness_notes.h"
#include "render/draw/records.h"
#include "render/textures/table.h"
#include "ui/panels/anchored_rect.h"
#include "ui/draw/items.h"
#include "ui/draw/calls.h"
#include "ui/panels/panel_text.h"

FeSongPage g_fe_song_page;

namespace {

constexpr int32_t kSongRows = 10;
constexpr uint16_t kStringSongName = 25;
constexpr uint16_t kStringSongText = 315;
constexpr uint16_t kStringDifficulty = 339;
constexpr uint16_t kStringMedal = 62;
constexpr uint16_t kStringNoScore = 405;
constexpr uint32_t kMedalNameCount = 6;
constexpr double kSongPageFrame = 1.0 / 60.0;
constexpr uint8_t kPreviewHidden = 30;
// The saved game's unlocked song row per difficulty.
constexpr uint32_t kSaveUnlockedRows = 1944;
constexpr uint32_t kLockedColour = 0xFF404040u;
// The details table: left and bottom aligned on unwrapped lines, two columns
// of exactly half the inner width, rows as tall as their texts; a line 10
// units above it.
constexpr float kSongInfoTextSize = 27.0f;
constexpr uint8_t kSongInfoPlacement = 4;
constexpr UiGridSpacing kSongInfoGrid = {
    kGridFixedColumns | kGridNoStretchColumns | kGridNoShrinkColumns | kGridNoStretchRows | kGridNoShrinkRows,
    0.0f, 0.0f, 0.0f, 0.0f};
constexpr uint32_t kAlignBottomLeft = 4;
constexpr float kSongInfoLineGap = 10.0f;
constexpr float kSongInfoLineThickness = 4.5f;
// The labels name the content's string variables.
constexpr const char* kSongInfoLabels[kSongInfoRows] = {"{CurrentDifficulty}:", "{BestMedal}:", "{LowScore}:"};

struct SongPageLayout {
  AnchoredRect numbers, title, details;
};

// The page is kept to a 4:3 area in the middle of the screen, less 10 units a side, and the number
// column takes a tenth of it. With 1000 by 600 usable units, half is 390, so the numbers span 110
// to 187 and the other two areas 197 to 890; top is 106, the title ends at 186 and the details
// start at 196.
SongPageLayout song_page_layout() {
  const float v = g_ui_screen.usable_height;
  const float half = std::min(g_ui_screen.usable_width, v * 4.0f / 3.0f) * 0.5f - 10.0f;
  const float centre = g_ui_screen.usable_width * 0.5f;
  const float top = 0.16f * v + 10.0f;
  SongPageLayout l;
  const float column_right = centre - half + (2.0f * half - 10.0f) * 0.1f;
  l.numbers = AnchoredRect{centre - half, top, column_right, v - 10.0f, kAnchorInset, kAnchorInset};
  l.title = AnchoredRect{column_right + 10.0f, top, centre + half, top + 80.0f, kAnchorInset, kAnchorInset};
  l.details = AnchoredRect{column_right + 10.0f, top + 90.0f, centre + half, v - 10.0f, kAnchorInset, kAnchorInset};
  return l;
}

// The lock is not checked here, so a locked row can be highlighted and its song looked at.
// Resetting preview_frames takes the old picture away and starts the fade anew.
void song_page_select(FeSelector* selector, int32_t index) {
  selector->selected = uint8_t(index);
  g_fe_menu_input->play_sound(kFeSoundMoved);
  g_fe_song_page.preview_frames = kPreviewHidden;
  g_fe_song_page.page.panel.bounce_velocity += 0.5f;
}
const FeSelectorOps kSongPageSelectorOps = {song_page_select, nullptr, nullptr, nullptr};

int32_t song_row_click(uint32_t index, uint32_t) {
  fe_song_choose(int32_t(index), true);
  return 1;
}
void song_row_hover(uint32_t index, uint32_t, const AnchoredRect&, bool clicked) {
  FeSelector& list = g_fe_song_page.list;
  if (index >= kSongRows || (index == list.selected && !clicked)) return;
  if (list.how_changed != kFeChangedByKeys || clicked) {
    list.how_changed = kFeChangedByPointer;
    list.ops->select(&list, int32_t(index));
  }
}

// A missing string becomes an empty text of length 0, so callers can draw it or pass it to
// snprintf without a null check.
const char* text_of(uint32_t id, uint32_t* length) {
  const char* text = fe_string_lookup(length, id);
  if (text) return text;
  *length = 0;
  return "";
}

// The song's preview picture while it is in memory, faded in over 30 frames
// from the frame it arrived or the highlight changed; none until then.
void song_page_preview_step(FeSongPage* page, uint16_t texture) {
  if (page->previews.state == kFePreviewClosed)
    fe_preview_open(&page->previews, fe_song_preview_set, kFeSongPreviewIds, 1, 10);
  FePreviewFade fade{page->preview_frames, page->preview_texture, page->preview_alpha};
  fe_preview_request(&page->previews, &fade, texture);
  page->preview_frames = fade.frames;
  page->preview_texture = fade.texture;
  page->preview_alpha = fade.alpha;
}

}  // namespace

uint8_t fe_unlocked_song_row(int32_t difficulty) {
  if (difficulty < 0 || difficulty >= kSaveDifficulties) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&g_save.live);
  // The byte is read as signed, so 0xFF is -1 and is clamped to row 0 instead of unlocking all ten
  // rows.
  const int8_t saved = int8_t(bytes[kSaveUnlockedRows + uint32_t(difficulty)]);
  int32_t row = std::clamp<int32_t>(saved, 0, kSongRows - 1);
  // A song without a level at this difficulty can never be cleared, so it
  // would lock every song after it: the unlock passes on over such rows.
  while (row < kSongRows - 1 && !fe_song_has_level(row, difficulty)) ++row;
  // With 4 saved and no level in rows 4 and 5, the result is 6; rows 4 and 5 then pass the lock
  // test in fe_song_choose but are refused for want of a level. Row 9 ends the search even if it
  // has no level.
  return uint8_t(row);
}

// An absent record, level, chart or song counts as no level, and so does an index out of range, so
// callers need no checks of their own.
bool fe_song_has_level(int32_t row, int32_t difficulty) {
  if (row < 0 || row >= kSongSlots || difficulty < 0 || difficulty >= kDifficulties) return false;
  const SongRecord* record = kSongRecords[row];
  const LevelDescriptor* level = record ? record->levels[difficulty] : nullptr;
  return level && level->chart && level->song;
}

void fe_song_info_cells(const char* out[kSongInfoCells], char* score, uint32_t score_room, uint32_t song_id,
                        uint8_t difficulty) {
  // Remainders keep both numbers in range for the results, which run by song and then by
  // difficulty: with six difficulties, song 3 at difficulty 2 is entry 20.
  const uint32_t d = uint32_t(difficulty) % uint32_t(kSaveDifficulties);
  const uint32_t song = song_id % uint32_t(kSongRows);
  const SaveResult& result = g_save.live.results[song * uint32_t(kSaveDifficulties) + d];
  uint32_t length = 0;
  // A medal byte past the medal names is damaged file data: no score.
  const char* medal = result.best_medal < kMedalNameCount ? text_of(kStringMedal + result.best_medal, &length)
                                                      : text_of(kStringNoScore, &length);
  const int32_t low = std::min(result.lowest_score, result.lowest_score_second_mode);
  if (low == kSaveNoScore)
    std::snprintf(score, score_room, "%s", text_of(kStringNoScore, &length));
  else
    std::snprintf(score, score_room, "%i", int(low));
  for (uint32_t r = 0; r < kSongInfoRows; ++r) out[2 * r] = kSongInfoLabels[r];
  out[1] = text_of(kStringDifficulty + d, &length);
  out[3] = medal;
  // This points into the caller's buffer, so score must live as long as the cells are used.
  out[5] = score;
}

void fe_song_info_layout(FeSongInfoTable* table, const AnchoredRect& inner, const char* const cells[kSongInfoCells],
                         const TextParams& params) {
  const float width = ui_rect_width_in_space(0, inner);
  const float half = width * 0.5f;
  // The grid is built on the table's own row and column arrays, so the table has to stay where it
  // is while the grid is in use.
  table->grid = UiGrid{uint16_t(kSongInfoRows), 2, table->rows, table->columns, 0.0f, 0.0f, 0.0f, 0.0f};
  const TextParams columns[2] = {params, params};
  text_layout_cells(table->cells, &table->grid, cells, columns, half);
  // The order matters: the texts are laid out to half the width first, the grid is then sized with
  // that column width, and only after that are the totals known that ui_align_rect needs.
  table->grid.fixed_column_width = half;
  ui_layout_grid(&table->grid, kSongInfoGrid, width, ui_rect_height_in_space(0, inner));
  ui_align_rect(inner, kAlignBottomLeft, &table->placed, table->grid.total_width, table->grid.total_height);
}

void fe_open_song_page(uint8_t difficulty, uint8_t selected) {
  FeSongPage& p = g_fe_song_page;
  p.page.want_shown = 1;
  p.page.edge = 1;
  p.list.ops = &kSongPageSelectorOps;
  fe_selector_open(&p.list, kSongRows, selected < kSongRows ? selected : 0);
  p.result = kSongPageNone;
  p.controller = kFeNoController;
  p.difficulty = difficulty < kSaveDifficulties ? difficulty : 0;
  p.preview_frames = kPreviewHidden;
}

void fe_close_song_page() { g_fe_song_page.page.want_shown = 0; }

void fe_close_song_page_images() {
  fe_preview_close_now(&g_fe_song_page.previews);
  g_fe_song_page.page.want_shown = 0;
  g_fe_song_page.page.shown = 0;
  g_fe_song_page.preview_texture = 0;
  g_fe_song_page.preview_frames = kPreviewHidden;
}

// The page counts as shown until its preview set has given its memory back.
bool fe_song_page_shown() { return g_fe_song_page.page.shown != 0 || g_fe_song_page.previews.state != kFePreviewClosed; }

void fe_song_choose(int32_t index, bool by_pointer) {
  FeSongPage& p = g_fe_song_page;
  // A song without a playable level waits for no load: it is refused like
  // a locked one.
  if (index < 0 || index > p.unlocked || !fe_song_has_level(index, p.difficulty)) {
    g_fe_menu_input->play_sound(kFeSoundBack);
    // For unattended runs: a script that picked a song the save has not
    // unlocked would otherwise stand in the song select for ever.
    char text[64];
    std::snprintf(text, sizeof text, "song select: song %d refused (%s)", int(index),
                  index > p.unlocked ? "locked" : "no level");
    os_harness_note(text);
    return;
  }
  g_fe_menu_input->play_sound(kFeSoundAccept);
  p.result = kSongPageChosen;
  // A pointer click need not come with an accept press, so the controller remembered by the menu
  // input is taken instead of the one pressing.
  if (by_pointer)
    p.controller = uint32_t(g_fe_menu_input->remembered_controller());
  else
    p.controller = uint32_t(g_fe_menu_input->controller_pressing(kFeMaskAccept));
}

void fe_update_song_page() {
  FeSongPage& p = g_fe_song_page;
  if (p.page.want_shown && !p.page.shown) ui_init_panel(&p.numbers, rand_next(&g_rand_state), 0.0);
  const bool opened_now = p.page.edge != 0;
  if (!fe_page_step(&p.page)) return;
  const SongPageLayout l = song_page_layout();
  const double t = p.page.panel.open_time + kSongPageFrame;
  ui_kick_panel_bounce(&p.page.panel, kFeStyleOverlay, t, l.details);
  ui_update_panel_clock(t, t - p.page.close_timer, &p.page.panel, kFeStyleOverlay);
  const double tn = p.numbers.open_time + kSongPageFrame;
  ui_kick_panel_bounce(&p.numbers, kFeStyleOverlay, tn, l.numbers);
  ui_update_panel_clock(tn, tn - p.page.close_timer, &p.numbers, kFeStyleOverlay);
  // Worked out before any input is read, since fe_song_choose compares against it.
  p.unlocked = fe_unlocked_song_row(p.difficulty);
  g_back_prompt_frames = 2;
  if (!p.page.want_shown || opened_now || p.result != kSongPageNone) return;
  // Input waits until the panel has been open for a time that grows with its width: a details area
  // 693 units wide needs more than 0.1386 seconds.
  if (p.page.panel.open_time <= double(l.details.right - l.details.left) * 0.0002) return;
  // The column is updated first, so an accept in the same frame takes the row just moved to.
  // Accept wins over back if both are pressed.
  fe_selector_update_column(&p.list, l.numbers, song_row_click, song_row_hover);
  if (g_fe_menu_input->pressed(kFeActionAccept, g_current_player)) {
    fe_song_choose(p.list.selected, false);
  } else if (g_fe_menu_input->back()) {
    p.result = kSongPageBack;
    g_fe_menu_input->play_sound(kFeSoundBack);
  }
}

void fe_draw_song_page() {
  FeSongPage& p = g_fe_song_page;
  // A hidden page asks for the set to close on each draw; fe_song_page_shown stays true until that
  // is finished.
  if (!p.page.shown) {
    p.preview_texture = 0;
    fe_preview_close(&p.previews, true);
    return;
  }
  const int32_t layer = p.page.want_shown ? 1 : 0;
  const SongPageLayout l = song_page_layout();
  const int32_t selected = p.list.selected;
  const SongRecord* record = selected < kSongSlots ? kSongRecords[selected] : nullptr;
  // The row only places a song in the list; its name, text, picture and saved result go by the
  // record's song_index, or by the row where there is no record.
  const uint32_t song_id = record ? uint32_t(record->song_index) % kSongRows : uint32_t(selected);
  AnchoredRect grown;
  uint32_t length = 0;
  if (const UiPanelFrame* frame = ui_animate_panel_rect(l.title, &grown, p.page.panel, kFeStyleOverlay, false, 1)) {
    ui_draw_panel(*frame, layer, &kFeOverlayBackdrop, false);
    const char* name = text_of(kStringSongName + song_id, &length);
    ui_draw_text_in_rect(length, name, l.title, *frame, layer, fe_ui_text_params(38.0f, 10), grown);
  }
  // Called outside the panel blocks, so loading and fading go on even when a panel has no frame to
  // draw.
  song_page_preview_step(&p, kSongPreviewTextures[song_id]);
  if (const UiPanelFrame* frame = ui_animate_panel_rect(l.details, &grown, p.page.panel, kFeStyleOverlay, false, 2)) {
    ui_draw_panel(*frame, layer, &kFeDetailsBackdrop, false);
    const AnchoredRect inner{l.details.left + 25, l.details.top + 25, l.details.right - 25, l.details.bottom - 25,
                             l.details.anchor0, l.details.anchor1};
    // The picture lies on the panel's face, under the texts.
    if (p.preview_texture) fe_draw_image_fitted(inner, layer, p.preview_texture, p.preview_alpha * frame->alpha);
    // The table at the bottom, the line above it and the song's text above that.
    const TextParams params = fe_ui_text_params(kSongInfoTextSize, kSongInfoPlacement);
    const char* cells[kSongInfoCells];
    char score[32];
    fe_song_info_cells(cells, score, sizeof score, song_id, p.difficulty);
    // The laid-out texts take arena space, which is given back right after they are drawn. The
    // placed rect is held in the table itself, so the line can still be positioned from it
    // afterwards.
    const ArenaMark mark = arena_mark();
    FeSongInfoTable table;
    fe_song_info_layout(&table, inner, cells, params);
    // The cells are placed in anchor 0 space: so is their clip.
    const AnchoredRect clip{ui_convert_x(0, grown.anchor0, grown.left), ui_convert_y(0, grown.anchor0, grown.top),
                            ui_convert_x(0, grown.anchor1, grown.right), ui_convert_y(0, grown.anchor1, grown.bottom), 0,
                            0};
    ui_draw_text_clipped(table.grid, *frame, layer, table.cells, params, clip, table.placed.left, table.placed.top);
    arena_restore(mark);
    // The rest is stacked upwards from the table: with its top at 480, the line is at 470 and the
    // song's text ends at 460.
    const float line_y = table.placed.top - kSongInfoLineGap;
    fe_draw_line(AnchoredPoint{ui_convert_x(0, inner.anchor0, inner.left), line_y, 0},
                 AnchoredPoint{ui_convert_x(0, inner.anchor1, inner.right), line_y, 0}, kSongInfoLineThickness, *frame,
                 layer, params);
    AnchoredRect above = inner;
    above.bottom = ui_convert_y(inner.anchor1, 0, line_y - kSongInfoLineGap);
    const char* text = text_of(kStringSongText + song_id, &length);
    ui_draw_text_in_rect(length, text, above, *frame, layer, fe_ui_text_params(27.0f, kFePlaceTopCentre), grown);
  }
  if (const UiPanelFrame* frame = ui_animate_panel_rect(l.numbers, &grown, p.numbers, kFeStyleOverlay, false, 3)) {
    ui_draw_panel(*frame, layer, &kFeOverlayBackdrop, false);
    const float row_height = (l.numbers.bottom - l.numbers.top) / float(kSongRows);
    for (int32_t j = 0; j < kSongRows; ++j) {
      char number[8];
      // The list counts down: row 0 shows 10 and row 9 shows 01. Each number is printed with two
      // digits, which is why the draw call passes a length of 2.
      std::snprintf(number, sizeof number, "%02i", kSongRows - j);
      TextParams params = fe_ui_text_params(40.0f, kFePlaceCentre);
      if (j > p.unlocked) params.style.colour = kLockedColour;
      // Set after the locked colour, so a locked row still shows the highlight.
      if (j == selected) params.style.colour = 0xFF40D0FFu;
      const AnchoredRect row{l.numbers.left, l.numbers.top + row_height * float(j), l.numbers.right,
                             l.numbers.top + row_height * float(j + 1), l.numbers.anchor0, l.numbers.anchor1};
      ui_draw_text_in_rect(2, number, row, *frame, layer, params, grown);
    }
  }
}
