/*
 * Keeps hit markers as small records in a batch's blocks and turns them into sprites. Adding a
 * marker writes a record with life 1; the ageing functions wear life down and close the gaps, and
 * the vertex functions write one quad for each record left. marker_begin stores the camera axes in
 * the list, where the quad writer reads them. A MarkerBatches must be set up before markers are
 * added and must then stay at its address, since its lists point at its types and its draw records
 * point at the lists.
 */
#include "stage/marker_batches.h"

#include <algorithm>
#include <cstring>

#include "data_tables/ui/hue_colours.h"
#include "platform/gpu/gpu.h"
#include "render/device/lifecycle.h"
#include "render/draw/layer_passes.h"
#include "render/draw/vertex_colour.h"
#include "render/view/records.h"
#include "render/view/cameras.h"

namespace {

// Valid because batch is the first member of MarkerList; a batch that does not sit in a MarkerList
// must not reach these functions.
MarkerList* marker_list_of(InstanceBatch* batch) { return reinterpret_cast<MarkerList*>(batch); }

// Ages the instances of every block: an instance whose life falls below 0
// takes the block's last instance in its place.
template <typename Instance>
void marker_age(InstanceBatch* batch) {
  const float step = marker_list_of(batch)->frame_step;
  for (BatchBlock* b = batch->blocks.next; b != &batch->blocks; b = b->next) {
    uint32_t end = b->used;
    uint32_t at = b->start;
    while (at + sizeof(Instance) <= end) {
      auto* e = reinterpret_cast<Instance*>(b->address + at);
      e->life -= step;
      if (e->life < 0.0f) {
        // No advance after a removal: the instance moved into this slot has not been aged yet, so
        // the next turn handles it at the same offset. When the removed one was the last, at
        // equals end and nothing is copied. Order within the block is not kept.
        end -= uint32_t(sizeof(Instance));
        if (at != end) std::memcpy(e, b->address + end, sizeof(Instance));
        continue;
      }
      at += uint32_t(sizeof(Instance));
    }
    // used is an end offset from address, not a byte count, so an emptied block has used equal to
    // start and stays in the ring.
    b->used = uint16_t(end);
  }
}

uint32_t marker_argb(uint32_t rgb, float alpha) {
  // Rounds to nearest after clamping: alpha 0.5 gives 127.5, then 128.
  const float a = std::clamp(alpha, 0.0f, 1.0f) * 255.0f;
  return (uint32_t(a + 0.5f) << 24) | (rgb & 0x00ffffffu);
}

// Six vertices of a camera-facing quad about (x, y, z).
void marker_write_quad(MarkerVertex* vertex, const MarkerList& list, float x_value, float y_value, float z_value, float half,
                       uint32_t colour) {
  // Two triangles sharing the diagonal from (0, 0) to (32767, 32767). The same numbers give the
  // texture corner and the sign of the offset.
  static constexpr int16_t kCorners[6][2] = {{0, 0}, {32767, 0}, {32767, 32767}, {0, 0}, {32767, 32767}, {0, 32767}};
  for (int k = 0; k < 6; ++k) {
    const float su = kCorners[k][0] > 0 ? half : -half;
    const float sv = kCorners[k][1] > 0 ? half : -half;
    vertex[k].x = x_value + list.right.x * su + list.up.x * sv;
    vertex[k].y = y_value + list.right.y * su + list.up.y * sv;
    vertex[k].z = z_value + list.right.z * su + list.up.z * sv;
    vertex[k].u = kCorners[k][0];
    vertex[k].v = kCorners[k][1];
    vertex[k].colour = gfx_argb_to_vertex_colour(colour);
  }
}

template <typename Instance, typename ColourFn>
uint32_t marker_build(void* destination, uint32_t max_vertices, InstanceBatch* batch, ColourFn colour_of) {
  const MarkerList& list = *marker_list_of(batch);
  auto* out = static_cast<MarkerVertex*>(destination);
  uint32_t written = 0;
  for (BatchBlock* b = batch->blocks.next; b != &batch->blocks; b = b->next) {
    for (uint32_t at = b->start; at + sizeof(Instance) <= b->used; at += uint32_t(sizeof(Instance))) {
      // Whole quads or nothing: with max_vertices 20, three quads are written, 18 is returned and
      // the remaining instances are left out of this draw.
      if (written + 6 > max_vertices) return written;
      const auto* e = reinterpret_cast<const Instance*>(b->address + at);
      float half = list.half_size;
      const uint32_t colour = colour_of(*e, &half);
      marker_write_quad(out + written, list, e->x, e->y, e->z, half, colour);
      written += 6;
    }
  }
  return written;
}

// The batch's shader set-up: the view's camera axes for the quads, and the
// view-projection carried to the list origin in vertex registers 0-3.
void marker_begin(const ShaderPair*, uint32_t, uint32_t, void* user_data) {
  auto* list = static_cast<MarkerList*>(user_data);
  const ViewRecord* v = gfx_current_view();
  if (!list || !v || !gfx_dev()) return;
  // The markers stand on the track: camera axes in track units, the track's
  // place in the world in the projection.
  const Mat34 c = cam_camera_in_track(v->camera);
  list->right = Vec4{c.r[0].x, c.r[1].x, c.r[2].x, 0};
  list->up = Vec4{c.r[0].y, c.r[1].y, c.r[2].y, 0};
  Mat44 m = cam_track_view_projection(v->view_projection);
  // Adds the origin back, since instances are stored relative to it: a row (2, 0, 0, 5) with
  // origin x 3 gets w = 5 + 2 x 3 = 11.
  for (Vec4& r : m.r) r.w += r.x * list->origin[0] + r.y * list->origin[1] + r.z * list->origin[2];
  gpu_set_vs_constants(gfx_dev(), 0, &m.r[0].x, 4);
}

void marker_init_type(BatchType* type, uint16_t size, BatchFrameFn age, BatchVertexFn draw) {
  *type = BatchType{};
  // The stride marker_room claims for each add; it must equal the size of the instance type that
  // age and draw step by.
  type->element_size = size;
  type->sort_order = kMarkerSortOrder;
  type->record_count = 1;
  type->index = kBatchTypeUnlisted;
  type->per_frame = age;
  type->vertex_fns[0] = draw;
  type->vertex_fns[1] = nullptr;
}

void marker_init_list(MarkerList* list, BatchType* type, const BatchRecordParams params[2]) {
  gfx_init_instance_batch(&list->batch, type, params);
  for (BatchDrawRecord& r : list->batch.records) {
    r.calls.begin = marker_begin;
    r.calls.begin_user_data = list;
  }
  list->origin[0] = list->origin[1] = list->origin[2] = 0.0f;
  // A marker added with life 1 lasts about 30 ageing steps.
  list->frame_step = 1.0f / 30.0f;
  list->half_size = 1.0f;
  list->colour = 0x00ffffffu;
  list->alpha = 255;
  list->sheet_reciprocal = 1.0f;
  list->right = Vec4{1, 0, 0, 0};
  list->up = Vec4{0, 1, 0, 0};
  for (int16_t& h : list->tag_hues) h = 0;
}

// Room for one instance in the current block, else in a new one.
void* marker_room(MarkerList* list) {
  InstanceBatch* b = &list->batch;
  const uint16_t size = b->type->element_size;
  if (b->next && b->blocks.prev != &b->blocks) {
    BatchBlock* last = b->blocks.prev;
    // The last block alone is tried, so space that ageing frees in earlier blocks is not refilled
    // here. The bytes are claimed before they are written, so the caller must fill them at once.
    if (last->size - last->used >= size) {
      void* at = last->address + last->used;
      last->used = uint16_t(last->used + size);
      return at;
    }
  }
  uint32_t count = 0;
  return gfx_alloc_batch_block(&count, &list->batch);
}

}  // namespace

void stage_init_marker_batches(MarkerBatches* record, const BatchRecordParams params[2]) {
  marker_init_type(&record->plain_type, sizeof(MarkerInstance), stage_age_marker_instances, stage_draw_marker_instances);
  marker_init_type(&record->tagged_type, sizeof(TaggedMarkerInstance), stage_age_tagged_instances,
                   stage_draw_tagged_instances);
  // Types come first: each list's batch points at its type, and marker_room reads the element size
  // through it.
  marker_init_list(&record->plain, &record->plain_type, params);
  marker_init_list(&record->tagged, &record->tagged_type, params);
}

void stage_free_marker_batches(MarkerBatches* record) {
  for (MarkerList* list : {&record->plain, &record->tagged}) {
    gfx_free_batch_blocks(&list->batch);
    gfx_reset_batch(&list->batch);
  }
  gfx_remove_batch_type(&record->plain_type);
  gfx_remove_batch_type(&record->tagged_type);
}

void stage_add_draw_instance(MarkerList* list, const Vec4& position) {
  void* at = marker_room(list);
  if (!at) return;
  // Relative to the origin of this moment; changing list->origin later shifts the markers already
  // in the list.
  const MarkerInstance e = {1.0f, position.x - list->origin[0], position.y - list->origin[1], position.z - list->origin[2]};
  std::memcpy(at, &e, sizeof e);
}

void stage_add_draw_instance_tagged(MarkerList* list, const Vec4& position, uint8_t tag) {
  void* at = marker_room(list);
  if (!at) return;
  const TaggedMarkerInstance e = {1.0f, position.x - list->origin[0], position.y - list->origin[1], position.z - list->origin[2], tag, {}};
  std::memcpy(at, &e, sizeof e);
}

void stage_age_marker_instances(InstanceBatch* batch) { marker_age<MarkerInstance>(batch); }
void stage_age_tagged_instances(InstanceBatch* batch) { marker_age<TaggedMarkerInstance>(batch); }

uint32_t stage_draw_marker_instances(void* destination, uint32_t max_vertices, InstanceBatch* batch) {
  const MarkerList& list = *marker_list_of(batch);
  // Plain markers grow as they fade.
  return marker_build<MarkerInstance>(destination, max_vertices, batch, [&](const MarkerInstance& instance, float* half) {
    *half = list.half_size * (2.0f - instance.life);
    // At life 0.25 the half size is 1.75 times the list's, and a list alpha of 255 comes out as
    // 64.
    return marker_argb(list.colour, float(list.alpha) / 255.0f * instance.life);
  });
}

uint32_t stage_draw_tagged_instances(void* destination, uint32_t max_vertices, InstanceBatch* batch) {
  const MarkerList& list = *marker_list_of(batch);
  return marker_build<TaggedMarkerInstance>(destination, max_vertices, batch,
                                            [&](const TaggedMarkerInstance& instance, float*) {
                                              const float fade = std::clamp(1.0f - instance.life, 0.0f, 1.0f);
                                              // fade is the life already spent, so life 0.75 gives
                                              // 0.25 and the byte 63. A tag of 9 takes hue slot 1.
                                              // The size pointer is left alone, so tagged quads
                                              // keep half_size.
                                              const int16_t hue = list.tag_hues[instance.tag % kMarkerTagHues];
                                              return play_hue_table_colour(hue, uint8_t(fade * 255.0f), fade);
                                            });
}
