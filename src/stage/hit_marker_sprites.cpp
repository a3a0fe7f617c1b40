/*
 * Creates, feeds and empties a pair of marker lists that share one texture, layer, size, frame
 * step and base colour. The start call returns the batches that the other two functions take back
 * as an untyped pointer, and the null of a failed allocation turns both into no-ops.
 */
#include "stage/hit_marker_sprites.h"

#include "core/memory/arena.h"
#include "play/draw/flash_commands.h"
#include "play/draw/layout.h"
#include "play/draw/ship.h"
#include "render/draw/records.h"

MarkerBatches* stage_start_hit_marker_sprites(PlayerLevel*) {
  auto* r = static_cast<MarkerBatches*>(arena_alloc(sizeof(MarkerBatches), 16));
  if (!r) return nullptr;
  const DrawStateWords words = {kFlashAdditiveState, play_flash_style_word(kHitMarkerTexture)};
  const BatchRecordParams params[2] = {{words, kHitMarkerLayer, {}}, {words, kHitMarkerLayer, {}}};
  stage_init_marker_batches(r, params);
  for (MarkerList* list : {&r->plain, &r->tagged}) {
    list->half_size = kHitMarkerHalfSize;
    list->frame_step = kHitMarkerFrameStep;
    list->colour = kHitMarkerColour;
    // The loop index serves as the lane number, so slot k holds the judged-note hue of lane k.
    for (uint32_t k = 0; k < kMarkerTagHues; ++k)
      list->tag_hues[k] = int16_t(play_beat_flash_hue(play_lane_colour_index(int32_t(k), kColourJudgedNotes)));
  }
  return r;
}

void stage_add_hit_marker_sprites(void* sprites, const Vec4& position, uint8_t lane) {
  auto* r = static_cast<MarkerBatches*>(sprites);
  if (!r) return;
  stage_add_draw_instance(&r->plain, position);
  stage_add_draw_instance_tagged(&r->tagged, position, lane);
}

void stage_clear_hit_marker_sprites(void* sprites) {
  if (sprites) stage_free_marker_batches(static_cast<MarkerBatches*>(sprites));
}
