// adb_writer <description> <output>: builds an archive ("kelvo.wad") with
// its asset databases from a text description.
//
// The description has one statement per line; blanks separate words, "#"
// starts a comment, numbers are decimal or 0x-hexadecimal.
//
// adb_writer <description> <output> [generated-dir] also reads values
// "generated:NAME" from generated-dir, and a line "include generated:NAME"
// reads the statements of a description there in place.
//
//   chunk NAME [align=N] [extra=N] [kind=N] [kind2=N] [streamed] [in-archive]
//       A chunk; files are placed in chunks in the order they are declared.
//       align: alignment in memory (default 16); extra: bytes reserved
//       beyond the stored ones; streamed: left to the staged loader;
//       in-archive: never loaded, read in place.
//   dir PATH
//       A directory that exists even without files (parents of files are
//       made without it).
//   file PATH chunk=NAME [align=N] VALUE...
//       A file with the bytes of its values, at an alignment inside its chunk
//       (default 16).
//   database PATH chunk=NAME [align=N]
//       A database block, written as the file PATH, made of the statements
//       up to its "end":
//     ref PATH
//         A file reference (numbered from 0 in order); resolved from "/ad"
//         unless it begins with "/".
//     name HASH VALUE...
//         A name record with its value.
//     table TYPE
//         A table of a record type id (1-168) or of hash=0xXXXXXXXX, made of
//         the statements up to its "end":
//       row NAMESPACE NAME [word=N] [name=N|name=hash:H]
//           A row with its key, and optionally its per-row word and
//           name-record index (a table has these arrays when any row gives
//           them; others get 0); name=hash:H takes the index of the name
//           record of hash H declared before it.
//       groups N...
//           The row group range entries.
//       groups auto
//           Range entries from the rows' name indices (rows in ascending
//           name order), up to the last group's end.
//       column fixed ref=R offset=O stride=S
//       column offsets ref=R O0 ... On
//       column per-row R:O ...
//           Columns over data already in the references' files.
//       column packed ref=R [stride=S] [align=N]
//           A column whose rows' data is appended to the declared file that
//           reference R names, one "value VALUE..." line per row, closed by
//           "end". With a stride, rows are padded to it (fixed stride);
//           without, the column gets an offset array. A value that begins
//           with in=PATH goes to the file of the reference declared with
//           that PATH instead (a package's rows kept in their own chunk);
//           such a column keeps a reference and an offset per row.
//     end
//   end
//
// Values: u8:N u16:N u32:N f32:X key:NS:NAME hex:00ff.. text:WORD "text with
// \0 \n \t escapes" zero:COUNT align:N (pads to a boundary) generated:NAME (the
// bytes of a file made by another content tool) file:PATH (the
// bytes of a file, relative to the description's folder).
#include <cstdio>

#include "tools/common/tool_files.h"

#include "tools/adb_writer/adb_writer.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: adb_writer <description> <output> [generated-dir]\n");
    return 2;
  }
  std::string text;
  if (!tool_load_text("adb_writer", argv[1], &text)) return 1;
  std::string description = argv[1];
  size_t slash = description.find_last_of('/');
  std::string base = slash == std::string::npos ? "." : description.substr(0, slash);

  if (argc == 4) wad_set_generated_dir(argv[3]);
  WadSource source;
  Bytes image;
  std::string error;
  if (!wad_parse_description(text, base, &source, &error) || !wad_write(source, &image, &error)) {
    std::fprintf(stderr, "adb_writer: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return tool_save_files("adb_writer", {{argv[2], image.data(), image.size()}}) ? 0 : 1;
}
