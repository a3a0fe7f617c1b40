#include "frontend/pages/viewer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/system/frame_state.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "render/textures/table.h"

namespace {

constexpr float kFrameStep = 1.0f / 60.0f;
constexpr float kTimeSlack = 1.0f / 65536.0f;

// The shader transition's keys: its four colours (bytes, in storage order)
// and the luminance weights; the rest of the block belongs to its shader.
const float kSlideShaderKeys[46] = {
    255, 255, 51, 255, 255, 153, 0, 255, 102, 51, 0, 255, 0, 0, 0, 255, 0.3086f, 0.6094f, 0.082f,
};
const float kSlideFoldKeys[4] = {-kMathHalfPi, 0.75f, 0.0f, 0.5f};

const FeSlideEntry kLoadingSlideEntries[4] = {
    {0, 0, 5, 0, 0.0f, 1.5f, kSlideShaderKeys},
    {1, kSlidePicture, 0, 0, 1.15f, 0.325f, nullptr},
    {0, kSlideOut, 0, 0, 2.5f, 0.375f, nullptr},
    {1, kSlideOut, 3, 0, 2.75f, 0.75f, kSlideFoldKeys},
};
const uint16_t kSlideshowPages[2] = {370, 371};

float start_of(const FeSlideList& items, const FeSlideEntry& entry) { return items.start_scale / items.unit * entry.start; }
float end_of(const FeSlideList& items, const FeSlideEntry& entry) {
  return start_of(items, entry) + items.duration_scale / items.unit * entry.duration;
}

// A picture the show can use: its page's texture is there to draw.
bool picture_available(const FeViewerContent& content, uint8_t page) {
  return page < content.page_count && tex_get(content.pages[page]) != nullptr;
}

void open_slideshow() {
  FeViewer& v = g_viewer;
  const FeSlideList& l = *v.slides;
  v.triple_count = fe_slideshow_build(l, v.triples, v.by_time);
  // Only pictures that can be shown take part; a show without any ends at once.
  v.length = 0.0f;
  for (uint32_t t = 0; t < v.triple_count; ++t) {
    const FeSlideEntry& in = l.entries[v.triples[t].first];
    const FeSlideEntry& out = l.entries[v.triples[t].second];
    v.available[t] = picture_available(*v.current, in.page);
    if (v.available[t]) v.length = std::max({v.length, end_of(l, in), end_of(l, out)});
  }
  v.clock = 0.0f;
  v.random = rand_next(&g_rand_state);
  v.first_frame = 1;
}

void update_slideshow() {
  FeViewer& v = g_viewer;
  const FeSlideList& l = *v.slides;
  const float next = std::min(v.length, v.clock + kFrameStep);
  bool all_resident = true;
  for (uint32_t t = 0; t < v.triple_count; ++t) {
    if (!v.available[t]) continue;
    const FeSlideEntry& in = l.entries[v.triples[t].first];
    const FeSlideEntry& out = l.entries[v.triples[t].second];
    const bool due = start_of(l, in) <= next + l.lead && next <= std::max(end_of(l, in), end_of(l, out));
    if (!due && !(v.first_frame && l.mode == 2)) continue;
    if (picture_available(*v.current, in.page)) {
      v.triples[t].shown = 1;
    } else {
      all_resident = false;
    }
  }
  // Mode 2 spends its first frame asking for every picture.
  if (v.first_frame) {
    v.first_frame = 0;
    if (l.mode == 2) return;
  }
  if (v.clock > 0.0f || all_resident) v.clock = next;
}

}  // namespace

const FeSlideList kFeLoadingSlides = {2, 4, kLoadingSlideEntries, 1.0f, 1.0f, 1.0f, 1.0e30f};
const FeViewerContent kFeSlideshowContent = {0, 2, 18, 127, 0, 4665600, kSlideshowPages};
FeViewer g_viewer = {nullptr, nullptr, nullptr, {}, {}, 0, {}, 0.0f, 0.0f, 0, 0, 255};

uint32_t fe_slideshow_build(const FeSlideList& list, FeSlideTriple* triples, uint8_t* by_time) {
  int16_t pending[256];
  std::fill(std::begin(pending), std::end(pending), int16_t(-1));
  uint32_t n = 0;
  for (uint32_t i = 0; i < list.count; ++i) {
    const FeSlideEntry& e = list.entries[i];
    if (!(e.flags & kSlideOut)) {
      pending[e.page] = int16_t(i);
    } else if (pending[e.page] >= 0 && n < kMaxSlideTriples) {
      triples[n++] = FeSlideTriple{uint8_t(pending[e.page]), uint8_t(i), 0};
      pending[e.page] = -1;
    }
  }
  std::stable_sort(triples, triples + n, [&](const FeSlideTriple& triple, const FeSlideTriple& second) {
    return list.entries[triple.first].group < list.entries[second.first].group;
  });
  for (uint32_t i = 0; i < n; ++i) by_time[i] = uint8_t(i);
  std::stable_sort(by_time, by_time + n, [&](uint8_t value, uint8_t second) {
    return list.entries[triples[value].first].start + kTimeSlack < list.entries[triples[second].first].start;
  });
  return n;
}

float fe_slideshow_length(const FeSlideList& list) {
  float length = 0.0f;
  for (uint32_t i = 0; i < list.count; ++i) length = std::max(length, end_of(list, list.entries[i]));
  return length;
}

void fe_viewer_reset() {
  g_viewer = FeViewer{};
  g_viewer.message = 255;
}

void fe_viewer_open_slideshow() {
  g_viewer.slides = &kFeLoadingSlides;
  g_viewer.requested = &kFeSlideshowContent;
}

void fe_viewer_close() { g_viewer.requested = nullptr; }

void fe_update_viewer() {
  FeViewer& v = g_viewer;
  if (v.requested != v.current) {
    if (!v.current) {
      v.current = v.requested;
      if (v.current == &kFeSlideshowContent && v.slides) open_slideshow();
    } else if (!v.requested) {
      v.current = nullptr;  // the slideshow closes at once
    }
  }
  if (v.current == &kFeSlideshowContent && v.slides) update_slideshow();
}

bool fe_slideshow_running() {
  return g_viewer.current == &kFeSlideshowContent && g_viewer.clock + kTimeSlack < g_viewer.length;
}

bool fe_viewer_busy() { return g_viewer.current != nullptr || g_viewer.message != 255; }

void fe_close_viewer_images() {
  g_viewer.requested = nullptr;
  g_viewer.current = nullptr;
}
