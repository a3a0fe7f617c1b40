// libFuzzer target: the sound rows as the audio layer binds them. The bytes
// are registered as a sample row (32-byte record, then its data unless
// streamed) and read as a definition row (sample keys and the definition),
// whose packed sample indices are then remapped as binding does. A packet
// row that registers has its table walked as a stream does: positions
// found and buffers' tables rebased from the pool.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/threads/static_init.h"

#include "audio/voices/packet_tables.h"
#include "audio/voices/samples.h"
#include "audio/sounds/records.h"

namespace {

uint32_t g_sink = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  core_run_static_initialisers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each view gets its own copy, so that a read past the row shows.
  std::vector<uint8_t> sample(data, data + size);
  snd_reset_samples();
  SampleRecordView view;
  g_sink += snd_read_sample_record(sample.data(), sample.size(), &view);
  const int32_t index = snd_register_sample(sample.data(), sample.size());
  if (const SampleInfo* info = snd_sample(index)) {
    g_sink += (info->length > 0.0f) + info->format.sample_count;
    g_sink += snd_update_sample_record(index, sample.data(), sample.size());
    g_sink += uint32_t(snd_find_sample(sample.data()));
    if (const uint8_t* table = snd_sample_packet_table(*info)) {
      const uint32_t count = info->format.packet_count;
      for (const uint64_t at : {uint64_t{0}, uint64_t{info->format.sample_count / 2}, uint64_t{info->format.sample_count}}) {
        uint32_t skip = 0;
        g_sink += snd_block_for_sample(info->format, table, count, at, &skip) + skip;
      }
      snd_packet_tables_reset();
      for (uint32_t first = 0; first < count; first += 32) {
        const int32_t t = snd_packet_table_take(table, count, first, count - first < 32 ? count - first : 32);
        if (const uint32_t* rebased = snd_packet_table(t)) g_sink += rebased[0];
        snd_packet_table_release(t);
      }
    }
  }
  snd_reset_samples();

  std::vector<uint8_t> definition(data, data + size);
  SoundDefinitionRow row;
  if (snd_read_definition_row(definition.data(), definition.size(), &row)) {
    const int32_t map[4] = {0, -1, 2, 7};
    std::vector<uint8_t> def(row.def, row.def + row.bytes);
    g_sink += snd_remap_packed_indices(def.data(), def.size(), map, 4);
  }
  return 0;
}
