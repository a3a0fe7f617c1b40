// Streamed preview images: a page that shows large pictures opens a set of
// them while it is visible, asks for the one it needs each frame, fades it in
// once it has arrived and draws it cropped into its frame. The set's memory
// is one block reserved below the scratch region's top while the set is
// open and given back exactly when it closes, so sets close in the reverse
// order of opening. The streaming itself is the renderer's texture
// streamer. Main thread only.
#pragma once
#include <cstdint>

#include "ui/panels/anchored_rect.h"

struct FePreviewSetDesc {
  int32_t slot_bytes;  // one decoded picture
  uint16_t entries;
  uint8_t slots;
};
// Three 1280 x 720 32-bit pictures of at most 32 pictures.
extern const FePreviewSetDesc fe_song_preview_set;

enum : uint8_t { kFePreviewClosed = 0, kFePreviewOpen = 1, kFePreviewDropping = 2 };

struct FePreviewSet {
  uint8_t pool;   // the streamer's pool, 255 none
  uint8_t state;  // kFePreview...
  uintptr_t base;  // the reserved block
  uint32_t size;
};
constexpr uint8_t kFePreviewHidden = 30;  // frames to full alpha
struct FePreviewFade {
  uint8_t frames;       // left to full alpha; kFePreviewHidden not shown
  uint16_t texture;     // id now resident, 0 none
  float alpha;
};

// Picture ids: the song previews by song id and the mode pictures of the
// visual toggles (index 9 the locked one's).
extern const uint16_t kFeSongPreviewIds[10];
extern const uint16_t kFeModePictureIds[10];

// Where a picture's bytes come from: the streamer reads the file (a path
// under a mount, or a byte range of it) when the picture is not built into
// the program. The game names the gallery's pictures inside the archive's
// gallery package and others "/rfr/previews/<id>.png"; tests install their
// own.
struct FePreviewSource {
  char path[64];        // "/mount/rest", or "/rfr/dir/name.ext": a resident file of the archive
  uint64_t file_offset;  // the picture's first byte in the file
  uint32_t size;         // its bytes; 0: the whole file
  uint16_t width, height;
};
using FePreviewSourceFn = bool (*)(uint16_t texture_id, FePreviewSource* out);
void fe_preview_set_source(FePreviewSourceFn source);

// Reserves the block, creates and opens the streamer's pool and adds an
// entry for each id that has a source. False (the set stays closed and the
// scratch top unchanged) when the block does not fit or no pool is free.
bool fe_preview_open(FePreviewSet* set, const FePreviewSetDesc& desc, const uint16_t* ids, uint32_t stride,
                     uint32_t count);
// True when the picture can be shown at all: built into the program, or its
// source names a file that is there (a file under "/rfr" is one of the
// archive's resident files, read in place).
bool fe_preview_has_picture(uint16_t texture_id);
// True when the open set can never show the picture: it has no source, or
// its last load failed (its bytes absent or damaged). Such a picture is not
// asked for again while the set stays open.
bool fe_preview_missing(const FePreviewSet* set, uint16_t texture_id);
// The archive path a streamed picture comes from ("" when it has none).
void fe_preview_source_path(uint16_t texture_id, char* out, uint32_t capacity);
// True when the picture is resident this frame; otherwise its load is asked
// for (an open set) and false.
bool fe_preview_resident(FePreviewSet* set, uint16_t texture_id);
// The pictures the set may keep, most wanted first, and a wait until all
// of them are in (false when one never can be).
void fe_preview_request_set(FePreviewSet* set, const uint16_t* ids, uint32_t count);
bool fe_preview_wait(FePreviewSet* set, const uint16_t* ids, uint32_t count);
// Steps the fade for the id: resident (streamed in, or built into the
// program) fades in over 30 frames; anything else shows nothing.
void fe_preview_request(FePreviewSet* set, FePreviewFade* fade, uint16_t texture_id);
// Closes over frames: an open set only with `force`; a dropping set once
// the streamer lets go of its pool, then the block goes back.
void fe_preview_close(FePreviewSet* set, bool force);
// Closes at once (the front end or the viewer is left).
void fe_preview_close_now(FePreviewSet* set);
// The visual toggles' step: open while the page shows, asking for the mode
// picture `index`; closing while it fades.
void fe_preview_step(FePreviewSet* set, FePreviewFade* fade, float page_alpha, uint32_t index);
// A set's empty record and a fade with nothing shown.
void fe_preview_reset(FePreviewSet* set, FePreviewFade* fade);

// The picture cropped to fill the rect (its aspect kept, centred), at
// `alpha`, on the UI layer.
void fe_draw_image_fitted(const AnchoredRect& rect, int32_t ui_layer, uint16_t texture_id, float alpha);
// Hides the option pages' images at once and gives their sets back.
void fe_close_picture_sets();
