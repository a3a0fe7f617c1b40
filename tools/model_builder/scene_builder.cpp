/*
 * Turns the text of a background scene or a sky flight into database rows, both as tables in
 * memory and as text for the database writer. build_scene splits the text into words and hands
 * each line to SceneParser, which checks it and gathers nodes, placements, lights and zones.
 * Nothing is written until "end" has been read; then a flight goes to build_flight and a scene is
 * laid out table by table. Rows refer to one another by keys made of the scene's hash, a record
 * type and an index, and to nodes by their position in the text. scene_tables_text finally joins
 * the tables of one or more scenes.
 */
#include "tools/model_builder/scene_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "env/scene/rows.h"
#include "key_manifest/manifest.h"
#include "tools/adb_writer/scene_row_writer.h"

namespace model_builder {
namespace {

// Record types of the rows this writes beyond the scene rows' own.
constexpr uint32_t kNamedBlobType = 5;  // the node table's row, under kNamedBlobNamespace
constexpr uint32_t kFogZoneType = 111;
constexpr uint32_t kTintZoneType = 121;
constexpr uint32_t kPathObjectType = 122;
constexpr uint32_t kColourPointType = 113;  // a point emitter of its own colour
// A sky flight's rows: the environment, its placement on a node, its path.
constexpr uint32_t kSkyFlightType = 120;
constexpr uint32_t kCameraPlacementType = 7;
constexpr uint32_t kCameraPathType = 4;
// The flight's curves: smooth keys, one float each.
constexpr uint16_t kSmoothKind = 2;
// A node with keys takes three channels, a spin one and a path ride one; build_scene adds them up
// against this limit.
constexpr uint32_t kMaxChannels = 128;
// The curve header stores a key count less one, shifted up by 4 bits, in 16 bits: 4096 keys give
// 4095 << 4 = 0xFFF0, the largest that fits.
constexpr uint32_t kMaxKeys = 4096;
// A channel mask's translation fields decoded from the curves, and a
// scalar field taken as a constant.
constexpr uint32_t kFieldDecoded = 2;
// A mask has two bits per field, so these values are shifted by twice the field's number; 0 leaves
// the field at its default.
constexpr uint32_t kFieldConstant = 1;
constexpr uint32_t kTranslateField = 6;  // fields 6-8: translation x, y, z
constexpr uint32_t kRotateZField = 5;
// Visibility bytes the scene does not derive from the path: the screen
// tile mask, a light's tile mask after its flag byte.
constexpr uint32_t kTileMaskBytes = 24 * 14 + 1;
// One flag byte and 336 bits of tiles: (336 + 11) / 8 rounds down to 43, which is 1 + 42 bytes.
constexpr uint32_t kLightMaskBytes = (12 * 7 * 4 + 11) / 8;
constexpr float kScenePi = 3.14159265358979f;

struct SceneNode {
  std::string name;
  // An index into the parser's node list, lower than the node's own because a parent must already
  // be declared; -1 for a root.
  int parent = -1;
  // The position in the parent's frame. Keys, where there are any, take its place while the scene
  // plays.
  float at[3] = {0, 0, 0};
  float turn = 0;  // radians about y
  float tilt = 0;  // radians about x, before the turn
  float spin = 0;  // turns per unit of scene time about its own z
  float scale[3] = {1, 1, 1};
  std::vector<std::array<float, 4>> keys;  // time, x, y, z
  int path_space = -1;                     // the node whose frame holds its path; -1: none
  bool path_turns = false;                 // faces along the path
  std::vector<std::array<float, 3>> path;  // the path's points
};

struct Placement {
  // The node's index in the scene, which becomes the word of the placement's row.
  uint16_t node;
  uint32_t kind;  // index into kinds
  bool always;    // seen in every cell
};
struct PlacedKind {
  std::string model;
  // Copied from the model; each placement counts as this many instances in the visibility rows.
  uint32_t parts = 0;
  // Lamps belong to the kind and not to a placement, so a lamp shows wherever its model is placed.
  std::vector<std::pair<uint16_t, Bytes>> lamps;  // model node, block
};
struct Light {
  uint16_t node;
  SceneLightRow row;
  uint8_t mask;
};
struct NodeRow {
  uint16_t node;
  // The row's finished bytes: the parser encodes them at once, and build_scene only adds keys and
  // nodes.
  Bytes bytes;
};

// Reads one statement at a time and keeps what it found. Its methods return false after setting
// error, and reading stops there. It holds references to the file name and the models, so both
// must outlive it.
struct SceneParser {
  SceneParser(const std::string& text, const std::vector<Model>& items) : file(text), models(items) {}
  const std::string& file;
  const std::vector<Model>& models;
  std::string error;
  // Counted up by build_scene before each line, blank ones included, so that errors name the right
  // line.
  int line = 0;
  // Empty until the opening statement has been read; statement() uses that to demand the opening
  // first.
  std::string name;
  std::vector<SceneNode> nodes;
  float length = 0, rate = 30;
  bool has_animation = false;
  int camera = -1, aim = -1;
  // In order of first placement. A kind's index here is also the index in its row key, and
  // Placement::kind refers to it.
  std::vector<PlacedKind> kinds;
  std::vector<Placement> placements;
  std::vector<Light> lights;
  std::vector<NodeRow> fogs, tints, planets, markers;
  // Cells per unit of scene time, and the distance from the camera within which a node counts as
  // seen.
  float cell_rate = 0, range = 0;
  // A count of bytes to add to each visibility row, all set to 0xFF, and not itself a bit pattern.
  uint32_t post_mask = 0;
  bool has_visibility = false;
  bool ended = false;
  bool flight = false;   // a sky flight rather than a background scene
  uint32_t stated_hash = 0;  // the rows' hash when the name's is not it; 0: the name's
  int route_node = -1;   // the flight's placement
  uint8_t route_kind = 0;
  std::vector<std::array<float, 4>> route;  // parameter, x, y, z

  // Returns false so that a caller can report and leave in one statement.
  bool fail(const std::string& text) {
    error = file + ":" + std::to_string(line) + ": " + text;
    return false;
  }
  bool number(const std::string& text, float* out) {
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    // The whole word must be used up, so "1.5x" is refused, and so are infinities and NaN, which
    // strtof would accept.
    if (text.empty() || *end != '\0' || !std::isfinite(v)) return fail("bad number \"" + text + "\"");
    *out = v;
    return true;
  }
  bool integer(const std::string& text, long lo, long hi, long* out) {
    char* end = nullptr;
    // Base 0 takes the base from the prefix: "0x10" is 16 and "010" is 8.
    const long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || v < lo || v > hi) return fail("bad integer \"" + text + "\"");
    *out = v;
    return true;
  }
  bool node_of(const std::string& text, uint16_t* out) {
    // Only nodes declared so far can be found. This puts parents before their children, an order
    // scene_positions depends on.
    for (size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].name == text) return *out = uint16_t(i), true;
    return fail("no node \"" + text + "\"");
  }
  // RRGGBBAA into bytes r, g, b, a.
  bool colour(const std::string& text, uint8_t out[4]) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (text.size() != 8 || *end != '\0') return fail("bad colour \"" + text + "\"");
    // The highest byte comes first: "FF8000C0" gives 255, 128, 0, 192.
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (24 - 8 * i));
    return true;
  }
  bool shape(const std::string& text, uint8_t* out) {
    if (text != "box" && text != "sphere") return fail("a zone is a box or a sphere");
    *out = text == "box" ? 0 : 1;
    return true;
  }

  // Takes the words of one line, of which there must be at least one. A statement is matched by
  // its first word and its word count together, so a known word with the wrong number of arguments
  // ends at "unknown statement".
  bool statement(const std::vector<std::string>& items) {
    const std::string& w = items[0];
    const size_t n = items.size();
    if (name.empty()) {
      const bool hashed = w == "scene" && n == 4 && items[2] == "hash";
      if ((w != "scene" && w != "flight") || (n != 2 && !hashed))
        return fail("a scene begins with \"scene NAME [hash H]\" or \"flight NAME\"");
      long h = 0;
      if (hashed && !integer(items[3], 0, 0x7FFFFFFF, &h)) return false;
      name = items[1];
      flight = w == "flight";
      stated_hash = uint32_t(h);
      return true;
    }
    if (ended) return fail("text after \"end\"");
    if (w == "end" && n == 1) return ended = true;
    // Both kinds of file share the node statement and "end"; the rest of a flight's statements are
    // handled apart.
    if (flight && w != "node") return flight_statement(items);
    if (w == "node" && n >= 2) {
      for (const SceneNode& s : nodes)
        if (s.name == items[1]) return fail("node \"" + items[1] + "\" twice");
      // Keeps the node count, and each parent's index plus one, within the 16 bits they are
      // written in.
      if (nodes.size() >= 0xFFFE) return fail("too many nodes");
      SceneNode s;
      s.name = items[1];
      // Options may come in any order. Each branch steps over the words it used, and an option
      // short of arguments falls through to the error.
      for (size_t i = 2; i < n;) {
        uint16_t p;
        if (items[i] == "parent" && i + 1 < n) {
          if (!node_of(items[i + 1], &p)) return false;
          s.parent = p;
          i += 2;
        } else if ((items[i] == "at" || items[i] == "scale") && i + 3 < n) {
          float* v = items[i] == "at" ? s.at : s.scale;
          for (int k = 0; k < 3; ++k)
            if (!number(items[i + 1 + k], &v[k])) return false;
          i += 4;
        } else if ((items[i] == "turn" || items[i] == "tilt") && i + 1 < n) {
          // Given in degrees and kept in radians: 90 becomes about 1.571.
          float* v = items[i] == "turn" ? &s.turn : &s.tilt;
          if (!number(items[i + 1], v)) return false;
          *v *= kScenePi / 180.0f;
          i += 2;
        } else {
          return fail("unknown node word \"" + items[i] + "\"");
        }
      }
      nodes.push_back(s);
      return true;
    }
    if (w == "key" && n == 6) {
      uint16_t k;
      std::array<float, 4> v;
      if (!node_of(items[1], &k)) return false;
      if (nodes[k].path_space >= 0) return fail("a node rides one path and has no keys or spin");
      for (int i = 0; i < 4; ++i)
        if (!number(items[2 + i], &v[size_t(i)])) return false;
      auto& keys = nodes[k].keys;
      // Strictly ascending times keep the division between two keys in scene_flight_point from
      // meeting a zero interval.
      if (!keys.empty() && !(v[0] > keys.back()[0])) return fail("keys come in ascending time");
      if (keys.size() >= kMaxKeys) return fail("too many keys");
      keys.push_back(v);
      return true;
    }
    // The count makes sure of whole points and at least two of them: 4 leading words and 2 * 3
    // numbers are 10 words.
    if (w == "path" && n >= 10 && (n - 4) % 3 == 0 && (items[3] == "turns" || items[3] == "steady")) {
      uint16_t k, space;
      if (!node_of(items[1], &k) || !node_of(items[2], &space)) return false;
      SceneNode& node = nodes[k];
      // Keys and a path would both set the position, so a node that has either, or a spin, is
      // turned away.
      if (!node.keys.empty() || node.spin != 0.0f || node.path_space >= 0)
        return fail("a node rides one path and has no keys or spin");
      if ((n - 4) / 3 > kMaxKeys) return fail("too many path points");
      node.path.clear();
      for (size_t i = 4; i < n; i += 3) {
        std::array<float, 3> v;
        for (int j = 0; j < 3; ++j)
          if (!number(items[i + size_t(j)], &v[size_t(j)])) return false;
        node.path.push_back(v);
      }
      node.path_space = space;
      node.path_turns = items[3] == "turns";
      return true;
    }
    if (w == "spin" && n == 3) {
      uint16_t k;
      // node_of must run first, since k is not set before it succeeds; the || keeps that order.
      if (!node_of(items[1], &k) || !number(items[2], &nodes[k].spin)) return false;
      if (nodes[k].tilt != 0.0f || nodes[k].turn != 0.0f) return fail("a spinning node turns on a parent of its own");
      return true;
    }
    if (w == "animation" && n == 3) {
      // Both values go straight into the parser, so a later animation line replaces an earlier
      // one.
      if (!number(items[1], &length) || !number(items[2], &rate)) return false;
      if (!(length > 0) || !(rate > 0)) return fail("an animation has a length and a rate above 0");
      has_animation = true;
      return true;
    }
    if (w == "camera" && (n == 2 || (n == 4 && items[2] == "aim"))) {
      uint16_t c, a;
      if (!node_of(items[1], &c) || (n == 4 && !node_of(items[3], &a))) return false;
      camera = c;
      // a is set only when the aim words were given, so it is read only then.
      aim = n == 4 ? int(a) : -1;
      return true;
    }
    if (w == "place" && (n == 3 || (n == 4 && items[3] == "always"))) {
      uint16_t at;
      if (!node_of(items[1], &at)) return false;
      uint32_t k = 0;
      while (k < kinds.size() && kinds[k].model != items[2]) ++k;
      // The first placement of a model creates its kind; later ones share it and add only a
      // placement.
      if (k == kinds.size()) {
        const Model* m = model(items[2]);
        if (!m) return fail("no model \"" + items[2] + "\"");
        kinds.push_back({m->name, uint32_t(m->parts.size()), {}});
      }
      placements.push_back({at, k, n == 4});
      return true;
    }
    if (w == "lamp" && n == 5) {
      const Model* m = model(items[1]);
      if (!m) return fail("no model \"" + items[1] + "\"");
      uint32_t k = 0;
      while (k < kinds.size() && kinds[k].model != items[1]) ++k;
      // Lamps hang on the kind, which exists only once a "place" line has made it.
      if (k == kinds.size()) return fail("a lamp's model is placed first");
      uint16_t mn = 0;
      while (mn < m->nodes.size() && m->nodes[mn].name != items[2]) ++mn;
      if (mn == m->nodes.size()) return fail("model \"" + items[1] + "\" has no node \"" + items[2] + "\"");
      uint8_t c[4];
      float cone;
      if (!colour(items[3], c) || !number(items[4], &cone)) return false;
      // Eight bytes: the four colour bytes, then the cone as a float, turned from degrees into
      // radians.
      Bytes block(c, c + 4);
      put_f32(&block, cone * kScenePi / 180.0f);
      kinds[k].lamps.push_back({mn, block});
      return true;
    }
    if (w == "light" && (n == 7 || (n == 9 && items[7] == "mask"))) {
      // The position in this list is the stored class, so the order must agree with kLightPoint
      // and kLightSphere, which the visibility code compares it with.
      static const char* const kClasses[] = {"ambient", "sun", "point", "sphere", "spot"};
      Light l{};
      if (!node_of(items[1], &l.node)) return false;
      uint8_t cls = 0;
      while (cls < 5 && items[2] != kClasses[cls]) ++cls;
      if (cls == 5) return fail("unknown light class \"" + items[2] + "\"");
      l.row.light_class = cls;
      for (int i = 0; i < 3; ++i)
        if (!number(items[3 + size_t(i)], &l.row.colour[i])) return false;
      if (!number(items[6], &l.row.intensity)) return false;
      long mask = 0;
      if (n == 9 && !integer(items[8], 0, 7, &mask)) return false;
      l.mask = uint8_t(mask);
      lights.push_back(l);
      return true;
    }
    if (w == "fog" && n == 8) {
      NodeRow r;
      uint8_t sh, c[4];
      float width, near, far;
      long pri;
      if (!node_of(items[1], &r.node) || !shape(items[2], &sh) || !number(items[3], &width) || !colour(items[4], c) ||
          !number(items[5], &near) || !number(items[6], &far) || !integer(items[7], -128, 127, &pri))
        return false;
      // A row of 20 bytes: width, colour, far, near, priority, shape and two bytes of zero. The
      // text gives near before far, but the row holds far first.
      put_f32(&r.bytes, width);
      r.bytes.insert(r.bytes.end(), c, c + 4);
      put_f32(&r.bytes, far);
      put_f32(&r.bytes, near);
      // The priority is stored as a signed byte, so -1 becomes 0xFF.
      put_u8(&r.bytes, uint8_t(int8_t(pri)));
      put_u8(&r.bytes, sh);
      put_u16(&r.bytes, 0);
      fogs.push_back(r);
      return true;
    }
    if (w == "tint" && n == 6) {
      NodeRow r;
      uint8_t sh;
      float width;
      long pri;
      if (!node_of(items[1], &r.node) || !shape(items[2], &sh) || !number(items[3], &width) || !integer(items[5], -128, 127, &pri))
        return false;
      if (items[4] != "white" && items[4] != "black") return fail("a tint zone is white or black");
      // Eight bytes: the width, then 1 for white or 0 for black, the priority, the shape and a
      // zero.
      put_f32(&r.bytes, width);
      put_u8(&r.bytes, items[4] == "white" ? 1 : 0);
      put_u8(&r.bytes, uint8_t(int8_t(pri)));
      put_u8(&r.bytes, sh);
      put_u8(&r.bytes, 0);
      tints.push_back(r);
      return true;
    }
    if (w == "planet" && n == 5) {
      NodeRow r;
      long frame, kind;
      float size;
      if (!node_of(items[1], &r.node) || !integer(items[2], -0x7FFFFFFF, 0x7FFFFFFF, &frame) || !number(items[3], &size) ||
          !integer(items[4], 0, 255, &kind))
        return false;
      // Nine bytes of values, padded to 12.
      put_u32(&r.bytes, uint32_t(int32_t(frame)));
      put_f32(&r.bytes, size);
      put_u8(&r.bytes, uint8_t(kind));
      put_align(&r.bytes, 4);
      planets.push_back(r);
      return true;
    }
    if (w == "marker" && n == 6) {
      NodeRow r;
      long b[4];
      if (!node_of(items[1], &r.node)) return false;
      for (int i = 0; i < 4; ++i)
        if (!integer(items[2 + size_t(i)], 0, 255, &b[i])) return false;
      r.bytes = scene_marker_bytes(SceneMarkerRow{uint8_t(b[0]), uint8_t(b[1]), uint8_t(b[2]), uint8_t(b[3])});
      markers.push_back(r);
      return true;
    }
    if (w == "visibility" && (n == 3 || (n == 5 && items[3] == "post_mask"))) {
      long pm = 0;
      if (!number(items[1], &cell_rate) || !number(items[2], &range) || (n == 5 && !integer(items[4], 0, 0xFFFF, &pm))) return false;
      // Written as negated comparisons so that only values above 0 pass; the rate is later used as
      // a divisor.
      if (!(cell_rate > 0) || !(range > 0)) return fail("visibility needs a cell rate and a range above 0");
      post_mask = uint32_t(pm);
      has_visibility = true;
      return true;
    }
    return fail("unknown statement \"" + w + "\"");
  }

  // A flight's route: its placement node and curve kind, then its points.
  bool flight_statement(const std::vector<std::string>& items) {
    const std::string& w = items[0];
    if (w == "route" && items.size() == 3) {
      static const char* const kKinds[] = {"straight", "smooth", "smoother"};
      uint16_t at;
      if (route_node >= 0) return fail("a flight has one route");
      if (!node_of(items[1], &at)) return false;
      uint8_t k = 0;
      while (k < 3 && items[2] != kKinds[k]) ++k;
      if (k == 3) return fail("a route is straight, smooth or smoother");
      route_node = at;
      // Straight, smooth and smoother become 1, 3 and 5.
      route_kind = uint8_t(2 * k + 1);
      return true;
    }
    if (w == "point" && items.size() == 5) {
      if (route_node < 0) return fail("a point follows its route");
      std::array<float, 4> v;
      for (size_t i = 0; i < 4; ++i)
        if (!number(items[1 + i], &v[i])) return false;
      // Strictly ascending, so two points cannot share a place on the route.
      if (!route.empty() && !(v[0] > route.back()[0])) return fail("points come in ascending order along the route");
      if (v[0] < 0.0f || v[0] > 1.0f) return fail("a point's place along the route is from 0 to 1");
      if (route.size() >= kMaxKeys) return fail("too many route points");
      route.push_back(v);
      return true;
    }
    return fail("a flight holds nodes, one route and its points");
  }

  const Model* model(const std::string& text) const {
    // The pointer leads into the caller's list; null means no model has that name.
    for (const Model& x : models)
      if (x.name == text) return &x;
    return nullptr;
  }
};

// A node's local matrix, rows of x y z translation: scale, tilt, turn,
// move (the order the scene's rotation angles compose in).
std::array<float, 12> scene_local(const SceneNode& scene, const float* at) {
  // The product of turn, tilt and scale, with at as the fourth column. With a turn of 90 degrees
  // the x axis comes out as (0, 0, -1). The position is passed in separately so that a flight's
  // position can replace the node's own. Spin is not part of it.
  const float cy = std::cos(scene.turn), sy = std::sin(scene.turn), cx = std::cos(scene.tilt), sx = std::sin(scene.tilt);
  const float* k = scene.scale;
  return {cy * k[0], sy * sx * k[1], sy * cx * k[2], at[0], 0, cx * k[1], -sx * k[2], at[1],
          -sy * k[0], cy * sx * k[1], cy * cx * k[2], at[2]};
}

// Where a node's flight is at a time: between the keys, held past the ends.
void scene_flight_point(const SceneNode& scene, float time, float out[3]) {
  // The node must have at least one key, since k[i] is read even when the time lies outside the
  // keys.
  const auto& k = scene.keys;
  size_t i = 0;
  while (i + 1 < k.size() && k[i + 1][0] <= time) ++i;
  if (i + 1 >= k.size() || time <= k[i][0]) {
    for (int c = 0; c < 3; ++c) out[c] = k[i][size_t(c) + 1];
    return;
  }
  // The share of the way to the next key: with keys at 0 and 2, time 0.5 gives 0.25. The position
  // is taken on the straight line between them.
  const float u = (time - k[i][0]) / (k[i + 1][0] - k[i][0]);
  for (int c = 0; c < 3; ++c) out[c] = k[i][size_t(c) + 1] + (k[i + 1][size_t(c) + 1] - k[i][size_t(c) + 1]) * u;
}

// Every node's world position at a time (the flights at their keys).
std::vector<std::array<float, 3>> scene_positions(const std::vector<SceneNode>& nodes, float time) {
  // One pass is enough because a parent's index is lower than its child's, so its world matrix is
  // ready when the child needs it.
  std::vector<std::array<float, 12>> world(nodes.size());
  std::vector<std::array<float, 3>> out(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    float at[3] = {nodes[i].at[0], nodes[i].at[1], nodes[i].at[2]};
    if (!nodes[i].keys.empty()) scene_flight_point(nodes[i], time, at);
    const std::array<float, 12> l = scene_local(nodes[i], at);
    if (nodes[i].parent < 0) {
      world[i] = l;
    } else {
      const auto& p = world[size_t(nodes[i].parent)];
      // Multiplies the parent's matrix by the local one. Both lack the last row 0 0 0 1, so the
      // parent's translation is added by hand in the fourth column.
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
          float v = p[size_t(r * 4 + 0)] * l[size_t(c)] + p[size_t(r * 4 + 1)] * l[size_t(4 + c)] +
                    p[size_t(r * 4 + 2)] * l[size_t(8 + c)];
          if (c == 3) v += p[size_t(r * 4 + 3)];
          world[i][size_t(r * 4 + c)] = v;
        }
    }
    out[i] = {world[i][3], world[i][7], world[i][11]};
  }
  return out;
}

// Two digits a byte, high half first: the bytes 31 and 160 give "hex:1FA0". No bytes at all are
// written as "zero:0".
std::string hex_value(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s = "hex:";
  for (uint8_t v : bytes) {
    s += kDigits[v >> 4];
    s += kDigits[v & 15];
  }
  if (bytes.empty()) s = "zero:0";
  return s;
}

std::string hex_key(AssetKey key) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "0x%08X 0x%08X", key.ns, key.name);
  return buf;
}

// One table of the output under construction.
struct TableText : SceneTable {
  // Adds ways to fill a SceneTable but no fields, so it can be copied into a plain SceneTable
  // without loss.
  explicit TableText(uint32_t table) { type = table; }
  // A word of -1 leaves the word out of the text, and the name is written only for a grouped
  // table.
  void add(AssetKey key, Bytes bytes, long word = -1, uint32_t name = 0) {
    rows.push_back(SceneTableRow{key, std::move(bytes), word, name});
  }
};

// A table's rows as the database writer's description.
std::string table_text(const SceneTable& t, uint32_t ref) {
  if (t.rows.empty()) return "";
  std::ostringstream o;
  o << "  table " << t.type << "\n";
  // The row heads come first and the values follow in a column of their own. Only their order ties
  // a value to its row, so both loops must run over the rows alike.
  for (const SceneTableRow& r : t.rows) {
    o << "    row " << hex_key(r.key);
    if (r.word >= 0) o << " word=" << r.word;
    if (t.grouped) {
      char buf[24];
      std::snprintf(buf, sizeof buf, " name=hash:0x%08X", r.name);
      o << buf;
    }
    o << "\n";
  }
  if (t.grouped) o << "    groups auto\n";
  o << "    column packed ref=" << ref << " align=" << t.align << "\n";
  for (const SceneTableRow& r : t.rows) o << "      value " << hex_value(r.bytes) << "\n";
  o << "    end\n  end\n";
  return o.str();
}

// A sky flight's rows: its node table as its name record, the path (three
// components a point, then the points' places along it), the placement on
// the route's node naming the path, and the environment row naming the
// placement at byte 8.
bool build_flight(const SceneParser& p, uint32_t ref, SceneOutput* out, std::string* error) {
  if (p.route.size() < 2) return *error = p.file + ": a flight's route has two points or more", false;
  const uint32_t hash = flight_name_hash(p.name);
  // A flight has one row in each table, so the index in the low 16 bits stays 0: type 4 gives
  // 0x00040000.
  auto key = [hash](uint32_t type) { return AssetKey{hash, type << 16}; };
  // The database's node hierarchy: the count, n + 1 entries (the last the
  // count of extra words, none), parents from 1, the words, the matrices.
  Bytes nodes;
  // With two nodes, the count, three entries and two parents take 12 bytes, the words bring that
  // to 20, padding to 32, and two matrices of 48 bytes make 128.
  put_u16(&nodes, uint16_t(p.nodes.size()));
  for (size_t i = 0; i <= p.nodes.size(); ++i) put_u16(&nodes, 0);
  for (const SceneNode& s : p.nodes) put_u16(&nodes, uint16_t(s.parent + 1));
  put_align(&nodes, 4);
  for (size_t i = 0; i < p.nodes.size(); ++i) put_u32(&nodes, 0);
  put_align(&nodes, 16);
  for (const SceneNode& s : p.nodes)
    for (float f : scene_local(s, s.at)) put_f32(&nodes, f);
  char hash_text[16];
  std::snprintf(hash_text, sizeof hash_text, "0x%08X", hash);
  out->names = "  # The sky flight \"" + p.name + "\", written by tools/model_builder.\n  name " + hash_text + " " +
               hex_value(nodes) + "\n";
  Bytes path;
  // The head is the number of components, the curve kind and the point count, 4 bytes. A route of
  // two points adds 24 bytes of positions and 8 of places, 36 in all.
  put_u8(&path, 3);
  put_u8(&path, p.route_kind);
  put_u16(&path, uint16_t(p.route.size()));
  for (const auto& v : p.route)
    for (size_t c = 1; c < 4; ++c) put_f32(&path, v[c]);
  for (const auto& v : p.route) put_f32(&path, v[0]);
  TableText paths{kCameraPathType}, places{kCameraPlacementType}, flights{kSkyFlightType};
  paths.align = places.align = flights.align = 4;
  places.grouped = true;
  paths.add(key(kCameraPathType), path);
  // The row's word is the node the route sits on, and its value is the key of the path row.
  places.add(key(kCameraPlacementType), key_bytes(key(kCameraPathType)), p.route_node, hash);
  Bytes environment(8, 0);
  const Bytes placement = key_bytes(key(kCameraPlacementType));
  environment.insert(environment.end(), placement.begin(), placement.end());
  flights.add(key(kSkyFlightType), environment);
  out->name = p.name;
  out->hash = hash;
  out->table_rows = {paths, places, flights};
  // Reads names and table_rows back from out, so both must be set before this call.
  out->tables = scene_tables_text({*out}, ref);
  out->cells.clear();
  return true;
}

}  // namespace

// The prefix differs from the one for scenes, so a scene and a flight of the same name hash
// different strings. The top bit is cleared, which gives the same range as a hash stated in the
// text.
uint32_t flight_name_hash(const std::string& name) { return manifest::hash_mul33("flight/" + name) & 0x7FFFFFFFu; }

uint32_t scene_name_hash(const std::string& name) {
  return manifest::hash_mul33("background/" + name + ".ma") & 0x7FFFFFFFu;
}

bool build_scene(const std::string& text, const std::string& file, const std::vector<Model>& models, uint32_t ref,
                 SceneOutput* out, std::string* error) {
  SceneParser p(file, models);
  std::istringstream in(text);
  std::string raw;
  // Stops at the first bad line, so error holds the first problem found. out is not touched before
  // all checks have passed.
  while (std::getline(in, raw)) {
    ++p.line;
    // A NUL would end a number early when it is read: the file is damaged.
    if (raw.find('\0') != std::string::npos) {
      p.fail("holds a NUL byte");
      *error = p.error;
      return false;
    }
    // A "#" starts a comment anywhere in the line. Without one, find gives npos and substr takes
    // the whole line.
    const size_t hash = raw.find('#');
    std::istringstream words(raw.substr(0, hash));
    std::vector<std::string> t;
    for (std::string w; words >> w;) t.push_back(w);
    if (!t.empty() && !p.statement(t)) return *error = p.error, false;
  }
  // For faults of the file as a whole, which have no line to name.
  auto fail = [&](const std::string& text) {
    *error = file + ": " + text;
    return false;
  };
  if (!p.ended) return fail("missing \"end\"");
  if (p.nodes.empty()) return fail("a scene has nodes");
  // The limits below concern animation, placements and visibility, which a flight cannot state.
  if (p.flight) return build_flight(p, ref, out, error);
  uint32_t channels = 0;
  bool animated = false;
  for (const SceneNode& s : p.nodes) {
    const bool rides = s.path_space >= 0;
    // 42 nodes with keys take 126 channels and are accepted; one more makes 129, over the limit of
    // 128.
    channels += (s.keys.empty() ? 0 : 3) + (s.spin != 0.0f ? 1 : 0) + (rides ? 1 : 0);
    animated |= !s.keys.empty() || s.spin != 0.0f || rides;
  }
  if (channels > kMaxChannels) return fail("too many animated nodes");
  // The scene keeps its instance and emitter counts in 16 bits.
  uint64_t instances = 0, lamp_count = 0;
  for (const Placement& pl : p.placements) {
    // Each placement brings all parts and lamps of its kind, so a model of 5 parts placed 3 times
    // counts 15 instances.
    instances += p.kinds[pl.kind].parts;
    lamp_count += p.kinds[pl.kind].lamps.size();
  }
  if (instances > 0xFFFF || lamp_count > 0xFFFF) return fail("more than 65,535 part or lamp placements");
  if (animated && !p.has_animation) return fail("keys, spins and paths need an \"animation\" line");

  const uint32_t hash = p.stated_hash ? p.stated_hash : scene_name_hash(p.name);
  // The type goes in the high half and the index in the low half: type 113 with index 2 gives
  // 0x00710002.
  auto key = [hash](uint32_t type, size_t index) { return AssetKey{hash, (type << 16) | uint32_t(index)}; };
  std::ostringstream o;
  std::vector<SceneTable> tables;
  // Leaves out tables without rows, so callers need not check whether the scene uses them.
  auto emit = [&tables](const SceneTable& t) {
    if (!t.rows.empty()) tables.push_back(t);
  };
  o << "  # The background scene \"" << p.name << "\", written by tools/model_builder.\n";

  // The node table: the scene's name record, found through a named blob row.
  SceneNodeSource ns;
  for (const SceneNode& s : p.nodes) {
    // Parents are stored from 1 so that 0 can mean none.
    ns.parents.push_back(uint16_t(s.parent + 1));
    ns.locals.push_back(scene_local(s, s.at));
  }
  char hash_text[16];
  std::snprintf(hash_text, sizeof hash_text, "0x%08X", hash);
  o << "  name " << hash_text << " " << hex_value(scene_node_table_bytes(ns)) << "\n";
  // Each placed kind's own name record gathers its emitter rows.
  std::vector<uint32_t> kind_names;
  for (const PlacedKind& k : p.kinds) {
    // The scene's name is part of the hash, so the same model placed in two scenes gets a separate
    // record in each.
    kind_names.push_back(manifest::hash_mul33(p.name + "/" + k.model) & 0x7FFFFFFFu);
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", kind_names.back());
    o << "  name " << buf << " u8:0\n";
  }
  TableText blob{kNamedBlobType};
  blob.grouped = true;
  blob.add(AssetKey{kNamedBlobNamespace, hash}, Bytes(4, 0), -1, hash);
  emit(blob);

  // The flight and the spins: a node's record takes each scalar field from
  // a curve (flights: translation; spins: the turn about its own z), as a
  // constant where its rest pose differs from the default, else the default.
  if (p.has_animation) {
    // One pool for the whole scene. Nodes refer to curves by their index here, so the order of
    // adding is part of the result.
    std::vector<std::vector<std::array<float, 2>>> curves;  // smooth keys (time, value) per channel
    SceneAnimationSource a;
    a.length = p.length;
    for (size_t i = 0; i < p.nodes.size(); ++i) {
      const SceneNode& s = p.nodes[i];
      const bool rides = s.path_space >= 0;
      if (s.keys.empty() && s.spin == 0.0f && !rides) continue;
      // The order is the field numbering of the mask: scale 0 to 2, tilt 3, turn 4, turn about z
      // 5, translation 6 to 8.
      const float rest[9] = {s.scale[0], s.scale[1], s.scale[2], s.tilt, s.turn, 0, s.at[0], s.at[1], s.at[2]};
      const float defaults[9] = {1, 1, 1, 0, 0, 0, 0, 0, 0};
      // A node with keys and an x scale of 2 sets the decoded bits of fields 6 to 8, 0x2A000, and
      // the constant bit of field 0, which gives 0x2A001.
      uint32_t mask = 0;
      Bytes entries, floats;
      for (uint32_t f = 0; f < 9; ++f) {
        std::vector<std::array<float, 2>> curve;
        if (f >= kTranslateField && !s.keys.empty()) {
          // Item 0 of a key is its time, so field 6 reads item 1, the x value.
          for (const auto& k : s.keys) curve.push_back({k[0], k[f - kTranslateField + 1]});
        } else if (f == kRotateZField && s.spin != 0.0f) {
          // The angle grows from 0 to the whole flight's turns: a spin of 0.5 over a length of 4
          // is two turns, about 12.57 radians.
          curve = {{0.0f, 0.0f}, {p.length, 2.0f * kScenePi * s.spin * p.length}};
        }
        if (!curve.empty()) {
          mask |= kFieldDecoded << (2 * f);
          // The index is the pool's size before the curve is added, so it must be written first.
          put_u16(&entries, uint16_t(curves.size()));
          curves.push_back(std::move(curve));
        } else if (rest[f] != defaults[f]) {
          mask |= kFieldConstant << (2 * f);
          // Constants gather in a buffer of their own because they follow all the curve indices,
          // however the fields alternate.
          put_f32(&floats, rest[f]);
        }
      }
      // A rider's proportion of its path runs from 0 to 1 over the flight;
      // its index follows the fields'.
      if (rides) {
        // This index has no bits in the mask; the 1 passed with the channel below tells that it is
        // there.
        put_u16(&entries, uint16_t(curves.size()));
        curves.push_back({{0.0f, 0.0f}, {p.length, 1.0f}});
        a.motion_paths.push_back({uint16_t(i), uint16_t(s.path_space),
                                  uint8_t(s.path_turns ? kMotionPathTurns : 0), scene_path_curve_bytes(s.path)});
      }
      // Entries follow the 8-byte head, padded so the floats start on 4 bytes.
      put_align(&entries, 4);
      entries.insert(entries.end(), floats.begin(), floats.end());
      a.channels.push_back({mask, uint8_t(rides ? 1 : 0), uint16_t(i), entries});
    }
    Bytes set;
    put_f32(&set, p.rate);
    put_f32(&set, p.length);
    put_u16(&set, 0);
    put_u16(&set, curves.empty() ? 0 : 1);
    put_u16(&set, uint16_t(curves.size()));
    if (!curves.empty()) {
      // The kind sits in the top 3 bits and the curve count less one below: four smooth curves
      // give 0x4003. The limit on channels keeps the count clear of the kind.
      put_u16(&set, uint16_t((kSmoothKind << 13) | (curves.size() - 1)));
      for (const auto& c : curves) put_u16(&set, uint16_t((c.size() - 1) << 4));
      put_align(&set, 4);
      for (const auto& c : curves)
        for (const auto& k : c) {
          // Time and value alternate, curve after curve; the key counts written above are what
          // separates them.
          put_f32(&set, k[0]);
          put_f32(&set, k[1]);
        }
    }
    a.curves = set;
    TableText anim{kSceneAnimationType};
    anim.add(key(kSceneAnimationType, 0), scene_animation_bytes(a));
    TableText link{kSceneAnimationLinkType};
    // Found by the scene's hash under a namespace of its own, this row leads to the animation's
    // key.
    link.add(AssetKey{kSceneAnimationLinkNamespace, hash}, key_bytes(key(kSceneAnimationType, 0)));
    emit(anim);
    emit(link);
  }

  // The camera and its aim.
  if (p.camera >= 0) {
    CameraAim aim{};
    aim.aim_mode = p.aim >= 0 ? kAimAtNode : kAimNone;
    aim.up_mode = kUpFixed;
    // Without an aim the mode is kAimNone and the node is filled with 0.
    aim.aim_node = uint16_t(p.aim >= 0 ? p.aim : 0);
    aim.up = Vec4{0, 1, 0, 0};
    // The three rows of an identity rotation.
    aim.rotation.r[0] = Vec4{1, 0, 0, 0};
    aim.rotation.r[1] = Vec4{0, 1, 0, 0};
    aim.rotation.r[2] = Vec4{0, 0, 1, 0};
    TableText cam{kSceneCameraType};
    cam.grouped = true;
    // The row's word is the camera's node, and its value is the key of the aim row written next.
    cam.add(key(kSceneCameraType, 0), key_bytes(key(kSceneCameraAimType, 0)), p.camera, hash);
    TableText aims{kSceneCameraAimType};
    aims.add(key(kSceneCameraAimType, 0), scene_camera_aim_bytes(aim));
    emit(cam);
    emit(aims);
  }

  // Placed kinds, their placements and their lamps.
  TableText kinds{kScenePlacedKindType}, places{kScenePlacementType}, lamps{kColourPointType};
  kinds.grouped = lamps.grouped = places.grouped = true;
  for (size_t k = 0; k < p.kinds.size(); ++k) {
    Bytes b = key_bytes(model_link_key(p.kinds[k].model));
    put_u8(&b, uint8_t(kVariantAll));
    kinds.add(key(kScenePlacedKindType, k), b, -1, kind_names[k]);
    // Lamp indices run on through all kinds, since their keys share one type and must differ. The
    // kind is told by the name the rows are grouped under.
    for (size_t l = 0; l < p.kinds[k].lamps.size(); ++l)
      lamps.add(key(kColourPointType, lamps.rows.size()), p.kinds[k].lamps[l].second, p.kinds[k].lamps[l].first,
                kind_names[k]);
  }
  for (size_t i = 0; i < p.placements.size(); ++i)
    places.add(key(kScenePlacementType, i), key_bytes(key(kScenePlacedKindType, p.placements[i].kind)),
               p.placements[i].node, hash);
  emit(kinds);
  emit(places);
  emit(lamps);

  // Lights, zones, path objects, markers.
  TableText placed_lights{kSceneLightPlacementType}, light_rows{kSceneLightType};
  placed_lights.grouped = true;
  for (size_t i = 0; i < p.lights.size(); ++i) {
    // Placement i and light i share an index. The mask goes with the placement, while colour and
    // intensity go in the light's own row.
    placed_lights.add(key(kSceneLightPlacementType, i), scene_keyed_bytes(key(kSceneLightType, i), {p.lights[i].mask}),
                      p.lights[i].node, hash);
    light_rows.add(key(kSceneLightType, i), scene_light_bytes(p.lights[i].row));
  }
  emit(placed_lights);
  emit(light_rows);
  const std::pair<uint32_t, const std::vector<NodeRow>*> node_tables[] = {
      {kFogZoneType, &p.fogs}, {kTintZoneType, &p.tints}, {kPathObjectType, &p.planets}, {kSceneMarkerType, &p.markers}};
  // These four tables differ only in type and bytes; the parser has already encoded the rows, so
  // one loop serves them all.
  for (const auto& [type, rows] : node_tables) {
    TableText t{type};
    t.grouped = true;
    for (size_t i = 0; i < rows->size(); ++i) t.add(key(type, i), (*rows)[i].bytes, (*rows)[i].node, hash);
    emit(t);
  }

  // The visibility cells along the flight.
  std::ostringstream cells;
  if (p.has_visibility) {
    uint32_t emitters = 0;
    for (const PlacedKind& k : p.kinds) {
      uint32_t placed = 0;
      // Compares addresses to tell whether the placement is of this kind. A kind of 3 lamps placed
      // 4 times adds 12 emitters, which take 2 bytes below.
      for (const Placement& pl : p.placements) placed += &p.kinds[pl.kind] == &k ? 1 : 0;
      emitters += uint32_t(k.lamps.size()) * placed;
    }
    std::vector<const Light*> seen_lights;  // point lights, then sphere lights
    // The outer loop over the classes sets the order, whatever order the text gave the lights in.
    for (uint8_t cls : {kLightPoint, kLightSphere})
      for (const Light& l : p.lights)
        if (l.row.light_class == cls) seen_lights.push_back(&l);
    const float length = p.has_animation ? p.length : 0.0f;
    // Without an animation the length is 0 and one cell remains. A length of 10 at 0.25 cells per
    // unit gives 2.5, rounded up to 3.
    const uint32_t count = std::max<uint32_t>(1, uint32_t(std::ceil(length * p.cell_rate)));
    if (count > 0xFFFF) return fail("too many visibility cells");
    uint32_t set = 0;
    cells << "# The visibility of \"" << p.name << "\" along its flight, by tools/model_builder.\n";
    cells << "rate " << p.cell_rate << "\n";
    std::vector<std::vector<uint8_t>> rows;
    for (uint32_t c = 0; c < count; ++c) {
      // The camera at the cell's start, middle and end.
      std::vector<std::array<float, 3>> cam;
      for (float f : {0.0f, 0.5f, 1.0f}) {
        // The last cell can reach past the end, so times are held to the length: in that example
        // the third cell looks at 8, 10 and 10.
        const auto pos = scene_positions(p.nodes, std::min(length, (float(c) + f) / p.cell_rate));
        cam.push_back(pos[size_t(p.camera >= 0 ? p.camera : 0)]);
      }
      const auto rest = scene_positions(p.nodes, 0.0f);
      auto seen = [&](uint16_t node) {
        // Without a camera everything counts as seen, so the node 0 used in its place above has no
        // effect.
        if (p.camera < 0) return true;
        for (const auto& e : cam) {
          float d = 0;
          // Compares squared distances, which needs no root. Being within range at one of the
          // three samples is enough, and the direction of view plays no part.
          for (int k = 0; k < 3; ++k) d += (rest[node][size_t(k)] - e[size_t(k)]) * (rest[node][size_t(k)] - e[size_t(k)]);
          if (d <= p.range * p.range) return true;
        }
        return false;
      };
      std::vector<uint8_t> row;
      // Instances: kinds in key order, each part's placements by node.
      for (size_t k = 0; k < p.kinds.size(); ++k) {
        std::vector<std::pair<uint16_t, bool>> at;  // node, always seen
        for (const Placement& pl : p.placements)
          if (pl.kind == k) at.push_back({pl.node, pl.always});
        // Sorts by node, because the bytes below are told apart only by their place in the row.
        std::sort(at.begin(), at.end());
        // One byte per instance, parts outside and nodes inside: two parts placed on nodes 3 and 7
        // give part 0 on 3, part 0 on 7, part 1 on 3, part 1 on 7.
        for (uint32_t part = 0; part < p.kinds[k].parts; ++part)
          for (const auto& [node, always] : at) row.push_back(always || seen(node) ? 0xFF : 0);
      }
      // Lamps (small and cheap: always drawn), the screen tiles, the post mask.
      row.insert(row.end(), (emitters + 7) / 8 + kTileMaskBytes + p.post_mask, 0xFF);
      for (const Light* l : seen_lights) {
        // Out of range, only the lowest bit of the flag byte is cleared; the tile bytes after it
        // stay set.
        row.push_back(seen(l->node) ? 0xFF : 0xFE);
        row.insert(row.end(), kLightMaskBytes - 1, 0xFF);
      }
      // The sky and the path objects are always seen.
      row.insert(row.end(), 1 + p.planets.size(), 0xFF);
      // The row's length depends on counts that are the same in each cell, so the last value holds
      // for all of them.
      set = uint32_t(row.size());
      rows.push_back(row);
    }
    if (set > 0xFFFF) return fail("the visibility set is too large");
    cells << "size " << set << "\n";
    static const char kDigits[] = "0123456789abcdef";
    for (const auto& r : rows) {
      cells << "cell ";
      for (uint8_t v : r) cells << kDigits[v >> 4] << kDigits[v & 15];
      cells << "\n";
    }
  }

  // From here on nothing can fail, so out receives either a whole result or none.
  out->name = p.name;
  out->hash = hash;
  out->names = o.str();
  out->table_rows = std::move(tables);
  // Must follow the two lines above, since it reads names and table_rows back from out.
  out->tables = scene_tables_text({*out}, ref);
  out->cells = cells.str();
  return true;
}

// Also used for a single scene, so its own text and a joined one have the same form. All name
// records come first, then the tables.
std::string scene_tables_text(const std::vector<SceneOutput>& scenes, uint32_t ref) {
  std::string text;
  std::vector<SceneTable> merged;
  for (const SceneOutput& s : scenes) {
    text += s.names;
    for (const SceneTable& t : s.table_rows) {
      // Tables of the same type become one, in the order in which the types first appear, and
      // their rows keep the order of the scenes.
      auto same = std::find_if(merged.begin(), merged.end(), [&t](const SceneTable& m) { return m.type == t.type; });
      if (same == merged.end()) {
        merged.push_back(t);
      } else {
        // Only the rows are taken over; alignment and grouping stay those of the first table of
        // the type, so scenes must agree on them.
        same->rows.insert(same->rows.end(), t.rows.begin(), t.rows.end());
      }
    }
  }
  for (const SceneTable& t : merged) text += table_text(t, ref);
  return text;
}

}  // namespace model_builder
