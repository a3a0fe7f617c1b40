// track_writer <keys.txt> <row.bin>: camera keys (see track_writer.h) into
// the first column of a keyframe track row.
#include <cstdio>

#include "tools/common/tool_files.h"
#include "tools/track_writer/track_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: track_writer <keys.txt> <row.bin>\n");
    return 2;
  }
  std::string text, error;
  if (!tool_load_text("track_writer", argv[1], &text)) return 1;
  TrackKeys keys;
  std::vector<uint16_t> words;
  if (!track_read_text(text, &keys, &error) || !track_pack(keys, &words, &error)) {
    tool_report("track_writer", argv[1], error);
    return 1;
  }
  const std::vector<uint8_t> bytes = track_record_bytes(words);
  if (!tool_save_files("track_writer", {{argv[2], bytes.data(), bytes.size()}})) return 1;
  return 0;
}
