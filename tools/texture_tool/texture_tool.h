// The texture tool: draws the game's pictures and particle sprites from
// content/textures/textures.txt, compresses every level with stb_dxt and
// crunches the result with the crunched-texture writer of tools/crn_encoder.
// Each picture family lives in its own source file; this header joins them.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace texture_tool {

struct Rgba {
  float r, g, b, a;
};

// A floating-point picture, rows from the top; a cube map holds its six
// faces one below the other (+x, -x, +y, -y, +z, -z).
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;  // of one face
  uint32_t faces = 1;
  std::vector<Rgba> texels;
  Rgba& at(uint32_t x_value, uint32_t y_value, uint32_t face = 0) { return texels[(size_t(face) * height + y_value) * width + x_value]; }
  const Rgba& at(uint32_t x_value, uint32_t y_value, uint32_t face = 0) const {
    return texels[(size_t(face) * height + y_value) * width + x_value];
  }
};

// One line of the texture list.
struct TextureEntry {
  uint32_t id = 0;     // built-in texture id; 0 for a variant
  std::string family;  // what draws it
  uint32_t size = 0;   // width and height (of a face)
  uint32_t height = 0;  // when not square: the height, and `size` the width
  uint32_t seed = 0;
  uint16_t hue = 0;        // variants: degrees turned
  uint8_t luminance = 0;   // variants: luminance baked into alpha
  uint32_t base = 0;       // variants: the id of the texture they copy
  uint64_t key = 0;        // link key: namespace in the low word
  std::string name;        // file stem
};

// ---- Drawing -----------------------------------------------------------------------

// Smooth value noise on a lattice that repeats every `period` cells (so a
// picture built from it tiles), and its sum over octaves.
float tile_noise(float x_value, float y_value, uint32_t period, uint32_t seed);
float tile_fbm(float x_value, float y_value, uint32_t period, int octaves, uint32_t seed);
uint32_t hash32(uint32_t value);

// The sky families (sky_pictures.cpp): the cut-mesh panels' pictures,
// the sky background cube and the tileable scrolling overlay.
bool is_sky_family(const std::string& family);
// The texel (u, v in [0, 1) of the face) of a sky picture.
Rgba sky_texel(const std::string& family, float u_coord, float value, uint32_t face, uint32_t seed);
bool sky_is_cube(const std::string& family);

// The planets' surface maps (planet_pictures.cpp): gas giants, rocky and
// icy worlds, cloud layers and ring strips, tiling round the equator.
bool is_planet_family(const std::string& family);
Rgba planet_texel(const std::string& family, float u_coord, float value, uint32_t seed);

// The sprite families (sprites.cpp): discs, rings, glows, sparks, stars,
// streaks, 2x2 smoke sheets; each also premultiplied ("pm_soft" ...).
bool is_sprite_family(const std::string& family);
Rgba sprite_texel(const std::string& family, float u_coord, float value, uint32_t seed);

// The mesh materials' maps (material_maps.cpp): normal maps (x in alpha,
// red 255, y in green, as the normal-mapped shaders decode them) and a
// reflection cube.
bool is_material_family(const std::string& family);
bool material_is_cube(const std::string& family);
Rgba material_texel(const std::string& family, float u_coord, float value, uint32_t face, uint32_t seed);
// A unit normal's x and y as a normal-map texel.
Rgba encode_normal(float x_value, float y_value);

// The results page's medals (medal_pictures.cpp): seed 1 Bronze to 5 Nova,
// each its own metal, emblem and ribbon, clear round the medal but for its
// soft shadow.
bool is_medal_family(const std::string& family);
Rgba medal_texel(float u_coord, float value, uint32_t seed);

// The song-select previews (preview_pictures.cpp): a 16:9 scene per song,
// its look chosen by the seed.
bool is_preview_family(const std::string& family);
Rgba preview_texel(float u_coord, float value, uint32_t seed);
// The gallery's pictures (gallery_pictures.cpp): 16:9 space scenes whose
// kind, palette, light and layout the seed picks; drawn one sample a texel
// over a few threads, opaque.
bool is_gallery_family(const std::string& family);
void draw_gallery_picture(uint32_t width, uint32_t height, uint32_t seed, Image* out);
// A picture family's texel: the song previews, the visual options' mode
// pictures and the controller layout page's pad and guitar.
Rgba preview_family_texel(const std::string& family, float u_coord, float value, uint32_t seed);
// The picture viewer's pictures (viewer_pictures.cpp): the loading
// slideshow's scene and glow, kept as PNG files
// under "/rfr/previews" (<id>.png) instead of texture rows.
bool is_file_picture_family(const std::string& family);
Rgba file_picture_texel(const std::string& family, float u_coord, float value, uint32_t seed);
// An opaque picture as a PNG file (8-bit RGB); false when the writer fails.
bool encode_png(const Image& image, std::vector<uint8_t>* out);
// The same as a baseline JPEG file of the given quality (1-100).
bool encode_jpeg(const Image& image, int quality, std::vector<uint8_t>* out);
// Draws a entry's base picture at its size (every texel sampled 4x4).
bool draw_texture(const TextureEntry& entry, Image* out, std::string* error);
// A variant: the hue turned by `degrees` and, with `luminance`, alpha
// multiplied by the luminance.
Image make_variant(const Image& base, uint16_t degrees, uint8_t luminance);

// The colour-grading volumes (grading_volumes.cpp): look-up tables of the
// frame's colour layers, one graded colour per input colour.
bool is_volume_family(const std::string& family);
// The graded colour of an input colour (channels in [0, 1]).
Rgba grading_texel(const std::string& family, float red, float green, float blue);
// The volume as an uncompressed DDS file: `size` texels along each edge,
// 32-bit texels B, G, R, A, texel r + n g + n^2 b. False with a reason for
// another family or an edge outside 2..64.
bool volume_dds(const TextureEntry& entry, std::vector<uint8_t>* out, std::string* error);

// ---- Encoding ----------------------------------------------------------------------

// The block-compressed levels of an image (DXT5, or DXT1 when `opaque`):
// every face's mip chain in turn, levels from the largest, box-filtered.
struct Blocks {
  uint8_t format_code;  // kCrnFormat...
  uint16_t width, height;
  uint8_t levels, faces;
  std::vector<uint8_t> data;
};
Blocks compress(const Image& image, bool opaque);
// Crunches the blocks; false with a reason when the writer refuses them.
bool crunch(const Blocks& blocks, std::vector<uint8_t>* out, std::string* error);

// ---- The list and the archive description ------------------------------------------

// Parses the texture list against the manifest's texture keys (by id - 2)
// and adds one variant per group row of a listed base.
bool parse_list(const std::string& text, const std::vector<uint64_t>& manifest_keys, std::vector<TextureEntry>* out,
                std::string* error);

// Record keys of a texture's rows: its data row (type 8) and reference row
// (type 9) share the link key's name under their own namespaces.
uint64_t data_row_key(uint64_t link_key);
uint64_t ref_row_key(uint64_t link_key);

// A texture crunched by another tool (a font's page): its reference and
// data row keys, its file as an archive-description value, the decoded size.
struct ReadyTexture {
  uint64_t ref_key = 0, data_key = 0;
  std::string value;
  uint32_t level_bytes = 0;
};

// Lines "page REF_NS REF_NAME DATA_NS DATA_NAME VALUE BYTES" of a list of
// ready textures; false with a reason.
bool parse_ready_list(const std::string& text, std::vector<ReadyTexture>* out, std::string* error);

// Draws, compresses and crunches every texture; returns the generated files
// by name: texture_files.txt, texture_tables.txt (for the archive
// description, references from `first_ref`) and each texture's .crn (a
// grading volume's .dds, its row the file as it is). The
// ready textures join the same data and reference tables (a database holds
// one table of a type), without links.
// The picture files' families are written as <name>.png and listed as
// "/rfr/previews/<id>.png" files of the boot chunk instead. The gallery's
// pictures are JPEG files packed into gallery_pictures.bin, a chunk of their
// own that the game reads in place picture by picture while the gallery is
// open, with gallery_index.bin (in boot) naming each one's id, size and
// byte range (the layout under kGalleryIndex...).
// The gallery index: a magic word and a count, then one record a picture.
constexpr uint32_t kGalleryIndexMagic = 0x4950474Bu;  // "KGPI"
constexpr uint32_t kGalleryIndexHeadBytes = 8;
constexpr uint32_t kGalleryIndexRecordBytes = 16;  // u16 id, width, height, 0; u32 offset, size
constexpr int kGalleryJpegQuality = 90;

bool build_all(const std::vector<TextureEntry>& entries, uint32_t first_ref, std::map<std::string, std::vector<uint8_t>>* files,
               std::string* error, const std::vector<ReadyTexture>& ready = {});
// The gallery's pack and index (gallery_pictures.bin, gallery_index.bin).
bool build_gallery_pack(const std::vector<TextureEntry>& gallery, std::map<std::string, std::vector<uint8_t>>* files,
                        std::string* error);
// The rows' part of build_all, with the picture files' archive lines.
bool build_rows(const std::vector<TextureEntry>& entries, uint32_t first_ref,
                std::map<std::string, std::vector<uint8_t>>* files, std::string* error,
                const std::vector<ReadyTexture>& ready, const std::string& picture_lines);

}  // namespace texture_tool
