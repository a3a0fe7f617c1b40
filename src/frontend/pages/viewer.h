// The picture viewer: one full-screen viewer with two uses. As the gallery
// (the extras' state) it shows 186 pictures in nine groups that progress
// unlocks; the player turns pages, lets them turn by themselves, leaves with
// back; pages past the unlocked groups can be turned to but show the locked
// picture. As the loading slideshow it shows a timed sequence of pictures
// while the start-up package loads. Pictures stream through an image set
// (preview_set.h) and move in and out with page transitions. It runs as the
// overlay pages' "picture viewer" entry. Main thread only.
#pragma once
#include <cstdint>

#include "data_tables/ui/viewer_pages.h"
#include "frontend/pages/preview_set.h"
#include "ui/nav/menu_nav.h"

// What the viewer shows: one constant content per use.
struct FeViewerContent {
  uint8_t sound_slot;  // music while open, 0 none
  uint16_t page_count;
  uint8_t draw_layer;
  uint8_t first_sort_layer;
  uint8_t content_flag;  // the upscaled look is allowed
  uint32_t slot_bytes;   // one decoded picture
  const FeViewerPage* pages;
};
extern const FeViewerContent kFeGalleryContent;
extern const FeViewerContent kFeSlideshowContent;

// A page transition.
enum FeViewerTransitionKind : uint8_t {
  kFeTransitionFade = 0,
  kFeTransitionSlide = 1,
  kFeTransitionScale = 2,
  kFeTransitionFold = 3,
  kFeTransitionNone = 4,
  kFeTransitionShader = 5,
};
constexpr uint8_t kFeTransitionMirrored = 0x80;  // a fold's angle becomes pi - angle
struct FeViewerTransition {
  uint8_t kind;
  uint8_t flags;
  float duration;  // seconds
  const float* keys;
};
// The gallery's nine: first page in, then in/out pairs for manual and
// automatic turns, fold-out (or locked) and plain pages.
constexpr uint32_t kFeViewerTransitionCount = 9;
extern const FeViewerTransition fe_viewer_transitions[kFeViewerTransitionCount];

// One picture's in or out entry of a slide list.
struct FeSlideEntry {
  uint8_t page;        // index into the content's page table; an in and an out entry share it
  uint8_t flags;       // bit 0 out entry, bit 1 picture flag (additive)
  uint8_t transition;  // FeViewerTransitionKind
  int8_t group;
  float start;
  float duration;
  const float* keys;
};
enum : uint8_t { kSlideOut = 1, kSlidePicture = 2 };

struct FeSlideList {
  uint8_t mode;  // 0, 1 or 2: what the first frame after opening waits for
  uint16_t count;
  const FeSlideEntry* entries;
  float unit, start_scale, duration_scale, lead;
};
extern const FeSlideList kFeLoadingSlides;

// A picture of the show: its in and out entries and whether it was shown.
struct FeSlideTriple {
  uint8_t first, second;
  uint8_t shown;
};
constexpr uint32_t kMaxSlideTriples = 16;

// Pairs the list's in and out entries into triples, ordered by the in
// entry's group (ties by index); `by_time` orders them again by the in
// entry's start (equal within 1/65536, ties by index). An out entry without
// its in entry is skipped. Returns the count.
uint32_t fe_slideshow_build(const FeSlideList& list, FeSlideTriple* triples, uint8_t* by_time);
// The show's length: the latest end (a x start + b x duration) of its entries.
float fe_slideshow_length(const FeSlideList& list);

// A queued page turn of the gallery.
enum : uint8_t { kFeTurnBackwards = 1u << 1, kFeTurnOutMirrored = 1u << 2 };
constexpr int8_t kFeNoTransition = -1;
// A turn's residency: its picture is in (or a locked page's stand-in), or
// the picture can never come and the stand-in shows in its place.
enum : uint8_t { kFeTurnResident = 1, kFeTurnStandIn = 2 };
struct FeViewerTurn {
  uint8_t resident;  // 0 not yet, kFeTurn...
  uint8_t flags;
  uint16_t page;
  float in_time, out_time;
  uint32_t random;
  int8_t in, out;  // indexes of fe_viewer_transitions
};
constexpr uint32_t kFeViewerQueue = 4;

// Message states of the gallery (message box 1, line 0).
enum : uint8_t {
  kFeViewerNoMessage = 255,
  kFeViewerNothingUnlocked = 0,
  kFeViewerPageCount = 1,
  kFeViewerUnlockNews = 2,
};
constexpr uint8_t kFeViewerNoCaption = 255;

enum : uint8_t { kFeViewerGallery = 0, kFeViewerSlideshow = 1 };

struct FeViewer {
  const FeViewerContent* current;
  const FeViewerContent* requested;
  uint8_t mode;
  // Open parameters: the gallery's groups, the slideshow's list.
  uint8_t groups, unlocked, last_seen;
  uint16_t resume_page;
  const FeSlideList* slides;
  // The slideshow.
  FeSlideTriple triples[kMaxSlideTriples];
  uint8_t by_time[kMaxSlideTriples];
  uint32_t triple_count;
  uint8_t available[kMaxSlideTriples];  // per triple: its picture exists
  float clock;
  float length;
  uint32_t random;
  uint8_t first_frame;
  // The gallery.
  uint32_t music;
  float close_timer;
  uint8_t message;       // kFeViewer... message state
  uint8_t caption;       // help caption 0-2, kFeViewerNoCaption
  float caption_timer;
  uint8_t automatic;
  float auto_timer;
  MenuRepeat nav;
  uint16_t available_pages;
  FeViewerTurn queue[kFeViewerQueue];
  uint8_t head, count;
  // The pictures' image set.
  FePreviewSet set;
};
extern FeViewer g_viewer;

// No content, no request, no message, the image set closed.
void fe_viewer_reset();
// Asks the viewer to show the loading slideshow (the open parameters and
// the request).
void fe_viewer_open_slideshow();
// Asks the viewer to show the gallery: `unlocked` groups (0-9), the groups
// the player saw last time, the page to resume at.
void fe_viewer_open_gallery(uint8_t unlocked, uint8_t last_seen, uint16_t resume_page);
// The request becomes none: the slideshow closes at the next update, the
// gallery over a quarter of a second.
void fe_viewer_close();
// Once a frame: opens or closes the requested content, runs its step.
void fe_update_viewer();
// Once a frame: the pictures into the content's draw layer.
void fe_draw_viewer();
// True while the slideshow is shown and its clock has not reached its end.
bool fe_slideshow_running();
// True while the viewer shows content or a message.
bool fe_viewer_busy();
// Withdraws the content at once and lets its pictures go (quitting).
void fe_close_viewer_images();

// The time the viewer's clocks move by this frame.
float fe_viewer_frame_seconds();
// Opens the image set over every page of the current content (once).
void fe_viewer_open_picture_set();
// The pages of the first `unlocked` groups (the table is sorted by group).
uint16_t fe_viewer_pages_available(uint32_t unlocked);
// A gallery turn by `step` (+1, -1) over `n` pages of which `available` are
// unlocked; 0 when refused, else the step's sign.
int32_t fe_viewer_turn(int32_t step, uint32_t available, uint32_t n, bool automatic);
// Posts message `kind` into message box 1, line 0.
void fe_viewer_post_message(uint8_t kind);
// The help caption in caption bar 1 and its timer.
void fe_viewer_toast_step();
// The gallery's per-frame step (steps 1-10).
void fe_update_viewer_gallery();

// ---- Drawing -----------------------------------------------------------------------

// What the transitions make of a picture: its alpha, the fold, the scale
// and the slide; the turn's random word seeds the paper's grain.
struct FeViewerTransform {
  float alpha;
  float fold_angle, fold_amount, fold_u, fold_v;
  float scale_x, scale_y;
  float slide_offset, slide_a, slide_b, slide_c;
  uint32_t random;
};
// The transform before any transition.
FeViewerTransform fe_viewer_transform(float alpha, uint32_t random);
// Applies one transition at `progress` (0 hidden .. 1 shown) with `flags`
// (kFeTransitionMirrored mirrors a fold).
void fe_apply_viewer_transition(FeViewerTransform* transform, uint8_t kind, uint8_t flags, const float* keys,
                                float progress);

// The quad and its registers for one picture in a screen rect of
// `width` x `height` pixels; false when nothing is drawn.
struct FeViewerPicture {
  float s0, t0, s1, t1;  // texture range (beyond 0..1 lies outside the picture)
  float x0, y0, x1, y1;  // the quad in 0..1 of the rect
  uint8_t alpha;
  bool upscaled;
  bool slides;
  float registers[5][4];  // fold line, smoothstep, slide, paper, texture size
};
bool fe_viewer_fit_picture(FeViewerPicture* out, const FeViewerTransform& transform, float width, float height,
                           uint32_t texture_width, uint32_t texture_height, bool content_flag);
// The state words of a picture: A (blend, second texture), B (texture,
// format, pair, pack).
uint32_t fe_viewer_state_a(bool slides, bool picture_flag);
uint32_t fe_viewer_state_b(uint16_t texture, bool upscaled);
uint32_t fe_viewer_shader_state_a(bool picture_flag);
uint32_t fe_viewer_shader_state_b(uint16_t texture);
