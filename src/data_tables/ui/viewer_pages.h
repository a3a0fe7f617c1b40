// The gallery's pages: a texture id each (373-558), the fold-out flag of
// the wide pictures that unfold instead of sliding, and the group whose
// unlocking shows them. Sorted by group.
#pragma once
#include <cstdint>

struct FeViewerPage {
  uint16_t texture;
  uint8_t flags;  // kFeViewerFoldOut
  uint8_t group;
};
enum : uint8_t { kFeViewerFoldOut = 1u << 0 };

constexpr uint32_t kFeGalleryPageCount = 186;
constexpr uint32_t kFeGalleryGroups = 9;
extern const FeViewerPage kFeGalleryPages[kFeGalleryPageCount];
// The loading slideshow's two pictures.
extern const FeViewerPage kFeSlideshowPages[2];
