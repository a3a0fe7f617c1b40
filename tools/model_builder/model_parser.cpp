// The model file reader: the statements of content/models files into
// Models, with the file and line of the first error.
#include "model_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "data_tables/render/mesh_rows.h"
#include "core/anim/tracks.h"
#include "core/math/raycast.h"
#include "key_manifest/manifest.h"

namespace model_builder {
namespace {

// The part flag bit that lets a sun-lit record cast and receive shadows.
constexpr uint8_t kPartFlagCasts = 0x04;
// The shape writer's limits: tile bits of a grid, vertices of a mesh.
constexpr uint32_t kShapeMaxTileBits = 8, kShapeMaxVertices = 0x10000;
// shape_options checks stated counts alone, so this default must itself lie within 3 to 64.
constexpr uint32_t kDefaultSegments = 16;

// The whole word must be one finite number. strtof stops at the first character it cannot use, so
// "1.5x" leaves end on the x and fails, and "1e99" overflows to infinity and fails. The output is
// written on success alone, so a default already there survives a bad word.
bool parse_float(const std::string& text, float* out) {
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Base 0 lets a 0x prefix choose hexadecimal. strtoull accepts a minus sign and wraps the value
// round, hence the test of the first character. A number too large even for it comes back as its
// largest value, which the 32-bit limit then refuses.
bool parse_u32(const std::string& text, uint32_t* out) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || text[0] == '-' || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = uint32_t(v);
  return true;
}

// RRGGBBAA into the packed colour's B, G, R, A bytes.
bool parse_colour(const std::string& text, uint32_t* out) {
  if (text.size() != 8) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (*end != '\0') return false;
  // For 11223344 the parts are r 0x11, g 0x22, b 0x33 and a 0x44, and the word becomes 0x44112233:
  // from its low byte up 33, 22, 11, 44, which is B, G, R, A.
  const uint32_t r = v >> 24 & 0xFF, g = v >> 16 & 0xFF, b = v >> 8 & 0xFF, a = v & 0xFF;
  *out = a << 24 | r << 16 | g << 8 | b;
  return true;
}

// The textured kinds are asked of material_type_textured instead of being listed again, so a kind
// added there is accepted here too. The error text in statement names the types separately and has
// to be kept in step by hand.
bool material_type_known(uint32_t type) {
  return type == 158 || type == 161 || (type >= kLitMeshFirstType && type <= kLitMeshLastType) ||
         material_type_textured(type);
}

// The state of one parse_models call. The last entry of models is the one being filled, and the
// statement methods append to it as lines arrive, so a name can be used only after the line that
// declares it. The references and pointers belong to the caller and must outlive the parser.
struct Parser {
  const std::string& file;
  std::vector<Model>* models;
  std::string* error;
  uint32_t line = 0;

  // Returns false in every case, so a check can report and leave in one statement. A second call
  // would replace the first message: after a false from shape_options, which has set its own text,
  // callers just return false, while finite_floats sets none and leaves the message to its caller.
  bool fail(const std::string& message) {
    *error = file + ":" + std::to_string(line) + ": " + message;
    return false;
  }

  // The index found is what parts, channels, bones and child nodes store, so nodes may be appended
  // while a model is read but not reordered or removed. The -1 for an unknown name equals Node's
  // mark for no parent, so callers test it before storing it.
  int find_node(const Model& model, const std::string& name) {
    for (size_t i = 0; i < model.nodes.size(); ++i)
      if (model.nodes[i].name == name) return int(i);
    return -1;
  }
  int find_material(const Model& model, const std::string& name) {
    for (size_t i = 0; i < model.materials.size(); ++i)
      if (model.materials[i].name == name) return int(i);
    return -1;
  }

  // The trailing "colour X" / "segments N" options of a shape.
  bool shape_options(const std::vector<std::string>& items, size_t from, uint32_t* colour, uint32_t* segments) {
    // Options come as word and value pairs, and a repeated one overwrites the earlier. A null
    // segments pointer turns that word into an unknown option, which is how box, glyph and extrude
    // refuse it.
    for (size_t i = from; i < items.size(); i += 2) {
      if (i + 1 >= items.size()) return fail("option " + items[i] + " without a value");
      if (items[i] == "colour") {
        if (!parse_colour(items[i + 1], colour)) return fail("colour wants RRGGBBAA");
      } else if (items[i] == "segments" && segments) {
        if (!parse_u32(items[i + 1], segments) || *segments < 3 || *segments > 64) return fail("segments: 3 to 64");
      } else {
        return fail("unknown option " + items[i]);
      }
    }
    return true;
  }

  // Numbers w[from..from+count) as floats; all finite.
  bool finite_floats(const std::vector<std::string>& items, size_t from, size_t count, float* out) {
    // The count is tested first, so a caller may pass a start at or past the end of the line, as
    // when "at" is its last word. On false some of the outputs may already be overwritten, so they
    // must not be used.
    if (items.size() < from + count) return false;
    for (size_t i = 0; i < count; ++i)
      if (!parse_float(items[from + i], &out[i]) || !std::isfinite(out[i])) return false;
    return true;
  }

  // Boxes are stored under an empty name. Words split from a line are never empty, so a box cannot
  // be found here.
  int find_shape_mesh(const Model& model, const std::string& name) {
    for (size_t i = 0; i < model.shape_mesh_names.size(); ++i)
      if (model.shape_mesh_names[i] == name) return int(i);
    return -1;
  }

  bool clip_statement(Model* model, const std::vector<std::string>& items) {
    // An all-zero key stands for no tracks line, so "tracks 0 0" does not satisfy this test
    // either.
    if (!model->tracks_key.ns && !model->tracks_key.name) return fail("clip before the model's tracks line");
    TrackClip clip;
    // The word count is tested first, which keeps the indexing after it within the line.
    if (items.size() != 6 || items[2] != "rate" || items[4] != "frames" || !parse_float(items[3], &clip.rate) ||
        !parse_u32(items[5], &clip.frames))
      return fail("clip idle|launch rate R frames N");
    if (items[1] == "idle")
      clip.slot_name = kAnimSlotName0;
    else if (items[1] == "launch")
      clip.slot_name = kAnimSlotName1;
    else
      return fail("a clip is idle or launch");
    // Each clip fills one named slot, so a second clip of the same kind would compete for it. The
    // comparison uses the slot hash that is stored, not the word.
    for (const TrackClip& c : model->clips)
      if (c.slot_name == clip.slot_name) return fail("clip " + items[1] + " given twice");
    if (!(clip.rate > 0) || !std::isfinite(clip.rate) || clip.frames == 0 || clip.frames > 0xFFFF)
      return fail("a clip wants a positive rate and 1 to 65535 frames");
    model->clips.push_back(clip);
    return true;
  }

  bool channel_statement(Model* model, const std::vector<std::string>& items) {
    static const char* const kComponents[9] = {"tx", "ty", "tz", "rx", "ry", "rz", "sx", "sy", "sz"};
    if (model->clips.empty()) return fail("channel before a clip");
    // Channels join the clip declared last, so the order of lines decides which clip a channel
    // belongs to.
    TrackClip& clip = model->clips.back();
    // The statement word, the node and the component make three words and keys add two each, so a
    // valid count is odd: 5 words for one key, 7 for two.
    if (items.size() < 5 || items.size() % 2 == 0) return fail("channel NODE COMPONENT FRAME VALUE [FRAME VALUE ...]");
    const int node = find_node(*model, items[1]);
    if (node < 0) return fail("unknown node " + items[1]);
    // The limit is on the node's place in the model, not on how many nodes the clip moves: the
    // seventeenth declared node is refused even if it is the only one animated. Nodes to be
    // animated must therefore be declared early.
    if (size_t(node) >= kTrackMaxNodes) return fail("an animated node is one of the first 16");
    TrackChannel channel;
    channel.node = uint16_t(node);
    // 9 is one past the last component and marks a word that matched none.
    channel.component = 9;
    for (uint8_t c = 0; c < 9; ++c)
      if (items[2] == kComponents[c]) channel.component = c;
    if (channel.component == 9) return fail("a component is tx ty tz rx ry rz sx sy sz");
    for (const TrackChannel& c : clip.channels)
      if (c.node == channel.node && c.component == channel.component) return fail("channel given twice");
    if (clip.channels.size() >= kTrackMaxChannels) return fail("at most 32 channels a clip");
    for (size_t i = 3; i < items.size(); i += 2) {
      uint32_t frame = 0;
      float value = 0;
      if (!parse_u32(items[i], &frame) || !parse_float(items[i + 1], &value) || !std::isfinite(value))
        return fail("a key is a frame and a number");
      // The first key must sit at frame 0, so the channel has a value from the clip's start. Later
      // keys must be strictly greater, so no two share a frame and the span between neighbours is
      // at least 1: frames 0, 10, 10 fail at the third key.
      if (channel.keys.empty() ? frame != 0 : frame <= channel.keys.back().first) return fail("keys start at frame 0 and rise");
      // A key exactly at the frame count passes, as a loop needs it for the value its last frames
      // move toward.
      if (frame > clip.frames) return fail("a key past the clip's frames");
      // Components 3 to 5 are the turns, given in degrees and stored in radians: 90 becomes about
      // 1.5708. Offsets and scale factors are stored as written.
      if (channel.component >= 3 && channel.component < 6) value = float(double(value) * 3.14159265358979323846 / 180.0);
      channel.keys.push_back({frame, value});
    }
    clip.channels.push_back(channel);
    return true;
  }

  // Meshes and their names are appended together, so a position in shape_mesh_names is also the
  // mesh's index in the list. Records are separate: a mesh yields one only through a place line or
  // a box.
  bool shape_statement(Model* model, const std::vector<std::string>& items) {
    if (items.size() < 2) return fail("shape wants sphere, box, mesh, vertex, polygon or place");
    ShapeListSource& list = model->shapes;
    const std::string& what = items[1];
    if (what == "sphere") {
      float v[4];
      if (items.size() != 6 || !finite_floats(items, 2, 4, v) || !(v[3] > 0)) return fail("shape sphere X Y Z R, R above 0");
      ShapeRecordSource r;
      r.kind = kShapeSphere;
      r.sphere = {v[0], v[1], v[2], v[3]};
      list.records.push_back(r);
      return true;
    }
    if (what == "mesh") {
      if (items.size() < 3) return fail("shape mesh wants a name");
      if (find_shape_mesh(*model, items[2]) >= 0) return fail("shape mesh " + items[2] + " twice");
      ShapeMeshSource mesh;
      for (size_t i = 3; i < items.size(); i += 2) {
        if (i + 1 >= items.size()) return fail("shape mesh: option " + items[i] + " without a value");
        // Options are read from left to right, and tiles is known only once grid has been seen, so
        // "tiles 2 grid 4" is refused.
        if (items[i] == "grid") {
          mesh.grid = true;
          if (!finite_floats(items, i + 1, 1, &mesh.cell_size) || !(mesh.cell_size > 0))
            return fail("shape mesh: grid cell size must be a number above 0");
        } else if (items[i] == "tiles" && mesh.grid) {
          uint32_t k;
          if (!parse_u32(items[i + 1], &k) || k > kShapeMaxTileBits) return fail("shape mesh: tiles 0 to 8");
          mesh.tile_bits = uint8_t(k);
        } else {
          return fail("shape mesh: unknown option " + items[i]);
        }
      }
      list.meshes.push_back(mesh);
      model->shape_mesh_names.push_back(items[2]);
      return true;
    }
    if (what == "vertex" || what == "polygon") {
      if (list.meshes.empty()) return fail("shape " + what + " before any shape mesh");
      // No name is given on these lines; they extend the last mesh of the list.
      ShapeMeshSource& mesh = list.meshes.back();
      if (what == "vertex") {
        float v[3];
        if (items.size() != 5 || !finite_floats(items, 2, 3, v)) return fail("shape vertex X Y Z");
        // With at most 65536 vertices the highest index is 65535, so the narrowing to 16 bits in
        // the polygon branch loses nothing. Raising the limit would need wider indices.
        if (mesh.vertices.size() >= kShapeMaxVertices) return fail("shape mesh has too many vertices");
        mesh.vertices.push_back({v[0], v[1], v[2]});
        return true;
      }
      ShapeMeshSource::Polygon poly;
      size_t i = 2;
      // The word needs a value after it to count as an option. A lone "category" falls through to
      // the index loop and is refused there as not a number.
      if (i + 1 < items.size() && items[i] == "category") {
        uint32_t c;
        if (!parse_u32(items[i + 1], &c) || c > 255) return fail("shape polygon: category 0 to 255");
        poly.category = uint8_t(c);
        i += 2;
      }
      for (; i < items.size(); ++i) {
        uint32_t v;
        if (!parse_u32(items[i], &v)) return fail("shape polygon: vertex index wanted, not " + items[i]);
        // The bound is the number of vertices read so far, so a polygon cannot name one declared
        // further down, even in the same mesh.
        if (v >= mesh.vertices.size()) return fail("shape polygon: vertex " + items[i] + " is not declared before");
        poly.indices.push_back(uint16_t(v));
      }
      if (poly.indices.size() < 3 || poly.indices.size() > 255) return fail("shape polygon wants 3 to 255 vertices");
      mesh.polygons.push_back(poly);
      return true;
    }
    if (what == "box") {
      // A box with its faces along the axes: a flat mesh of six quads,
      // placed once; it takes no name a later placement could use.
      float v[6];
      // The strict comparisons refuse a box with no thickness along an axis as well as swapped
      // corners.
      if (items.size() != 8 || !finite_floats(items, 2, 6, v) || !(v[0] < v[3] && v[1] < v[4] && v[2] < v[5]))
        return fail("shape box X0 Y0 Z0 X1 Y1 Z1, each low corner below its high one");
      ShapeMeshSource mesh;
      // The bits of k choose the high or low side: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5
      // is thus X1, Y0, Z1. The face table below depends on this numbering.
      for (int k = 0; k < 8; ++k) mesh.vertices.push_back({v[k & 1 ? 3 : 0], v[k & 2 ? 4 : 1], v[k & 4 ? 5 : 2]});
      // Counter-clockwise seen from outside.
      constexpr uint16_t kFaces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
      // The faces run x low, x high, y low, y high, z low, z high. In the first, 0 to 4 goes along
      // +z and 4 to 6 along +y; their cross product points to -x, out of the box.
      for (const auto& face : kFaces) mesh.polygons.push_back({0, {face[0], face[1], face[2], face[3]}});
      ShapeRecordSource r;
      r.kind = kShapeMeshInstance;
      // Taken before the push, the size is the index the new mesh is about to get; after it, the
      // record would point one too far.
      r.mesh = uint32_t(list.meshes.size());
      list.meshes.push_back(mesh);
      // The empty entry keeps the names in step with the meshes. Without it every later mesh name
      // would give an index one too low.
      model->shape_mesh_names.push_back("");
      list.records.push_back(r);
      return true;
    }
    if (what == "place") {
      if (items.size() < 3) return fail("shape place wants a mesh");
      const int mesh = find_shape_mesh(*model, items[2]);
      if (mesh < 0) return fail("shape place: no shape mesh " + items[2]);
      float at[3] = {0, 0, 0}, scale = 1;
      // Each option moves on by its own length, four words for at and two for scale. One whose
      // numbers are missing or bad matches neither branch and ends in the shared error.
      for (size_t i = 3; i < items.size();) {
        if (items[i] == "at" && finite_floats(items, i + 1, 3, at)) {
          i += 4;
        } else if (items[i] == "scale" && finite_floats(items, i + 1, 1, &scale) && scale > 0) {
          i += 2;
        } else {
          return fail("shape place: at X Y Z, scale S above 0");
        }
      }
      ShapeRecordSource r;
      r.kind = kShapeMeshInstance;
      r.mesh = uint32_t(mesh);
      // Three rows of four: the scale on the diagonal, the move in the last column. With scale 2
      // at 1 0 5 the point (1, 1, 1) goes to (3, 2, 7), so the move itself is not scaled.
      r.matrix = {scale, 0, 0, at[0], 0, scale, 0, at[1], 0, 0, scale, at[2]};
      list.records.push_back(r);
      return true;
    }
    return fail("shape: unknown kind " + what);
  }

  // Both forms are matched by exact word count and readable numbers, so anything short or
  // malformed reaches the one message at the end. The item's model name is stored as given,
  // without a check that such a model has been read.
  bool burst_statement(Model* model, const std::vector<std::string>& items) {
    BurstItems& b = model->burst;
    float v[3];
    if (items.size() == 5 && items[1] == "centre" && finite_floats(items, 2, 3, v)) {
      if (b.has_centre) return fail("burst centre twice");
      b.has_centre = true;
      b.centre = {v[0], v[1], v[2]};
      return true;
    }
    if (items.size() == 6 && items[1] == "item" && finite_floats(items, 2, 3, v)) {
      if (b.items.size() >= kBurstMaxItems) return fail("burst has more than 32 items");
      b.items.push_back({{v[0], v[1], v[2]}, items[5]});
      return true;
    }
    return fail("burst centre X Y Z, or burst item X Y Z MODEL");
  }

  bool part_statement(Model* model, const std::vector<std::string>& all) {
    // A trailing "bones A [B]" makes the part skinned.
    std::vector<std::string> w = all;
    // The bones are cut off before the shape is read; otherwise shape_options would meet the word
    // as an unknown option, and extrude would take it for a coordinate.
    std::vector<uint16_t> bones;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] != "bones") continue;
      if (i + 1 == all.size() || all.size() - i - 1 > 2) return fail("bones wants one or two nodes");
      for (size_t k = i + 1; k < all.size(); ++k) {
        const int b = find_node(*model, all[k]);
        if (b < 0) return fail("no bone node " + all[k]);
        bones.push_back(uint16_t(b));
      }
      w.resize(i);
      break;
    }
    if (w.size() < 3) return fail(w[0] + " wants a node and a material");
    const int node = find_node(*model, w[1]);
    if (node < 0) return fail("no node " + w[1]);
    const int material = find_material(*model, w[2]);
    if (material < 0) return fail("no material " + w[2]);
    Part p;
    p.node = uint16_t(node);
    p.material = uint16_t(material);
    // Opaque white, kept when the line gives no colour.
    uint32_t colour = 0xFFFFFFFFu, segments = kDefaultSegments;
    float f[3];
    // Reads the sizes that follow the node and material into f, refusing zero and negative ones.
    // The array has three places, so count must not exceed 3.
    auto floats = [&](size_t count) {
      if (w.size() < 3 + count) return false;
      for (size_t i = 0; i < count; ++i)
        if (!parse_float(w[3 + i], &f[i]) || f[i] <= 0) return false;
      return true;
    };
    if (w[0] == "box") {
      if (!floats(3)) return fail("box wants three positive sizes");
      // Options start after the sizes, at word 3 plus their number: 6 for a box, 4 for a sphere, 5
      // for a cylinder or band.
      if (!shape_options(w, 6, &colour, nullptr)) return false;
      p.mesh = shape_box(f[0], f[1], f[2], colour);
    } else if (w[0] == "sphere") {
      if (!floats(1)) return fail("sphere wants a positive radius");
      if (!shape_options(w, 4, &colour, &segments)) return false;
      p.mesh = shape_sphere(f[0], segments, colour);
    } else if (w[0] == "cylinder") {
      if (!floats(2)) return fail("cylinder wants a positive radius and height");
      if (!shape_options(w, 5, &colour, &segments)) return false;
      p.mesh = shape_cylinder(f[0], f[1], segments, colour);
    } else if (w[0] == "band") {
      if (!floats(2)) return fail("band wants a positive radius and height");
      if (!shape_options(w, 5, &colour, &segments)) return false;
      p.mesh = shape_band(f[0], f[1], segments, colour);
    } else if (w[0] == "glyph") {
      uint32_t code = 0;
      // The code is a whole number while the other two are floats, so the floats helper, which
      // expects sizes from word 3 on, does not fit here.
      if (w.size() < 6 || !parse_u32(w[3], &code) || code < 33 || code > 126 || !parse_float(w[4], &f[0]) ||
          !parse_float(w[5], &f[1]) || !(f[0] > 0) || !(f[1] > 0))
        return fail("glyph wants a character code 33 to 126, a positive height and depth");
      if (!shape_options(w, 6, &colour, nullptr)) return false;
      std::string why;
      if (!shape_glyph(code, f[0], f[1], colour, &p.mesh, &why)) return fail("glyph: " + why);
    } else {
      if (!floats(1)) return fail("extrude wants a positive depth");
      std::vector<std::array<float, 2>> outline;
      size_t i = 4;
      // Points are taken in pairs until "colour" or until fewer than two words remain. A single
      // number left over stops the loop without being read, and the test after it reports the
      // missing y.
      for (; i + 1 < w.size() && w[i] != "colour"; i += 2) {
        std::array<float, 2> pt;
        if (!parse_float(w[i], &pt[0]) || !parse_float(w[i + 1], &pt[1])) return fail("extrude: bad point");
        outline.push_back(pt);
      }
      if (i < w.size() && w[i] != "colour") return fail("extrude: a point without its y");
      if (!shape_options(w, i, &colour, nullptr)) return false;
      if (!shape_extrude(f[0], outline, colour, &p.mesh))
        return fail("extrude wants a convex counter-clockwise outline of 3 points or more");
    }
    // Skinned parts and textured parts each use a vertex format of their own, and neither of the
    // textured ones carries blend indices and weights.
    if (!bones.empty() && material_type_textured(model->materials[p.material].type))
      return fail("bones on a textured material");
    p.bones = std::move(bones);
    // The part is added last, once every check has passed, so a refused line leaves no half-built
    // part in the model.
    model->parts.push_back(std::move(p));
    return true;
  }

  // `open`: a model's statements are being read (the last model).
  bool statement(bool* open, const std::vector<std::string>& items) {
    if (items[0] == "model") {
      if (*open) return fail("model inside a model");
      if (items.size() != 2) return fail("model wants a name");
      // Only the models of the current text are compared; those already in the caller's list are
      // not seen here.
      for (const Model& m : *models)
        if (m.name == items[1]) return fail("model " + items[1] + " twice");
      models->push_back(Model{});
      models->back().name = items[1];
      *open = true;
      return true;
    }
    if (!*open) return fail(items[0] + " outside a model");
    // The pointer holds for this call: the vector grows only in the model branch above, which has
    // returned by now.
    Model* m = &models->back();
    if (items[0] == "end") {
      if (items.size() != 1) return fail("end takes nothing");
      if (m->nodes.empty()) return fail("model " + m->name + " has no node");
      *open = false;
      return true;
    }
    if (items[0] == "material") {
      if (items.size() < 7 || items[2] != "type" || items[4] != "asset") return fail("material NAME type T asset NS NAME ...");
      if (find_material(*m, items[1]) >= 0) return fail("material " + items[1] + " twice");
      Material mat;
      mat.name = items[1];
      uint32_t t = 0;
      if (!parse_u32(items[3], &t) || !material_type_known(t))
        return fail("material type: 47, 50, 158, 161, 164 or 165-167");
      mat.type = uint16_t(t);
      if (!parse_u32(items[5], &mat.asset.ns) || !parse_u32(items[6], &mat.asset.name)) return fail("material asset: two numbers");
      bool stated = false;
      // The step of 2 covers an option with one value; those with two add one more themselves. For
      // "state" at word 7 the values are words 8 and 9, the extra step gives 8 and the loop's own
      // gives 10, the next option.
      for (size_t i = 7; i < items.size(); i += 2) {
        // Handled ahead of the others because its first value may be a fraction such as 2.5, which
        // the whole-number read below would refuse.
        if (items[i] == "reflect" && t == kLitType) {
          // reflect EXPONENT STRENGTH: the level's scroll layer at grazing angles.
          if (i + 2 >= items.size() || !parse_float(items[i + 1], &mat.reflect_exponent) ||
              !parse_float(items[i + 2], &mat.reflect_strength) || !std::isfinite(mat.reflect_exponent) ||
              !std::isfinite(mat.reflect_strength) || mat.reflect_exponent <= 0 || mat.reflect_strength <= 0)
            return fail("reflect EXPONENT STRENGTH: two numbers above 0");
          ++i;
          continue;
        }
        uint32_t v = 0;
        if (i + 1 >= items.size() || !parse_u32(items[i + 1], &v)) return fail("option " + items[i] + " wants a number");
        if (items[i] == "layer") {
          if (v > 0xFF) return fail("layer: a byte");
          mat.layer = uint8_t(v);
        } else if (items[i] == "word") {
          mat.word = v;
        } else if (items[i] == "state") {
          mat.state[0] = v;
          if (i + 2 >= items.size() || !parse_u32(items[i + 2], &mat.state[1])) return fail("state wants two words");
          // Remembered apart from the words, since two zeros are also their defaults and could not
          // show whether the option was given.
          stated = true;
          ++i;
        } else if (items[i] == "texture" && material_type_textured(t)) {
          mat.texture.ns = v;
          if (i + 2 >= items.size() || !parse_u32(items[i + 2], &mat.texture.name)) return fail("texture NS NAME");
          ++i;
        } else if (items[i] == "flags") {
          if (v > 0xFF) return fail("flags: a byte");
          mat.part_flags = uint8_t(v);
        } else if (items[i] == "shine" && t == kLitType) {
          // A colour word of 0 is refused because a zero shine is the stored mark for a material
          // without one.
          if (i + 2 >= items.size() || !parse_float(items[i + 2], &mat.shine_power) || !std::isfinite(mat.shine_power) ||
              mat.shine_power <= 0 || v == 0)
            return fail("shine ARGB POWER: a colour word and a power above 0");
          mat.shine = v;
          ++i;
        } else if (items[i] == "normal" && (t == kRimType || t == kLitType)) {
          mat.normal_map.ns = v;
          if (i + 2 >= items.size() || !parse_u32(items[i + 2], &mat.normal_map.name)) return fail("normal NS NAME");
          ++i;
        } else if (items[i] == "specmap" && t == kLitType) {
          mat.specular_map.ns = v;
          if (i + 2 >= items.size() || !parse_u32(items[i + 2], &mat.specular_map.name)) return fail("specmap NS NAME");
          ++i;
        } else {
          return fail("unknown option " + items[i]);
        }
      }
      // Only a sun-lit lit material's records cast: bit 2 alone would be lost.
      const bool sun_lit = mat.shine || mat.normal_map != AssetKey{};
      if (t == kLitType && (mat.part_flags & kPartFlagCasts) && !sun_lit)
        return fail("flags with bit 2 on a lit material want shine or a normal map");
      // No pair of the shader pack draws a colour-mapped scroll-layer
      // reflection without normal and specular maps: such parts would
      // find no slot and vanish.
      if (t == kLitType && mat.reflect_strength > 0 && mat.texture != AssetKey{} &&
          (mat.normal_map == AssetKey{} || mat.specular_map == AssetKey{}))
        return fail("reflect on a textured lit material wants normal and specmap");
      // The lit-mesh draw applies the part's own state words: without them
      // it blends zero with zero, untested, and the part draws black.
      if (t >= kLitMeshFirstType && t <= kLitMeshLastType && !stated)
        return fail("a lit-mesh material wants its draw state: state LOW HIGH");
      if (t == kRimType && (mat.texture == AssetKey{} || mat.normal_map == AssetKey{}))
        return fail("a rim-light material wants a texture and a normal map");
      m->materials.push_back(mat);
      return true;
    }
    if (items[0] == "node") {
      if (items.size() < 2) return fail("node wants a name");
      if (find_node(*m, items[1]) >= 0) return fail("node " + items[1] + " twice");
      Node n;
      n.name = items[1];
      for (size_t i = 2; i < items.size();) {
        if (items[i] == "parent" && i + 1 < items.size()) {
          // The new node is not in the list yet, so it cannot be its own parent, and a parent's
          // index is always lower than its child's. Code walking the nodes in order therefore
          // meets parents first.
          n.parent = find_node(*m, items[i + 1]);
          if (n.parent < 0) return fail("parent " + items[i + 1] + " is not declared before");
          i += 2;
        } else if ((items[i] == "at" || items[i] == "scale") && i + 3 < items.size()) {
          float* v = items[i] == "at" ? n.at : n.scale;
          for (int k = 0; k < 3; ++k)
            if (!parse_float(items[i + 1 + k], &v[k])) return fail(items[i] + " wants three numbers");
          i += 4;
        } else if (items[i] == "roll" && i + 1 < items.size()) {
          if (!parse_float(items[i + 1], &n.roll)) return fail("roll wants degrees");
          i += 2;
        } else if (items[i] == "yaw" && i + 1 < items.size()) {
          if (!parse_float(items[i + 1], &n.yaw) || !std::isfinite(n.yaw)) return fail("yaw wants degrees");
          i += 2;
        } else if (items[i] == "hash" && i + 1 < items.size()) {
          uint32_t h;
          if (!parse_u32(items[i + 1], &h)) return fail("hash wants a number");
          // The field is wider than the hash so that -1 can mean none given, while 0xFFFFFFFF
          // remains a usable hash.
          n.hash = h;
          i += 2;
        } else {
          return fail("node: unknown or short option " + items[i]);
        }
      }
      m->nodes.push_back(n);
      return true;
    }
    if (items[0] == "link") {
      AssetKey k{};
      if (items.size() != 3 || !parse_u32(items[1], &k.ns) || !parse_u32(items[2], &k.name)) return fail("link NS NAME");
      m->links.push_back(k);
      return true;
    }
    if (items[0] == "data") {
      // Group 0 is refused because the stored 0 means that the rows join no group.
      const bool grouped = items.size() == 4 && items[2] == "group" && parse_u32(items[3], &m->group) && m->group != 0;
      if (items.size() != 2 && !grouped) return fail("data FILE [group HASH]");
      m->data = items[1];
      return true;
    }
    // part_statement treats a word it does not recognise as an extrusion, so a shape word added
    // here needs its own branch there.
    if (items[0] == "box" || items[0] == "sphere" || items[0] == "cylinder" || items[0] == "band" || items[0] == "extrude" ||
        items[0] == "glyph")
      return part_statement(m, items);
    if (items[0] == "shape") return shape_statement(m, items);
    if (items[0] == "burst") return burst_statement(m, items);
    if (items[0] == "tracks") {
      if (items.size() != 3 || !parse_u32(items[1], &m->tracks_key.ns) || !parse_u32(items[2], &m->tracks_key.name))
        return fail("tracks NS NAME");
      return true;
    }
    if (items[0] == "clip") return clip_statement(m, items);
    if (items[0] == "channel") return channel_statement(m, items);
    return fail("unknown statement " + items[0]);
  }
};

}  // namespace

bool parse_models(const std::string& text, const std::string& file, std::vector<Model>* out, std::string* error) {
  // Models gather in a local list and reach the caller only after the last line has passed, so an
  // error leaves the caller's list untouched.
  std::vector<Model> models;
  Parser p{file, &models, error};
  bool open = false;
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    // Counted before blank and comment lines are skipped, so messages give the line as an editor
    // shows it.
    ++p.line;
    // A NUL would end a number early when it is read: the file is damaged.
    if (raw.find('\0') != std::string::npos) return p.fail("holds a NUL byte");
    // The cut is made wherever the sign stands, so no name can contain it. The NUL test above runs
    // first and covers comments too.
    if (size_t hash = raw.find('#'); hash != std::string::npos) raw.resize(hash);
    // Splitting on white space also drops the carriage return of a line ended in the Windows
    // manner.
    std::istringstream words(raw);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    if (!p.statement(&open, w)) return false;
  }
  // The line reported is the last one of the text, not the one where the model began.
  if (open) return p.fail("model " + models.back().name + " has no end");
  // Appended, so several files can be read one after another into the same list.
  out->insert(out->end(), models.begin(), models.end());
  return true;
}


}  // namespace model_builder
