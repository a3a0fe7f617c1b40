/*
 * Checks the way of a shader pack from bytes to bound shaders. test_pack builds a small blob,
 * gfx_parse_shader_pack turns it into a view of its tables, and register_test_pack puts it in a
 * slot, where gfx_shader_pack and gfx_registered_pack find the record again. The expected numbers
 * come from that blob's four ids and rows, three vertex shaders and two pixel shaders. Damage is
 * done to copies, and the refusal tests also look for vertex shaders left alive.
 */
#include <cstring>
#include <functional>

#include "platform/gpu/gpu_shader_payload.h"
#include "render/shaders/pack.h"
#include "render_fixture.h"

namespace {

// Writes the low byte first whatever the host's byte order: 0xfffffff0 becomes f0 ff ff ff. There
// is no range check, so four bytes must exist from the given offset on.
void put32(std::vector<uint8_t>& items, size_t at, uint32_t value) {
  for (int i = 0; i < 4; i++) items[at + i] = uint8_t(value >> (8 * i));
}

class ShaderPacks : public RenderFixture {};

TEST_F(ShaderPacks, ParsingFindsEveryTable) {
  std::vector<uint8_t> blob = test_pack();
  ShaderPackView v;
  ASSERT_TRUE(gfx_parse_shader_pack(blob.data(), blob.size(), &v));
  EXPECT_EQ(v.id_count, 4);
  EXPECT_EQ(v.row_count, 4);
  EXPECT_EQ(v.param_count, 2);
  EXPECT_EQ(v.entry_count, 1);
  EXPECT_EQ(v.vs_count, 3);
  EXPECT_EQ(v.ps_count, 2);
  EXPECT_EQ(v.value_count, 5);
  // The first id entry is 40 and names row 3, so taking an entry's position for its row would fail
  // here.
  EXPECT_EQ(v.id(0), 40u);
  EXPECT_EQ(v.id_row(0), 3u);
  EXPECT_EQ(v.row_vs(1), 0);
  EXPECT_EQ(v.row_ps(1), 1);
  EXPECT_EQ(v.row_value(2, 0), 2u);
  EXPECT_EQ(v.row_value(2, 1), 6u);
  EXPECT_EQ(v.param_hash(1), 0xb2u);
  uint32_t size = 0;
  const uint8_t* code = v.shader_code(0, 2, &size);
  GpuShaderPayloadView payload;
  ASSERT_TRUE(gpu_parse_shader_payload(code, size, &payload));
  // Vertex shader n is padded with 10 x n spaces, so shader 2 ends in 20 of them; a wrong entry or
  // a short size changes the text.
  EXPECT_EQ(std::string(payload.source), "// shader 2" + std::string(20, ' '));
  EXPECT_EQ((code - blob.data()) % 16, 0);
  uint32_t figure;
  std::memcpy(&figure, blob.data() + 20, 4);
  EXPECT_EQ(figure, blob.size());
}

TEST_F(ShaderPacks, RegistrationMakesEveryShaderAndOnePairPerRequestInOrder) {
  std::vector<uint8_t> blob = test_pack();
  // The result is the position in the registered list, not the slot: 0 here for slot 4, and 1
  // further down for slot 9.
  ASSERT_EQ(register_test_pack(4, blob, {40, 10, 30}), 0);
  EXPECT_EQ(gpu_rec_live(dev(), GPU_REC_VERTEX_SHADER), 3u);  // also the one no pair uses
  EXPECT_EQ(gpu_rec_live(dev(), GPU_REC_PIXEL_SHADER), 2u);
  const ShaderPackRecord* record = gfx_shader_pack(4);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->pair_count, 3);
  EXPECT_EQ(record->slot, 4);
  const struct {
    int vs, ps;
  } expected[] = {{2, 0}, {0, 0}, {1, 1}};  // rows 3, 0 and 2
  for (int i = 0; i < 3; i++) {
    const ShaderPair& p = record->pairs[i];
    EXPECT_EQ(p.pack, record);
    EXPECT_EQ(p.tag, 0xffff);
    EXPECT_EQ(gfx_pair_index(&p), i);
    std::string vs = gpu_rec_shader_source(dev(), 0, p.vertex_shader.id);
    std::string ps = gpu_rec_shader_source(dev(), 1, p.pixel_shader.id);
    EXPECT_EQ(vs.rfind("// shader " + std::to_string(expected[i].vs), 0), 0u) << i;
    EXPECT_EQ(ps.rfind("// shader " + std::to_string(expected[i].ps), 0), 0u) << i;
    uint32_t vs_size = uint32_t(test_payload(0, expected[i].vs, size_t(expected[i].vs) * 10).size());
    uint32_t ps_size = uint32_t(test_payload(1, expected[i].ps, size_t(expected[i].ps) * 100).size());
    // The pixel shader's size sits in the high half, so it outweighs the vertex shader's size
    // whenever two costs are compared.
    EXPECT_EQ(p.cost, ps_size << 16 | vs_size) << i;
  }
  // Pixel shader 0 serves pairs 0 and 1.
  const ShaderObject* ps0 = record->pairs[0].ps_object;
  ASSERT_EQ(ps0, record->pairs[1].ps_object);
  // The list runs through the pairs themselves, linked by next_ps_user, so a pair left out or
  // linked in twice changes the count.
  int users = 0;
  for (const ShaderPair* p = ps0->users; p; p = p->next_ps_user) users++;
  EXPECT_EQ(users, 2);

  ASSERT_EQ(register_test_pack(9, blob, {20}), 1);
  EXPECT_EQ(gfx_registered_pack_count(), 2u);
  EXPECT_EQ(gfx_registered_pack(1)->slot, 9);
  EXPECT_EQ(gfx_registered_pack(1)->name_hash, 0x1009u);

  // A bound pair is set once until another one comes.
  gpu_rec_clear_log(dev());
  // Pair 0 has vertex shader 2 and pair 1 has vertex shader 0, which makes two vertex sets over
  // the three calls. Both use pixel shader 0, which is set once.
  gfx_bind_shader_pair(&record->pairs[0]);
  gfx_bind_shader_pair(&record->pairs[0]);
  gfx_bind_shader_pair(&record->pairs[1]);  // same pixel shader
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_SET_VERTEX_SHADER), 2u);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_SET_PIXEL_SHADER), 1u);
}

// Id 10 is in the pack and 99 is not, so nothing made for the good id may remain. The last check
// uses the first slot number past the end.
TEST_F(ShaderPacks, ARequestedIdMissingFromThePackRegistersNothing) {
  std::vector<uint8_t> blob = test_pack();
  EXPECT_EQ(register_test_pack(1, blob, {10, 99}), -1);
  EXPECT_EQ(gfx_shader_pack(1), nullptr);
  EXPECT_EQ(gfx_registered_pack_count(), 0u);
  EXPECT_EQ(gpu_rec_live(dev(), GPU_REC_VERTEX_SHADER), 0u);
  EXPECT_EQ(register_test_pack(kShaderPackSlots, blob, {10}), -1);
}

TEST_F(ShaderPacks, DamagedPacksAreRefusedWithoutReadingPastThem) {
  const std::vector<uint8_t> good = test_pack();
  ShaderPackView v;
  ASSERT_TRUE(gfx_parse_shader_pack(good.data(), good.size(), &v));
  // Turns a table pointer of the view into an offset that also holds in the copies. The damage
  // functions read v when they run, and the loop below passes the same v to the parser, so they
  // depend on a refused parse leaving it unchanged.
  auto at = [&](const uint8_t* bytes) { return size_t(bytes - good.data()); };
  // The bad indices are the first ones out of range, such as row 4 of 4, vertex shader 3 of 3 and
  // pixel shader 2 of 2, so a bound that is off by one shows up.
  const struct {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"another magic", [](std::vector<uint8_t>& items) { items[0] = 'X'; }},
      {"another version", [](std::vector<uint8_t>& items) { items[4] = 3; }},
      {"more ids than the blob holds", [](std::vector<uint8_t>& items) { items[6] = items[7] = 0xff; }},
      {"an id naming a missing row", [&](std::vector<uint8_t>& items) { put32(items, at(v.ids) + 4, 4); }},
      {"a row naming a missing vertex shader", [&](std::vector<uint8_t>& items) { items[at(v.rows)] = 3; }},
      {"a row naming a missing pixel shader", [&](std::vector<uint8_t>& items) { items[at(v.rows) + 2] = 2; }},
      {"a row naming a missing value", [&](std::vector<uint8_t>& items) { put32(items, at(v.rows) + 4, 3); }},
      {"values past the value table", [&](std::vector<uint8_t>& items) { put32(items, at(v.params) + 16 + 8, 4); }},
      {"code past the end", [&](std::vector<uint8_t>& items) { put32(items, at(v.vs_table), uint32_t(items.size()) - 4); }},
      {"code of size 0", [&](std::vector<uint8_t>& items) { put32(items, at(v.ps_table) + 4, 0); }},
      {"code inside the tables", [&](std::vector<uint8_t>& items) { put32(items, at(v.vs_table) + 12, 24); }},
      {"an offset that wraps", [&](std::vector<uint8_t>& items) {
         // 0xfffffff0 + 0x20 is 0x10 in 32 bits, which would look like an end well inside the
         // blob.
         put32(items, at(v.vs_table), 0xfffffff0u);
         put32(items, at(v.vs_table) + 4, 0x20);
       }},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = good;
    c.damage(bad);
    EXPECT_FALSE(gfx_parse_shader_pack(bad.data(), bad.size(), &v)) << c.name;
    EXPECT_EQ(register_test_pack(0, bad, {10}), -1) << c.name;
  }
  // Every truncation of the pack is refused (the sanitizer build checks the reads).
  for (size_t cut = 0; cut < good.size() - 3; cut++) {
    // The part gets a buffer of its own, so a read past the cut leaves the allocation instead of
    // finding the rest of the good pack.
    std::vector<uint8_t> part(good.begin(), good.begin() + long(cut));
    EXPECT_FALSE(gfx_parse_shader_pack(part.data(), part.size(), &v)) << cut;
  }
  EXPECT_EQ(gpu_rec_live(dev(), GPU_REC_VERTEX_SHADER), 0u);
}

TEST_F(ShaderPacks, TheGlobalLoadSortsTheRegisteredListByKey) {
  std::vector<uint8_t> blob = test_pack();
  // The helper's key is 0x1000 plus the slot, so slot 20 has 0x1014 and the sorted list ends up in
  // slot order.
  for (uint32_t slot : {9u, 4u, 20u, 0u}) ASSERT_GE(register_test_pack(slot, blob, {10}), 0);
  gfx_sort_registered_packs();
  const uint32_t expected[] = {0x1000, 0x1004, 0x1009, 0x1014};
  for (uint32_t i = 0; i < 4; i++) {
    EXPECT_EQ(gfx_registered_pack(i)->name_hash, expected[i]) << i;
    EXPECT_EQ(gfx_registered_pack(i)->slot, expected[i] - 0x1000) << i;
  }
}

TEST_F(ShaderPacks, TheRegisteredListAndTheShaderPoolsHaveTheirLimits) {
  std::vector<uint8_t> blob = test_pack();
  for (uint32_t i = 0; i < kShaderPackSlots; i++) ASSERT_EQ(register_test_pack(i, blob, {10}), int(i));
  EXPECT_EQ(register_test_pack(0, blob, {10}), -1);

  // The list starts again at position 0, but the shader objects made so far still count against
  // the pool.
  gfx_clear_shader_pack_slots();
  ShaderPackSource many = test_pack_source();
  // 3 x 32 vertex shaders are taken; a pack of just over half the rest
  // fits once, not twice.
  const uint32_t rest = kShaderObjectPoolSize - 3 * 32;
  // With a rest of 100, each pack would ask for 60: the first leaves 40, too few for the second.
  many.vertex_shaders.resize(rest / 2 + 10, test_payload(0, 7));
  std::vector<uint8_t> big = test_pack(many);
  EXPECT_EQ(register_test_pack(0, big, {10}), 0);
  EXPECT_EQ(register_test_pack(1, big, {10}), -1);
}

}  // namespace
