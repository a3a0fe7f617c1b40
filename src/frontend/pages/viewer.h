// The picture viewer as the loading screen uses it: a timed slideshow of
// pictures that holds the start-up package until its last picture has been
// shown. The gallery, the page transitions' drawing and the streamed image
// set come with the viewer's front-end screen; until then a picture is
// available when its texture id is bound, and pictures that are not take no
// part in the show. Main thread only.
#pragma once
#include <cstdint>

// One picture's in or out entry of a slide list.
struct FeSlideEntry {
  uint8_t page;        // index into the content's page table; an in and an out entry share it
  uint8_t flags;       // bit 0 out entry, bit 1 picture flag
  uint8_t transition;  // 0 fade, 1 slide, 2 scale, 3 fold, 4 none, 5 shader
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

struct FeViewerContent {
  uint8_t sound_slot;
  uint16_t page_count;
  uint8_t draw_layer;
  uint8_t first_sort_layer;
  uint8_t content_flag;
  uint32_t slot_bytes;
  const uint16_t* pages;  // texture ids
};

extern const FeSlideList kFeLoadingSlides;
extern const FeViewerContent kFeSlideshowContent;

// A picture of the show: its in and out entries and whether it was shown.
struct FeSlideTriple {
  uint8_t first, second;
  uint8_t shown;
};
constexpr uint32_t kMaxSlideTriples = 16;

// Pairs the list's in and out entries into triples, ordered by the in
// entry's group (ties by index); `by_time` orders them again by the in
// entry's start (equal within 1/65536, ties by index). Returns the count.
uint32_t fe_slideshow_build(const FeSlideList& list, FeSlideTriple* triples, uint8_t* by_time);
// The show's length: the latest end (a x start + b x duration) of its entries.
float fe_slideshow_length(const FeSlideList& list);

// The viewer: what it shows, what it was asked to show, the show's clock.
struct FeViewer {
  const FeViewerContent* current;
  const FeViewerContent* requested;
  const FeSlideList* slides;  // the open parameters of a slideshow
  FeSlideTriple triples[kMaxSlideTriples];
  uint8_t by_time[kMaxSlideTriples];
  uint32_t triple_count;
  uint8_t available[kMaxSlideTriples];  // per triple: its picture can be shown
  float clock;
  float length;
  uint32_t random;
  uint8_t first_frame;
  uint8_t message;  // 255 none
};
extern FeViewer g_viewer;

// No content, no request, no message.
void fe_viewer_reset();
// Asks the viewer to show the loading slideshow (the open parameters and
// the request).
void fe_viewer_open_slideshow();
// The request becomes none: the slideshow closes at the next update.
void fe_viewer_close();
// Once a frame: opens or closes the requested content, runs the show.
void fe_update_viewer();
// True while the slideshow is shown and its clock has not reached its end.
bool fe_slideshow_running();
// True while the viewer shows content or a message.
bool fe_viewer_busy();
// Withdraws the content at once and lets its pictures go (quitting).
void fe_close_viewer_images();
