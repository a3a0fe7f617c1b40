// Background scenes of the model tool: a readable scene (content/scenes/
// *.scene) into the rows the mesh background's scene load reads (the layouts
// of src/env/scene/rows.h) and the per-cell visibility bytes that
// tools/pvs_writer turns into the scene's visibility file.
//
// A description has one statement per line; blanks separate words, "#"
// starts a comment. Nodes are named; a node must be declared before it is
// used, a parent before its children.
//
//   scene NAME [hash H]
//       The scene's name ("folder/Name"): its rows gather under the hash
//       of "background/NAME.ma" (low 31 bits), or under H where the
//       background description that shows it names another; the
//       visibility file is "/rfr/background/NAME.ma.pvs_pc".
//     node NAME [parent NAME] [at X Y Z] [tilt DEGREES] [turn DEGREES]
//          [scale X Y Z]
//         A node's rest pose: scaled, tilted about x, turned about y, then
//         moved.
//     key NODE TIME X Y Z
//         A key of the node's flight (smooth between keys); the keys of a
//         node come in ascending time. Nodes with keys are animated.
//     spin NODE TURNS_PER_UNIT
//         The node turns about its own z axis at a steady rate (a node
//         without tilt and turn; turn its parent to aim the axis).
//     path NODE SPACE turns|steady X Y Z X Y Z [X Y Z ...]
//         The node rides a path of straight legs through the points (in
//         SPACE's frame) from its start to its end over the flight, facing
//         along it ("turns") or keeping its own rotation ("steady"). A rider
//         has no keys or spin.
//     animation LENGTH RATE
//         The flight's length in scene time and its frames per unit.
//     camera NODE [aim NODE]
//         The camera at a node, looking at another (or along its own axes).
//     place NODE MODEL [always]
//         A model of content/models placed at a node, every part shown;
//         "always": seen in every visibility cell (the ground).
//     lamp MODEL MODEL_NODE RRGGBBAA CONE_DEGREES
//         A point emitter of its own colour on every placement of the
//         model, at the model's node.
//     light NODE ambient|sun|point|sphere|spot R G B INTENSITY [mask M]
//         A light; a sun shines along its node's third axis.
//     fog NODE box|sphere WIDTH RRGGBBAA NEAR FAR PRIORITY
//     tint NODE box|sphere WIDTH white|black PRIORITY
//         Zones: the node's unit box or sphere, with a falloff width.
//     planet NODE FRAME SIZE KIND
//         A path object: a planet shown beside the flight at its frame.
//     marker NODE BYTE0 BYTE1 BYTE2 VALUE
//     visibility CELLS_PER_UNIT RANGE [post_mask BYTES]
//         The cells of the visibility file: a placement, lamp or light is
//         seen in a cell when the camera passes within RANGE of it during
//         the cell. The post mask's size must be the background's.
//   end
//
// A sky flight (the camera flown over the spinning sky, environment kind
// 120) is a description of its own, with no models:
//
//   flight NAME
//       Its rows gather under the hash of "flight/NAME" (low 31 bits): the
//       environment row (type 120) names the placement (type 7) on the
//       route's node, which names the path (type 4).
//     node ...
//         As in a scene: the placement's frame.
//     route NODE straight|smooth|smoother
//         The camera's path in the node's frame: straight legs, or a
//         B-spline of degree 3 or 5 over the points.
//     point PLACE X Y Z
//         A point and its place along the route, 0 (the song's start) to 1
//         (its end), ascending; two or more.
//   end
//
// Bad input stops with "file:line: message" and nothing is written.
#pragma once
#include <string>
#include <vector>

#include "tools/model_builder/model_builder.h"

namespace model_builder {

// A row of a scene's table: its key, data, per-row word (-1: none) and the
// hash of the name record it is grouped under (grouped tables only).
struct SceneTableRow {
  AssetKey key;
  Bytes bytes;
  long word = -1;
  uint32_t name = 0;
};
struct SceneTable {
  uint32_t type = 0;
  bool grouped = false;
  uint32_t align = 16;
  std::vector<SceneTableRow> rows;
};

struct SceneOutput {
  std::string name;          // "mining_station/Mining_Station"
  uint32_t hash = 0;         // the rows' name hash
  std::string tables;        // this scene alone: name records and tables, data in the given reference
  std::string cells;         // the visibility writer's text
  std::string names;         // its name records
  std::vector<SceneTable> table_rows;
};

// The hash a background's scene is found by.
uint32_t scene_name_hash(const std::string& name);
// The hash a sky flight's rows are found by.
uint32_t flight_name_hash(const std::string& name);

// Reads one scene against the models it places; false with "file:line:
// message".
bool build_scene(const std::string& text, const std::string& file, const std::vector<Model>& models, uint32_t ref,
                 SceneOutput* out, std::string* error);

// Several scenes in one database: every scene's name records, then one
// table per record type with every scene's rows of it, since a scene finds
// its grouped rows by its name's range in the first table of a type.
std::string scene_tables_text(const std::vector<SceneOutput>& scenes, uint32_t ref);

}  // namespace model_builder
