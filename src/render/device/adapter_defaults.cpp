/*
 * Turns a graphics processor into starting settings. Matching stores a table row in the device
 * record, and the other functions read its level from there, so a match has to come first. Without
 * a row or a valid level, fixed fallback values are used or, in gfx_apply_adapter_defaults,
 * nothing changes.
 */
#include "render/device/adapter_defaults.h"

#include "data_tables/render/adapters.h"
#include "render/device/lifecycle.h"
#include "render/device/display_modes.h"

namespace {

constexpr uint32_t kUnknownQuality = 1;
constexpr uint16_t kUnknownWidth = 1280;
constexpr uint16_t kUnknownHeight = 720;

char ascii_lower(char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch; }

bool contains(const char* text, const char* part) {
  if (!text) return false;
  for (const char* start = text; *start; start++) {
    const char* t = start;
    const char* p = part;
    while (*p && *t && ascii_lower(*t) == ascii_lower(*p)) t++, p++;
    if (!*p) return true;
  }
  // Reached without a match; only an empty part still counts as contained, which matters when the
  // text is empty too.
  return !*part;
}

const AdapterLevelRow* level_of(const AdapterRow* row) {
  return row && row->level < kAdapterLevelCount ? &kAdapterLevels[row->level] : nullptr;
}

}  // namespace

const AdapterRow* gfx_match_adapter(uint32_t pci_id, const char* description) {
  const AdapterRow* found = nullptr;
  if (pci_id != 0)
    for (const AdapterRow& row : kAdapterRows)
      if (row.pci_id == pci_id) {
        found = &row;
        break;
      }
  if (!found)
    for (const AdapterRow& row : kAdapterRows)
      if (contains(description, row.name)) {
        found = &row;
        break;
      }
  g_gfx_device.adapter_row = found;
  return found;
}

AdapterDefaults gfx_adapter_defaults(const char* description, uint32_t pci_id) {
  // This call also stores the row that gfx_default_resolution reads below, so the two must stay in
  // this order.
  const AdapterLevelRow* level = level_of(gfx_match_adapter(pci_id, description));
  uint32_t quality = level ? level->quality : kUnknownQuality;
  uint32_t size = gfx_default_resolution();
  AdapterDefaults d;
  d.video_flags = kVideoQualityPresets[quality < kVideoQualityPresetCount ? quality : kUnknownQuality];
  d.mode_index = gfx_choose_display_mode(int32_t(size & 0xffff), int32_t(size >> 16));
  return d;
}

void gfx_apply_adapter_defaults(uint32_t pixel_count) {
  const AdapterLevelRow* level = level_of(g_gfx_device.adapter_row);
  if (!level || !level->large_width || !level->large_height) return;
  float default_area = float(level->default_width) * float(level->default_height);
  float large_area = float(level->large_width) * float(level->large_height);
  if (float(pixel_count) <= default_area) return;
  // With a default of 1280x720 (921600 pixels) and a large size of 1920x1080 (2073600), a tenth of
  // the way is 1036800 pixels. A display below that keeps its flags.
  if ((float(pixel_count) - default_area) / (large_area - default_area) < 0.1f) return;
  uint32_t quality = level->reduced_quality < kVideoQualityPresetCount ? level->reduced_quality : 0;
  gfx_set_video_flags(kVideoQualityPresets[quality]);
}

uint32_t gfx_default_resolution() {
  const AdapterLevelRow* level = level_of(g_gfx_device.adapter_row);
  uint32_t width = level ? level->default_width : kUnknownWidth;
  uint32_t height = level ? level->default_height : kUnknownHeight;
  return width | height << 16;
}
