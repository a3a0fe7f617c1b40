// The model tool: reads model descriptions (content/models/*.model) and
// turns them into database rows: one shared vertex format (type 11), per
// part an index-data row (13) and a mesh (14), per material an instance
// (10) naming its material asset, per model its row (15) and a link (44)
// under {kModelLinkNamespace, hash_mul33(name)}, which the game finds with
// adb_find_linked_model.
//
// A description has one statement per line; blanks separate words, "#"
// starts a comment, numbers are decimal (or 0x-hexadecimal for integers).
//
//   model NAME
//     material NAME type T asset NS NAME [layer N] [word N] [state W0 W1]
//         A material: the asset of record type T (158, 161, 165-167) it
//         draws with, the draw layer byte (default 1), the material word and
//         the two draw-state words its parts' records take (default 0).
//     material NAME type 47|50 asset NS NAME [texture NS NAME] [layer N] ...
//         A mesh material kind's material, lit (47) or unlit and glowing
//         (50), with the texture of link key NS NAME as its colour map: the
//         tool writes the material's own row under the asset key too (once
//         for models that share it), and its parts' vertices carry
//         positions and texture coordinates alone.
//     ... shine ARGB POWER
//         On a lit material (47): lit by the sun with this highlight colour
//         word and power; its parts' vertices carry normals as well (the
//         rim-light parts' format), which the sun-lit keys want.
//     ... normal NS NAME  specmap NS NAME
//         On a lit material (47): its normal map and its specular map (the
//         highlight's colour, and how much of a reflection shows); a normal
//         map makes the material sun lit and its vertices carry normals.
//     ... reflect EXPONENT STRENGTH
//         On a lit material (47): the level's scroll layer reflected at
//         grazing angles (Fresnel exponent, strength). With a texture it
//         wants normal and specmap too: the shader pack draws a
//         colour-mapped scroll-layer reflection only through those maps.
//     ... flags N
//         On any material: the part flag byte its records take (bit 2 with
//         a sun-lit colour map: the records cast and receive shadows; bits 0
//         and 1 with a depth-writing state: culled by their size).
//     material NAME type 164 asset NS NAME texture NS NAME normal NS NAME ...
//         A rim-lit material: colour and normal maps (both wanted: the kind
//         draws only normal-mapped keys), a grey highlight; its parts'
//         vertices carry positions, normals, texture coordinates and
//         tangents.
//     node NAME [parent NAME] [at X Y Z] [scale X Y Z] [roll DEG] [yaw DEG] [hash N]
//         A node; a parent must be declared before its children. The row
//         keeps each node's name hash (hash_mul33, or the hash given), by
//         which code finds the nodes it poses. The roll turns the node
//         about its z axis (an attachment's frame; skinned bones ignore it),
//         the yaw then about its parent's y axis.
//     box NODE MATERIAL W H D [colour RRGGBBAA]
//     sphere NODE MATERIAL R [segments N] [colour RRGGBBAA]
//     cylinder NODE MATERIAL R H [segments N] [colour RRGGBBAA]
//     band NODE MATERIAL R H [segments N] [colour RRGGBBAA]
//         An open wall of radius R and height H round the y axis (the
//         cylinder's without its caps), its texture coordinates once round
//         and once across: a sky body's ring, which the body routines lay
//         on their unit sphere as a zone round its equator.
//     extrude NODE MATERIAL DEPTH X Y X Y X Y ... [colour RRGGBBAA]
//     glyph NODE MATERIAL CODE HEIGHT DEPTH [colour RRGGBBAA]
//         Parts: shapes centred on their node (the extrusion: a convex
//         outline in x and y, from -DEPTH/2 to DEPTH/2 in z), each one
//         mesh drawn with its material and vertex colour. A glyph is the
//         character CODE of the letter font as pixel blocks, its em HEIGHT
//         units, standing on y = 0 and centred on its advance.
//     ... bones NODE [NODE]
//         Ends any shape: a skinned part. Its vertices follow one bone
//         (vertex kind 1) or blend between two (kind 2) by where they lie
//         along the line from the first bone node's rest position to the
//         second's. The bone nodes join the model's palette; the part's
//         vertices carry blend indices and weights as a fourth element
//         (index, weight, index, weight). Not on textured materials.
//     link NS NAME
//         A further link row under a fixed key (the engine's own lookups).
//     data FILE [group HASH]
//         The model's own rows (model, meshes, index data) go to the
//         database reference FILE (as its "ref" line names it) instead of
//         the tool's: a package of its own, such as a ship's. Its link rows
//         and material instances stay with the others, so that the model is
//         found before its package is loaded. With a group, those rows join
//         the name group of the name record HASH (declared before the
//         tables), so that marking the group marks them though their data
//         is not in memory yet; the grouped rows of a table follow the
//         others, groups in ascending hash order.
//     tracks NS NAME
//     clip idle|launch rate R frames N
//     channel NODE tx|ty|tz|rx|ry|rz|sx|sy|sz FRAME VALUE [FRAME VALUE ...]
//         The model's animation track set: one type-19 row under key NS NAME
//         holding its clips (the idle one in the player pair's first slot,
//         the launch one in its second). A clip's channels follow it; each
//         moves one component of a node from its rest pose: an offset in
//         the parent's space (tx ty tz), a turn in degrees about the node's
//         own axes (rx ry rz), a scale factor (sx sy sz). Keys start at
//         frame 0, rise, and end at or before frame N (a key at N is the
//         value the last frames move toward, for a loop); between keys the
//         value moves linearly. At most 16 nodes and 32 channels a clip.
//     shape sphere X Y Z R
//     shape box X0 Y0 Z0 X1 Y1 Z1
//     shape mesh NAME [grid CELL [tiles K]]
//     shape vertex X Y Z
//     shape polygon [category N] I I I ...
//     shape place MESH [at X Y Z] [scale S]
//         The model's collision shape list (a type-23 row, found through
//         type-40 links under the model's name and each link's name): spheres
//         in model space, and meshes placed by a uniform scale and a move. A
//         mesh is a flat polygon list, or a grid of square cells of side CELL
//         in x and z, grouped in tiles of 2^K cells a side (K 0..8, default
//         0); its vertices and convex counter-clockwise polygons follow it,
//         each polygon naming at least three vertices declared before it.
//         A box is a mesh of its six faces, placed as it stands.
//     burst centre X Y Z
//     burst item X Y Z MODEL
//         The item set the model's burst flings (a type-24 row under the
//         namespace 0xFA9A1E49 and each link's name): up to 32 items, each
//         a model of content/models (found through its model link) at its
//         offset, flying out away from the centre (default 0 0 0).
//   end
//
// Bad input stops with "file:line: message" and nothing is written.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/adb_writer/adb_writer.h"
#include "tools/model_builder/shape_lists.h"

namespace model_builder {

struct Vertex {
  float position[3];
  float normal[3];
  uint32_t colour;  // packed B, G, R, A
  float uv[2];      // texture coordinates, repeating once per unit of the shape
};

struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<uint16_t> indices;
};

struct Material {
  std::string name;
  uint16_t type = 0;
  AssetKey asset{};
  uint8_t layer = 1;
  uint32_t word = 0;
  uint32_t state[2] = {0, 0};
  AssetKey texture{};     // colour map of the mesh material kinds' materials
  AssetKey normal_map{};  // the rim-light material's (type 164) and the lit one's
  AssetKey specular_map{};  // the lit material's (47)
  uint8_t part_flags = 0;
  uint32_t shine = 0;     // lit (47): the sun's highlight colour word; 0: not sun lit
  float shine_power = 0;
  // lit (47): a reflection of the level's scroll layer, its Fresnel
  // exponent and strength; reflect_strength 0: none.
  float reflect_exponent = 0, reflect_strength = 0;
};

struct Node {
  std::string name;
  int parent = -1;
  float at[3] = {0, 0, 0};
  float scale[3] = {1, 1, 1};
  float roll = 0;     // degrees about z
  float yaw = 0;      // degrees about y, after the roll
  int64_t hash = -1;  // the node's name hash when given outright
};

struct Part {
  uint16_t node = 0;
  uint16_t material = 0;
  Mesh mesh;
  std::vector<uint16_t> bones;  // skinned: one or two bone nodes
};

// One animated component of a node: keys of (frame, value).
struct TrackChannel {
  uint16_t node = 0;
  uint8_t component = 0;  // 0-2 offset x y z, 3-5 turn x y z (radians), 6-8 scale x y z
  std::vector<std::pair<uint32_t, float>> keys;
};
struct TrackClip {
  uint32_t slot_name = 0;  // the player pair slot's name hash
  float rate = 0;          // frames per second
  uint32_t frames = 0;
  std::vector<TrackChannel> channels;
};
constexpr size_t kTrackMaxNodes = 16, kTrackMaxChannels = 32;

// A burst's item set (a type-24 row under each link name): models flung
// from their offsets away from the centre when the model bursts.
constexpr size_t kBurstMaxItems = 32;
struct BurstItems {
  struct Item {
    std::array<float, 3> offset;
    std::string model;  // found through its model link when the burst flies
  };
  bool has_centre = false;
  std::array<float, 3> centre{};
  std::vector<Item> items;
};

struct Model {
  std::string name;
  std::vector<Material> materials;
  std::vector<Node> nodes;
  std::vector<Part> parts;
  std::vector<AssetKey> links;  // further link keys besides the name's
  std::string data;             // reference of its own rows; empty: the tool's
  uint32_t group = 0;           // name-record hash of the group its own rows join; 0 none
  ShapeListSource shapes;       // empty: the model has no shape list
  std::vector<std::string> shape_mesh_names;
  AssetKey tracks_key{};          // key of its track set row; clips empty: none
  std::vector<TrackClip> clips;
  BurstItems burst;  // no centre and no items: none
};

// Reads a description; false with "file:line: message".
bool parse_models(const std::string& text, const std::string& file, std::vector<Model>* out, std::string* error);

// The rows of a set of models, one table per record type.
struct Tables {
  struct Table {
    uint16_t type = 0;
    std::vector<AssetKey> keys;
    std::vector<Bytes> rows;
    std::vector<std::string> files;  // per row: its reference, empty the tool's (or none given)
    std::vector<uint32_t> groups;    // per row: its name group's hash, 0 none (or none given)
  };
  std::vector<Table> tables;  // types 11, 13, 14, 10, 15, 44, 47, 50, 164, 23, 40, 19, 24 in that order
};
// False with a message when a model does not fit a row (too many vertices,
// parts, nodes ...).
bool build_tables(const std::vector<Model>& models, Tables* out, std::string* error);
// The tables in the database writer's description form, their rows' data in
// reference `ref`.
std::string tables_description(const Tables& tables, uint32_t ref);

// A model's track set row (type 19): u16 clip count, u16 node count, per
// clip {u32 slot name hash, f32 rate, u32 frames, u16 channels, u16 0, u32
// offset of its data}; a clip's data: nine u16 channel references per node
// (0x4000 the default), 4-byte aligned, a u32 offset per channel of its keys
// {u32 span, f32 value}, the last key followed by one more. Offsets from the
// row's start.
Bytes track_set_row(const Model& model);

// A burst's item set as the particle batches read it: the count byte, at 16
// bytes the centre, then the offsets (16 bytes each) and the items' model
// link names, padded to 16 bytes.
Bytes burst_row(const BurstItems& burst);
// The burst row under a link name.
AssetKey burst_key(uint32_t link_name);

// Keys of what the tool writes, by the names in the description (every key
// unique over all record types: a lookup finds a key's first row only).
AssetKey model_key(const std::string& model);
AssetKey model_link_key(const std::string& model);
// The shape list's row, and the link to it under a link name.
AssetKey shape_list_key(const std::string& model);
AssetKey shape_link_key(uint32_t link_name);
AssetKey mesh_key(const std::string& model, uint32_t part);
AssetKey index_data_key(const std::string& model, uint32_t part);
AssetKey instance_key(const std::string& model, const std::string& material);
AssetKey vertex_format_key();
// The format of skinned parts (the plain one with blend indices and weights).
AssetKey skinned_format_key();
// The format of the textured parts (position and texture coordinates).
AssetKey textured_format_key();
// The format of the textured parts with normals (rim-lit, sun-lit lit):
// position, normal, texture coordinates, tangent.
AssetKey rim_format_key();
// Whether a material type is a mesh material kind's (lit 47, unlit 50,
// rim light 164).
bool material_type_textured(uint32_t type);
// The rim-lit and the lit material types.
constexpr uint16_t kRimType = 164;
constexpr uint16_t kLitType = 47;
// The lit-mesh material types (lit by a lighting slot, or faded).
constexpr uint16_t kLitMeshFirstType = 165, kLitMeshLastType = 167;

// Shapes (model_shapes.cpp).
Mesh shape_box(float width, float height, float distance, uint32_t colour);
Mesh shape_sphere(float radius, uint32_t segments, uint32_t colour);
Mesh shape_cylinder(float radius, float height, uint32_t segments, uint32_t colour);
Mesh shape_band(float radius, float height, uint32_t segments, uint32_t colour);
// False when the outline is not convex or has fewer than 3 points.
bool shape_extrude(float depth, const std::vector<std::array<float, 2>>& outline, uint32_t colour, Mesh* out);
// A character of the letter font as blocks (glyph_shape.cpp): its em is
// `height` units; false with the reason when the font or the character is
// missing.
bool shape_glyph(uint32_t code, float height, float depth, uint32_t colour, Mesh* out, std::string* error);
// The font the letters come from (DejaVu Sans Bold unless set).
void set_glyph_font(const std::string& path);

}  // namespace model_builder
