// The device layer's entry points for shaders, declarations, constants,
// draws and queries: each call is checked against the device's rules, then
// carried out by the backend.
#include <cstring>

#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_check.h"
#include "platform/gpu/gpu_shader_payload.h"

// Checks the calls that make shaders and declarations, load constants, draw and query, and has the
// backend carry out those that pass. Creators reserve a handle, offer it to the backend and give
// the slot back if that fails. Setters record the binding in the front, and draws are judged from
// these records: scene, declaration, shaders and buffers first, then the ranges of vertices and
// indices. Those ranges follow the primitive type: 10 triangles take 30 vertices as a list but 12
// as a fan. A query must be ended before its answer can be read, and an occlusion query must be
// begun before it is ended.
uint32_t gpu_primitive_vertices(GpuPrimitive type, uint32_t primitives) {
  switch (type) {
    case GPU_PT_POINTLIST:
      return primitives;
    case GPU_PT_LINELIST:
      return primitives * 2;
    case GPU_PT_LINESTRIP:
      return primitives + 1;
    case GPU_PT_TRIANGLELIST:
      return primitives * 3;
    default:
      return primitives + 2;
  }
}

namespace {

GpuObjKind shader_kind(uint32_t stage) {
  return stage == GPU_STAGE_VERTEX ? GPU_OBJ_VERTEX_SHADER : GPU_OBJ_PIXEL_SHADER;
}

// Parses the payload and compares its stage before taking a handle, so a refused payload leaves
// the object table untouched. The caller's handle is zeroed first and stays 0 on every failure.
GpuResult create_shader(GpuDevice* dev, uint32_t stage, const void* payload, size_t size, uint32_t* out) {
  GpuFront* f = dev->front;
  *out = 0;
  GpuOp op = stage == GPU_STAGE_VERTEX ? GPU_OP_CREATE_VERTEX_SHADER : GPU_OP_CREATE_PIXEL_SHADER;
  GpuShaderPayloadView view;
  if (!gpu_parse_shader_payload(payload, size, &view))
    return gpu_traced(dev, op, gpu_misuse(f, "CreateShader: the payload is damaged"), {0, uint32_t(size)});
  if (view.stage != stage)
    return gpu_traced(dev, op, gpu_misuse(f, "CreateShader: the payload is of the other stage"), {0});
  // The handle has to exist before the backend is called, because the backend makes the shader
  // under it. If the backend fails, the slot is freed again and the failure is reported without
  // counting as misuse.
  uint32_t id = gpu_front_new_object(f, shader_kind(stage));
  GpuResult r = dev->ops->create_shader(dev, id, stage, view.source, view.source_size);
  if (gpu_failed(r)) {
    gpu_front_free_object(f, id);
    return gpu_traced(dev, op, r, {0});
  }
  *out = id;
  return gpu_traced(dev, op, GPU_OK, {id, uint32_t(size)});
}

GpuResult set_shader(GpuDevice* dev, uint32_t stage, uint32_t id) {
  GpuFront* f = dev->front;
  bool vs = stage == GPU_STAGE_VERTEX;
  GpuOp op = vs ? GPU_OP_SET_VERTEX_SHADER : GPU_OP_SET_PIXEL_SHADER;
  // Id 0 skips the check and unbinds the stage. A refused handle returns before the binding is
  // touched, so the earlier shader stays bound.
  if (id && !gpu_check_object(f, id, shader_kind(stage), "SetShader")) return gpu_traced(dev, op, GPU_INVALID_CALL, {id});
  (vs ? f->vertex_shader : f->pixel_shader) = id;
  dev->ops->set_shader(dev, stage, id);
  return gpu_traced(dev, op, GPU_OK, {id});
}

GpuResult set_constants(GpuDevice* dev, uint32_t stage, uint32_t first, const float* values, uint32_t count) {
  bool vs = stage == GPU_STAGE_VERTEX;
  GpuOp op = vs ? GPU_OP_SET_VS_CONSTANTS : GPU_OP_SET_PS_CONSTANTS;
  uint32_t limit = vs ? kGpuVsConstantRegisters : kGpuPsConstantRegisters;
  // Comparing count with limit - first avoids a sum that could wrap, and first >= limit is tested
  // before it so that the subtraction cannot go below 0. If the limit were 256, first 250 would
  // allow a count of 6 but not 7.
  if (!values || count == 0 || first >= limit || count > limit - first)
    return gpu_traced(dev, op,
                      gpu_misuse(dev->front, "Set%sShaderConstantF: registers %u+%u past the %u of the register file",
                                 vs ? "Vertex" : "Pixel", first, count, limit),
                      {first, count});
  dev->ops->set_constants(dev, stage, first, values, count);
  // The report reads the first register's four floats, which is one reason why null values and a
  // count of 0 are refused above.
  return gpu_traced(dev, op, GPU_OK,
                    {first, count, gpu_float_bits(values[0]), gpu_float_bits(values[1]), gpu_float_bits(values[2]),
                     gpu_float_bits(values[3])});
}

// The rules every draw must meet; GPU_OK or the broken rule's result.
GpuResult check_draw(GpuFront* front, GpuPrimitive type, bool indexed) {
  // The rules are tested in order and the first one broken ends the check, so one draw counts as
  // one misuse at most.
  if (!front->in_scene) return gpu_misuse(front, "Draw outside a scene");
  if (!front->decl) return gpu_misuse(front, "Draw without a vertex declaration");
  if (!front->vertex_shader || !front->pixel_shader) return gpu_misuse(front, "Draw without a vertex and a pixel shader");
  // Not tested for null: freeing a declaration also clears front->decl, so a nonzero binding names
  // a live one.
  const GpuObject* decl = gpu_object(front, front->decl);
  for (const GpuVertexElement& e : decl->elements) {
    // 0xff marks the end element. Other stream numbers are below kGpuStreams, as
    // gpu_create_vertex_decl enforces, so they can index the streams directly.
    if (e.stream == 0xff) break;
    // A stream that was never set, or whose buffer has been released, holds handle 0 and gives
    // null here.
    const GpuObject* vb = gpu_object(front, front->streams[e.stream].vb);
    if (!vb) return gpu_misuse(front, "Draw: stream %u of the declaration has no buffer", e.stream);
    if (vb->locked) return gpu_misuse(front, "Draw: the buffer of stream %u is locked", e.stream);
  }
  if (indexed) {
    const GpuObject* ib = gpu_object(front, front->indices);
    if (!ib) return gpu_misuse(front, "DrawIndexedPrimitive without an index buffer");
    if (ib->locked) return gpu_misuse(front, "DrawIndexedPrimitive: the index buffer is locked");
  }
  if (type < GPU_PT_POINTLIST || type > GPU_PT_TRIANGLEFAN) return gpu_misuse(front, "Draw: primitive type %u", type);
  return GPU_OK;
}

// The draw reads vertices first .. first + count - 1 of every stream the
// declaration names; each must lie inside its buffer.
GpuResult check_vertices(GpuFront* front, int64_t first, uint32_t count) {
  // Without this, first + count - 1 would name the vertex before the first one.
  if (count == 0) return GPU_OK;
  // Reached when a negative base vertex outweighs min_index: base -20 with min_index 10 starts at
  // vertex -10.
  if (first < 0) return gpu_misuse(front, "Draw: vertex %lld before the start of the buffers", (long long)first);
  const GpuObject* decl = gpu_object(front, front->decl);
  for (const GpuVertexElement& e : decl->elements) {
    if (e.stream == 0xff) break;
    const GpuFront::Stream& s = front->streams[e.stream];
    // Relies on check_draw having passed first, which proved that each stream of the declaration
    // has a buffer.
    const GpuObject* vb = gpu_object(front, s.vb);
    // One past the last byte read for this element. With stream offset 0, stride 32, vertices 10
    // to 12 and 12 bytes at element offset 12, it is 12 * 32 + 12 + 12 = 408. The last vertex
    // needs room only for its elements, not for a whole stride.
    uint64_t end = uint64_t(s.offset) + uint64_t(first + count - 1) * s.stride + e.offset + gpu_decl_type_size(e.type);
    if (end > vb->desc.size)
      return gpu_misuse(front, "Draw: vertices %lld to %lld of stream %u lie past its %u bytes", (long long)first,
                        (long long)(first + count - 1), e.stream, vb->desc.size);
  }
  return GPU_OK;
}

}  // namespace

// ---- Shaders, declarations and constants --------------------------------------

GpuResult gpu_create_vertex_shader(GpuDevice* dev, const void* payload, size_t size, GpuVertexShader* out) {
  return create_shader(dev, GPU_STAGE_VERTEX, payload, size, &out->id);
}
GpuResult gpu_create_pixel_shader(GpuDevice* dev, const void* payload, size_t size, GpuPixelShader* out) {
  return create_shader(dev, GPU_STAGE_PIXEL, payload, size, &out->id);
}
void gpu_release_vertex_shader(GpuDevice* dev, GpuVertexShader vs) {
  // A handle that tests false returns at once, with neither a misuse nor a report to the backend.
  if (vs) gpu_release_checked(dev, vs.id, GPU_OBJ_VERTEX_SHADER, "ReleaseShader", GPU_OP_RELEASE_VERTEX_SHADER);
}
void gpu_release_pixel_shader(GpuDevice* dev, GpuPixelShader ps) {
  if (ps) gpu_release_checked(dev, ps.id, GPU_OBJ_PIXEL_SHADER, "ReleaseShader", GPU_OP_RELEASE_PIXEL_SHADER);
}
GpuResult gpu_set_vertex_shader(GpuDevice* dev, GpuVertexShader vs) { return set_shader(dev, GPU_STAGE_VERTEX, vs.id); }
GpuResult gpu_set_pixel_shader(GpuDevice* dev, GpuPixelShader ps) { return set_shader(dev, GPU_STAGE_PIXEL, ps.id); }

// The caller passes no count, so the array is walked up to its end element, and each element is
// checked on the way. Nothing enters the object table until the whole list has passed.
GpuResult gpu_create_vertex_decl(GpuDevice* dev, const GpuVertexElement* elements, GpuVertexDecl* out) {
  GpuFront* f = dev->front;
  *out = {};
  if (!elements)
    return gpu_traced(dev, GPU_OP_CREATE_VERTEX_DECL, gpu_misuse(f, "CreateVertexDeclaration: no elements"));
  std::vector<GpuVertexElement> list;
  for (uint32_t i = 0;; i++) {
    // Bounds the walk when the end element is missing; the end element itself must be among the
    // first kGpuMaxDeclElements.
    if (i >= kGpuMaxDeclElements)
      return gpu_traced(dev, GPU_OP_CREATE_VERTEX_DECL, gpu_misuse(f, "CreateVertexDeclaration: no end element"));
    const GpuVertexElement& e = elements[i];
    // Copied before the test for the end, so the stored list keeps its end element, where the
    // loops of check_draw and check_vertices stop.
    list.push_back(e);
    if (e.stream == 0xff) break;
    if (e.stream >= kGpuStreams || e.type >= GPU_DECLTYPE_UNUSED || e.usage > GPU_DECLUSAGE_SAMPLE ||
        e.usage_index > 15)
      return gpu_traced(dev, GPU_OP_CREATE_VERTEX_DECL,
                        gpu_misuse(f, "CreateVertexDeclaration: element %u is invalid", i));
    // A pair of usage and index may appear once in a declaration, across all its streams: one
    // usage with indices 0 and 1 passes, index 0 twice does not. Comparing with the earlier
    // elements is enough to find any pair.
    for (uint32_t j = 0; j < i; j++)
      if (elements[j].usage == e.usage && elements[j].usage_index == e.usage_index)
        return gpu_traced(
            dev, GPU_OP_CREATE_VERTEX_DECL,
            gpu_misuse(f, "CreateVertexDeclaration: usage %u index %u appears twice", e.usage, e.usage_index));
  }
  uint32_t id = gpu_front_new_object(f, GPU_OBJ_VERTEX_DECL);
  uint32_t count = uint32_t(list.size());
  GpuResult r = dev->ops->create_vertex_decl(dev, id, list.data(), count);
  if (gpu_failed(r)) {
    gpu_front_free_object(f, id);
    return gpu_traced(dev, GPU_OP_CREATE_VERTEX_DECL, r);
  }
  // The elements are kept only once the backend has accepted them; draws read them from here to
  // learn which streams and bytes they need.
  gpu_object(f, id)->elements = std::move(list);
  out->id = id;
  // The reported count leaves out the end element, while the backend was given a count that
  // includes it.
  return gpu_traced(dev, GPU_OP_CREATE_VERTEX_DECL, GPU_OK, {id, count - 1});
}

void gpu_release_vertex_decl(GpuDevice* dev, GpuVertexDecl decl) {
  if (decl)
    gpu_release_checked(dev, decl.id, GPU_OBJ_VERTEX_DECL, "ReleaseVertexDeclaration", GPU_OP_RELEASE_VERTEX_DECL);
}

GpuResult gpu_set_vertex_decl(GpuDevice* dev, GpuVertexDecl decl) {
  // Passes the address of front->decl, the binding that check_draw reads, so the front and the
  // backend change together.
  return gpu_bind_checked(dev, decl.id, GPU_OBJ_VERTEX_DECL, "SetVertexDeclaration", GPU_OP_SET_VERTEX_DECL,
                          &dev->front->decl, dev->ops->set_vertex_decl);
}

GpuResult gpu_set_vs_constants(GpuDevice* dev, uint32_t first_register, const float* values, uint32_t count) {
  return set_constants(dev, GPU_STAGE_VERTEX, first_register, values, count);
}
GpuResult gpu_set_ps_constants(GpuDevice* dev, uint32_t first_register, const float* values, uint32_t count) {
  return set_constants(dev, GPU_STAGE_PIXEL, first_register, values, count);
}

// ---- Draws --------------------------------------------------------------------

GpuResult gpu_draw(GpuDevice* dev, GpuPrimitive type, uint32_t start_vertex, uint32_t primitive_count) {
  GpuFront* f = dev->front;
  GpuResult r = check_draw(f, type, false);
  // Ranges are looked at only after check_draw has passed, since check_vertices uses the
  // declaration and its buffers without testing them.
  if (r == GPU_OK) r = check_vertices(f, start_vertex, gpu_primitive_vertices(type, primitive_count));
  // A draw of no primitives that passes the checks succeeds without reaching the backend.
  if (r == GPU_OK && primitive_count) r = dev->ops->draw(dev, type, start_vertex, primitive_count);
  return gpu_traced(dev, GPU_OP_DRAW, r, {type, start_vertex, primitive_count});
}

GpuResult gpu_draw_indexed(GpuDevice* dev, GpuPrimitive type, int32_t base_vertex, uint32_t min_index,
                           uint32_t vertex_count, uint32_t start_index, uint32_t primitive_count) {
  GpuFront* f = dev->front;
  GpuResult r = check_draw(f, type, true);
  // With no primitives the range checks and the backend are both skipped, and the result is that
  // of check_draw.
  if (r == GPU_OK && primitive_count) {
    const GpuObject* ib = gpu_object(f, f->indices);
    uint32_t count = gpu_primitive_vertices(type, primitive_count);
    uint32_t index_bytes = ib->desc.format == GPU_FMT_INDEX32 ? 4 : 2;
    // The sum is made in 64 bits so that a large start_index cannot wrap it. A buffer of 600 bytes
    // holds 300 indices of 2 bytes: a list of 100 triangles fits from index 0, but from index 3 it
    // would need 303.
    if (uint64_t(start_index) + count > ib->desc.size / index_bytes)
      r = gpu_misuse(f, "DrawIndexedPrimitive: indices %u to %u lie past the index buffer", start_index,
                     start_index + count - 1);
    // The indices are promised to lie in [min_index, min_index + vertex_count).
    else r = check_vertices(f, int64_t(base_vertex) + min_index, vertex_count);
    if (r == GPU_OK)
      r = dev->ops->draw_indexed(dev, type, base_vertex, min_index, vertex_count, start_index, primitive_count);
  }
  return gpu_traced(dev, GPU_OP_DRAW_INDEXED, r,
                    {type, uint32_t(base_vertex), min_index, vertex_count, start_index, primitive_count});
}

// ---- Queries ------------------------------------------------------------------

GpuResult gpu_create_query(GpuDevice* dev, GpuQueryType type, GpuQuery* out) {
  GpuFront* f = dev->front;
  *out = {};
  // An unknown type is answered with GPU_NOT_AVAILABLE and is not counted as a broken rule.
  if (type != GPU_QUERY_EVENT && type != GPU_QUERY_OCCLUSION)
    return gpu_traced(dev, GPU_OP_CREATE_QUERY, GPU_NOT_AVAILABLE, {0, type});
  uint32_t id = gpu_front_new_object(f, GPU_OBJ_QUERY);
  gpu_object(f, id)->query_type = type;
  GpuResult r = dev->ops->create_query(dev, id, type);
  if (gpu_failed(r)) {
    gpu_front_free_object(f, id);
    return gpu_traced(dev, GPU_OP_CREATE_QUERY, r, {0, type});
  }
  out->id = id;
  return gpu_traced(dev, GPU_OP_CREATE_QUERY, GPU_OK, {id, type});
}

void gpu_release_query(GpuDevice* dev, GpuQuery query) {
  if (query) gpu_release_checked(dev, query.id, GPU_OBJ_QUERY, "ReleaseQuery", GPU_OP_RELEASE_QUERY);
}

// Moves a query through its states: begin sets 1, end sets 2. An event query takes only the end,
// while an occlusion query needs a begin before each end. State changes only after the checks have
// passed, so a refused call leaves the query as it was.
GpuResult gpu_issue_query(GpuDevice* dev, GpuQuery query, uint32_t flags) {
  GpuFront* f = dev->front;
  std::initializer_list<uint32_t> args = {query.id, flags};
  GpuObject* o = gpu_check_object(f, query.id, GPU_OBJ_QUERY, "Issue");
  if (!o) return gpu_traced(dev, GPU_OP_ISSUE_QUERY, GPU_INVALID_CALL, args);
  GpuResult r = GPU_OK;
  if (flags == GPU_ISSUE_BEGIN) {
    // One occlusion query can count at a time. Beginning the active one again is allowed, and
    // releasing it clears active_query, which lets another begin.
    if (o->query_type == GPU_QUERY_EVENT) r = gpu_misuse(f, "Issue: an event query has no begin");
    else if (f->active_query && f->active_query != query.id) r = gpu_misuse(f, "Issue: another occlusion query is counting");
  } else if (flags == GPU_ISSUE_END) {
    // After an end the state is 2, so a second end without a new begin is refused too.
    if (o->query_type == GPU_QUERY_OCCLUSION && o->query_state != 1)
      r = gpu_misuse(f, "Issue: end of an occlusion query that was not begun");
  } else {
    r = gpu_misuse(f, "Issue: flags %#x", flags);
  }
  if (r != GPU_OK) return gpu_traced(dev, GPU_OP_ISSUE_QUERY, r, args);
  dev->ops->issue_query(dev, query.id, flags);
  bool begin = flags == GPU_ISSUE_BEGIN;
  o->query_state = begin ? 1 : 2;
  // Event queries leave active_query alone, so one may be issued while an occlusion query is
  // counting.
  if (o->query_type == GPU_QUERY_OCCLUSION) f->active_query = begin ? query.id : 0;
  return gpu_traced(dev, GPU_OP_ISSUE_QUERY, GPU_OK, args);
}

GpuResult gpu_query_data(GpuDevice* dev, GpuQuery query, void* out, uint32_t size, uint32_t flags) {
  GpuFront* f = dev->front;
  std::initializer_list<uint32_t> args = {query.id, size, flags};
  const GpuObject* o = gpu_check_object(f, query.id, GPU_OBJ_QUERY, "GetData");
  if (!o) return gpu_traced(dev, GPU_OP_QUERY_DATA, GPU_INVALID_CALL, args);
  // A device whose state is not GPU_OK answers lost before the query's own state is looked at, and
  // this is not a misuse.
  if (f->state != GPU_OK) return gpu_traced(dev, GPU_OP_QUERY_DATA, GPU_DEVICE_LOST, args);
  // Reading leaves the state at 2, so a caller may ask again while the backend answers
  // GPU_NOT_READY.
  if (o->query_state != 2)
    return gpu_traced(dev, GPU_OP_QUERY_DATA, gpu_misuse(f, "GetData: the query was not ended"), args);
  const uint32_t need = 4;  // a pixel count or a done flag
  // A null out or a size of 0 asks only whether the answer is there. Sizes of 1 to 3 with an out
  // pointer are refused because the answer is written as 4 bytes.
  if (out && size && size < need)
    return gpu_traced(dev, GPU_OP_QUERY_DATA, gpu_misuse(f, "GetData: %u bytes for %u", size, need), args);
  uint32_t value = 0;
  GpuResult r = dev->ops->query_data(dev, query.id, &value, flags);
  // The caller's memory is written only on GPU_OK; a larger size still receives just 4 bytes.
  if (r == GPU_OK && out && size) std::memcpy(out, &value, 4);
  return gpu_traced(dev, GPU_OP_QUERY_DATA, r, args);
}
