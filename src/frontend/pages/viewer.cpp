#include "frontend/pages/viewer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "audio/sounds/ui_sounds.h"
#include "core/math/random.h"
#include "core/math/scalar.h"
#include "core/system/frame_state.h"
#include "data/archive/local_file_system.h"
#include "data/archive/mount.h"
#include "frontend/pages/caption.h"
#include "platform/os/os_harness_notes.h"

namespace {

constexpr float kTimeSlack = 1.0f / 65536.0f;
constexpr float kGalleryCloseSeconds = 0.25f;
constexpr float kAutomaticFirstSeconds = 4.0f;
constexpr uint32_t kStringViewerFirstHelp = 444;

// The shader transition's key block: its four colours (bytes, in storage
// order), the luminance weights, then the burn's shape: the edge's noise
// scale, its width and glow, and the four points of its progress curve.
const float kSlideShaderKeys[46] = {
    255, 255, 51, 255, 255, 153, 0, 255, 102, 51, 0, 255, 0, 0, 0, 255,
    0.3086f, 0.6094f, 0.082f,
    3.0f, 0.12f, 1.6f,
    0.0f, 0.15f, 0.7f, 1.0f,
};
const float kSlideFoldKeys[4] = {-kMathHalfPi, 0.75f, 0.0f, 0.5f};

const FeSlideEntry kLoadingSlideEntries[4] = {
    {0, 0, kFeTransitionShader, 0, 0.0f, 1.5f, kSlideShaderKeys},
    {1, kSlidePicture, kFeTransitionFade, 0, 1.15f, 0.325f, nullptr},
    {0, kSlideOut, kFeTransitionFade, 0, 2.5f, 0.375f, nullptr},
    {1, kSlideOut, kFeTransitionFold, 0, 2.75f, 0.75f, kSlideFoldKeys},
};

const float kFirstInKeys[1] = {0.0f};  // the vertical axis
const float kManualFoldKeys[4] = {-0.5236f, 0.1f, 0.0f, 0.05f};
const float kSlideKeys[3] = {0.05f, 0.75f, 0.75f};
const float kAutomaticFoldKeys[4] = {0.0f, 0.5f, 0.0f, 0.05f};

float start_of(const FeSlideList& items, const FeSlideEntry& entry) {
  return items.start_scale / items.unit * entry.start;
}
float end_of(const FeSlideList& items, const FeSlideEntry& entry) {
  return start_of(items, entry) + items.duration_scale / items.unit * entry.duration;
}

const FeViewerContent* content_of_slides() { return &kFeSlideshowContent; }

uint16_t page_texture(const FeViewerContent& content, uint32_t page) {
  return page < content.page_count ? content.pages[page].texture : 0;
}

// A slideshow picture that is not in the archive, or whose header or bytes
// cannot be decoded: said once, on standard error.
void report_undecodable(uint16_t texture, uint32_t page) {
  char archive[kFsPathCapacity], picture[80];
  adb_archive_display_path(archive, sizeof archive);
  fe_preview_source_path(texture, picture, sizeof picture);
  const char* name = std::strncmp(picture, "/rfr/", 5) == 0 ? picture + 5 : picture;
  std::fprintf(stderr, "Kelvo/Strun: its archive %s is damaged: the loading picture %s cannot be decoded and is left out\n",
               archive, name);
  char note[64];
  std::snprintf(note, sizeof note, "slideshow picture %u left out", unsigned(page));
  os_harness_note(note);
}

void open_slideshow(FeViewer& v) {
  const FeSlideList& l = *v.slides;
  v.mode = kFeViewerSlideshow;
  v.triple_count = fe_slideshow_build(l, v.triples, v.by_time);
  // Only pictures that exist take part: damaged content never holds the
  // loading screen, and a show without any pictures ends at once.
  v.length = 0.0f;
  for (uint32_t t = 0; t < v.triple_count; ++t) {
    const FeSlideEntry& in = l.entries[v.triples[t].first];
    const FeSlideEntry& out = l.entries[v.triples[t].second];
    const uint16_t texture = page_texture(*v.current, in.page);
    v.available[t] = texture && fe_preview_has_picture(texture);
    if (v.available[t]) {
      v.length = std::max({v.length, end_of(l, in), end_of(l, out)});
    } else if (texture) {
      report_undecodable(texture, in.page);
    }
  }
  v.clock = 0.0f;
  v.random = rand_next(&g_rand_state);
  v.first_frame = 1;
  fe_viewer_open_picture_set();
}

void update_slideshow(FeViewer& v) {
  const FeSlideList& l = *v.slides;
  const float next = std::min(v.length, v.clock + fe_viewer_frame_seconds());
  uint16_t other_ids[kMaxSlideTriples];
  uint32_t other_count = 0;
  bool all_resident = true;
  for (uint32_t t = 0; t < v.triple_count; ++t) {
    if (!v.available[t]) continue;
    const FeSlideEntry& in = l.entries[v.triples[t].first];
    const FeSlideEntry& out = l.entries[v.triples[t].second];
    const uint16_t texture = page_texture(*v.current, in.page);
    const bool due = start_of(l, in) <= next + l.lead && next <= std::max(end_of(l, in), end_of(l, out));
    if (!due) {
      other_ids[other_count++] = texture;
      continue;
    }
    if (fe_preview_missing(&v.set, texture)) {
      // It cannot be shown: the show goes on without it instead of waiting.
      v.available[t] = 0;
      report_undecodable(texture, in.page);
      continue;
    }
    if (fe_preview_resident(&v.set, texture))
      v.triples[t].shown = 1;
    else
      all_resident = false;
  }
  if (v.first_frame) {
    v.first_frame = 0;
    // Mode 2 asks for every picture and waits for them all; mode 1 waits
    // for the whole list too, after collecting the due ones.
    if (l.mode == 2 || l.mode == 1) {
      uint16_t all[kMaxSlideTriples];
      uint32_t n = 0;
      for (uint32_t t = 0; t < v.triple_count; ++t)
        if (v.available[t]) all[n++] = page_texture(*v.current, l.entries[v.triples[t].first].page);
      fe_preview_wait(&v.set, all, n);
      if (l.mode == 2) return;
    }
  }
  if (other_count) fe_preview_request_set(&v.set, other_ids, other_count);
  if (v.clock > 0.0f || all_resident) {
    const bool running = v.clock + kTimeSlack < v.length;
    v.clock = next;
    if (running && !(v.clock + kTimeSlack < v.length)) os_harness_note("slideshow shown to its end");
  }
}

void open_gallery(FeViewer& v) {
  v.mode = kFeViewerGallery;
  v.available_pages = fe_viewer_pages_available(v.unlocked);
  v.close_timer = 0.0f;
  v.message = kFeViewerNoMessage;
  v.automatic = 0;
  v.auto_timer = kAutomaticFirstSeconds;
  v.nav = MenuRepeat{};
  v.head = 0;
  v.count = 1;
  // The resume page, at most the first locked page (shown as the locked
  // picture) or, with nothing locked, the last page.
  const uint16_t pages = v.current ? v.current->page_count : 0;
  const uint16_t last = v.available_pages < pages ? v.available_pages : uint16_t(pages ? pages - 1 : 0);
  const uint16_t first = std::min<uint16_t>(v.resume_page, last);
  v.queue[0] = FeViewerTurn{0, 0, first, 0.0f, 0.0f, rand_next(&g_rand_state), 0, kFeNoTransition};
  v.caption = 0;
  v.caption_timer = 0.0f;
  fe_post_caption_id(1, kStringViewerFirstHelp, false);
  if (v.unlocked && v.last_seen < v.unlocked) {
    // Show what is new: the first page of the first newly unlocked group.
    v.queue[0].page = fe_viewer_pages_available(v.last_seen);
    fe_viewer_post_message(kFeViewerUnlockNews);
  } else if (!v.unlocked) {
    fe_viewer_post_message(kFeViewerNothingUnlocked);
  }
}

}  // namespace

const FeViewerContent kFeGalleryContent = {1, kFeGalleryPageCount, 20, 0, 1, 8294400, kFeGalleryPages};
const FeViewerContent kFeSlideshowContent = {0, 2, 18, 127, 0, 4665600, kFeSlideshowPages};
const FeSlideList kFeLoadingSlides = {2, 4, kLoadingSlideEntries, 1.0f, 1.0f, 1.0f, 1.0e30f};

const FeViewerTransition fe_viewer_transitions[kFeViewerTransitionCount] = {
    {kFeTransitionScale, 0, 0.5f, kFirstInKeys},         // first page in
    {kFeTransitionFade, 0, 0.25f, nullptr},              // manual in, fold-out or locked
    {kFeTransitionFold, 0, 0.5f, kManualFoldKeys},       // manual out, fold-out or locked
    {kFeTransitionFade, 0, 0.125f, nullptr},             // manual in, plain
    {kFeTransitionSlide, 0, 0.5f, kSlideKeys},           // manual out, plain
    {kFeTransitionFade, 0, 0.25f, nullptr},              // automatic in, fold-out
    {kFeTransitionFold, 0, 1.5f, kAutomaticFoldKeys},    // automatic out, fold-out
    {kFeTransitionFade, 0, 0.125f, nullptr},             // automatic in, plain
    {kFeTransitionSlide, 0, 1.25f, kSlideKeys},          // automatic out, plain
};

FeViewer g_viewer = {};

uint32_t fe_slideshow_build(const FeSlideList& list, FeSlideTriple* triples, uint8_t* by_time) {
  int16_t pending[256];
  std::fill(std::begin(pending), std::end(pending), int16_t(-1));
  uint32_t n = 0;
  for (uint32_t i = 0; i < list.count && i < 256; ++i) {
    const FeSlideEntry& e = list.entries[i];
    if (!(e.flags & kSlideOut)) {
      pending[e.page] = int16_t(i);
    } else if (pending[e.page] >= 0 && n < kMaxSlideTriples) {
      triples[n++] = FeSlideTriple{uint8_t(pending[e.page]), uint8_t(i), 0};
      pending[e.page] = -1;
    }
  }
  std::stable_sort(triples, triples + n, [&](const FeSlideTriple& first, const FeSlideTriple& second) {
    return list.entries[first.first].group < list.entries[second.first].group;
  });
  for (uint32_t i = 0; i < n; ++i) by_time[i] = uint8_t(i);
  std::stable_sort(by_time, by_time + n, [&](uint8_t first, uint8_t second) {
    return list.entries[triples[first].first].start + kTimeSlack < list.entries[triples[second].first].start;
  });
  return n;
}

float fe_slideshow_length(const FeSlideList& list) {
  float length = 0.0f;
  for (uint32_t i = 0; i < list.count; ++i) length = std::max(length, end_of(list, list.entries[i]));
  return length;
}

void fe_viewer_open_picture_set() {
  FeViewer& v = g_viewer;
  if (!v.current || v.set.state != kFePreviewClosed) return;
  const FePreviewSetDesc desc{int32_t(v.current->slot_bytes), 256, 3};
  fe_preview_open(&v.set, desc, &v.current->pages[0].texture, sizeof(FeViewerPage) / sizeof(uint16_t),
                  v.current->page_count);
}

float fe_viewer_frame_seconds() {
  // The frame's time, so that a show lasts as long at any refresh rate; a
  // frame without one (before the clock runs) counts as 1/60 s, and a long
  // stall moves the pictures by a tenth of a second at most.
  const float dt = g_frame_state.dt;
  return dt > 0.0f ? std::min(dt, 0.1f) : 1.0f / 60.0f;
}

uint16_t fe_viewer_pages_available(uint32_t unlocked) {
  uint16_t n = 0;
  while (n < kFeGalleryPageCount && kFeGalleryPages[n].group < unlocked) ++n;
  return n;
}

void fe_viewer_reset() {
  if (g_viewer.set.state != kFePreviewClosed) fe_preview_close_now(&g_viewer.set);
  g_viewer = FeViewer{};
  fe_preview_reset(&g_viewer.set, nullptr);
  g_viewer.message = kFeViewerNoMessage;
  g_viewer.caption = kFeViewerNoCaption;
}

void fe_viewer_open_slideshow() {
  g_viewer.slides = &kFeLoadingSlides;
  g_viewer.requested = content_of_slides();
}

void fe_viewer_open_gallery(uint8_t unlocked, uint8_t last_seen, uint16_t resume_page) {
  FeViewer& v = g_viewer;
  v.groups = uint8_t(kFeGalleryGroups);
  v.unlocked = std::min<uint8_t>(unlocked, uint8_t(kFeGalleryGroups));
  v.last_seen = std::min(last_seen, v.unlocked);
  v.resume_page = resume_page;
  v.requested = &kFeGalleryContent;
}

void fe_viewer_close() { g_viewer.requested = nullptr; }

void fe_update_viewer() {
  FeViewer& v = g_viewer;
  if (v.requested != v.current) {
    if (!v.current) {
      v.current = v.requested;
      if (v.current->sound_slot)
        v.music = snd_play_ui_sound(v.current->sound_slot, UiSoundParams{10, 255, 0.0f, 0});
      if (v.current == &kFeSlideshowContent)
        open_slideshow(v);
      else
        open_gallery(v);
    } else if (!v.requested) {
      if (v.mode == kFeViewerSlideshow) {
        v.current = nullptr;
      } else {
        // The help caption goes at once; the pictures and music fade.
        if (v.caption != kFeViewerNoCaption) fe_post_caption_close(1);
        v.caption = kFeViewerNoCaption;
        v.close_timer += fe_viewer_frame_seconds();
        if (v.close_timer >= kGalleryCloseSeconds) {
          v.current = nullptr;
          if (v.music) snd_release_ui_sound(v.music);
          v.music = 0;
        }
      }
    }
  }
  if (!v.current) {
    // The pictures' memory goes back once the set has closed.
    const bool open = v.set.state != kFePreviewClosed;
    fe_preview_close(&v.set, true);
    if (open && v.set.state == kFePreviewClosed)
      os_harness_note(v.mode == kFeViewerGallery ? "gallery memory given back" : "slideshow memory given back");
    return;
  }
  if (v.mode == kFeViewerSlideshow)
    update_slideshow(v);
  else
    fe_update_viewer_gallery();
}

bool fe_slideshow_running() {
  return g_viewer.current == &kFeSlideshowContent && g_viewer.clock + kTimeSlack < g_viewer.length;
}

bool fe_viewer_busy() { return g_viewer.current != nullptr || g_viewer.message != kFeViewerNoMessage; }

void fe_close_viewer_images() {
  FeViewer& v = g_viewer;
  fe_preview_close_now(&v.set);
  if (v.music) snd_release_ui_sound(v.music);
  v.music = 0;
  v.requested = nullptr;
  v.current = nullptr;
}
