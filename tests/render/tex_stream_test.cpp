// Texture streaming: loads through the worker, binding for the frames that
// ask, cancels, least-recently-used eviction with kept textures, request
// sets, failures that end waits, the worker's bounded queue, file sources,
// pools closed and reopened, and device events. Most tests play the worker
// themselves with tex_stream_worker_pass; the ones that wait run the
// "TexStr" thread.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "render/textures/image_decode.h"
#include "render/textures/stream.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"
#include "render_fixture.h"
#include "support/image_builder.h"
#include "support/local_fs_fixture.h"

namespace {

// Drives the texture streamer on the recording device and checks its slots, holders, request ring
// and textures after each step. The fixture makes small bitmaps whose texels carry their own
// coordinates, adds them to a pool and requests them by id; a request passes through the ring to
// the worker, and its reply is taken on the test's thread. Without the worker thread nothing is
// decoded until a pass is run by hand, so a test can look at a load that is still queued. The
// threaded tests use tex_stream_request_wait to reach a settled state. All share the global
// g_tex_stream, set up anew for each test.
constexpr uint8_t kFill = 0xFF;

// A bottom-up 24-bit picture whose texel (x, y) is B = seed, G = x, R = y.
std::vector<uint8_t> picture(uint32_t weight, uint32_t value, uint8_t seed) {
  BmpSpec s;
  s.width = weight;
  s.height = value;
  // Texels are appended row by row with x running fastest. Coordinates are cut to a byte, so they
  // name a texel uniquely only in pictures up to 256 texels wide and high; the largest here is 64
  // by 64.
  for (uint32_t y = 0; y < value; y++)
    for (uint32_t x = 0; x < weight; x++) s.texels.insert(s.texels.end(), {seed, uint8_t(x), uint8_t(y)});
  return make_bmp_file(s);
}

// Sets up the texture table and the streamer before each test and owns the memory they are given:
// the start block, the pool buffers and the picture bytes. Those members outlive the test body, so
// an entry or a pool may point into them until TearDown has closed the pools.
class TexStreamTest : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    tex_table_init(kTexFirstDynamicId);
    tex_stream_init();
    tex_find_bmp_encoder();
    start_.resize(kTexStreamStartBytes);
    EXPECT_LE(tex_stream_start(start_.data()), kTexStreamStartBytes);
  }

  void TearDown() override {
    // Pools go first, while the streamer still runs. A pool the test has already closed, or never
    // made, has no entries and is passed over. The texture count is read before the base class
    // takes the device down, since it needs dev().
    for (uint32_t p = 0; p < kTexStreamPools; p++)
      if (g_tex_stream.headers[p].entries) tex_stream_close_pool(p);
    tex_stream_teardown(nullptr);
    EXPECT_EQ(gpu_rec_live(dev(), GPU_REC_TEXTURE), 0u) << "every streamed texture released";
    RenderFixture::TearDown();
  }

  // A pool; without `threaded` no worker thread starts and the test plays
  // the worker.
  uint32_t make_pool(uint16_t capacity, uint8_t holders, bool threaded = false) {
    buffers_.emplace_back(tex_stream_pool_bytes(capacity, holders));
    int32_t pool = tex_stream_create_pool({0x55, capacity, holders}, buffers_.back().data());
    EXPECT_GE(pool, 0);
    // Marking the streamer as running by hand keeps tex_stream_open_pool from starting the thread,
    // and the frame counter then needs its first value too. This is done only while the streamer
    // is off, so a second pool in the same test leaves the counter alone.
    if (!threaded && g_tex_stream.state == TEX_STREAM_OFF) {
      g_tex_stream.state = TEX_STREAM_RUNNING;
      g_tex_stream.frame = kTexStreamFirstFrame;
    }
    tex_stream_open_pool(uint32_t(pool));
    return uint32_t(pool);
  }

  // Keeps the generated picture in pictures_, because the entry holds only a pointer to its bytes.
  StreamSlot* add(uint32_t pool, uint32_t id, uint32_t width, uint32_t height, uint8_t seed) {
    pictures_.push_back(picture(width, height, seed));
    return add_bytes(pool, id, width, height, pictures_.back());
  }

  // Adds an entry that reads its picture from memory. The bytes are not copied here, so the
  // caller's vector must stay alive and unresized until the load is over. The entry's key is
  // 0x9000 plus its id, which lets a test look the id up by key.
  StreamSlot* add_bytes(uint32_t pool, uint32_t id, uint32_t width, uint32_t height, const std::vector<uint8_t>& bytes) {
    StreamEntryDesc d = {1, kFill, GPU_TADDRESS_BORDER, GPU_TADDRESS_BORDER, uint16_t(width), uint16_t(height), 10, 0x9000ull + id};
    StreamSlot* e = tex_stream_add_entry(d, id, pool, uint32_t(bytes.size()));
    EXPECT_NE(e, nullptr);
    e->source_kind = TEX_SOURCE_MEMORY;
    e->source = bytes.data();
    return e;
  }

  // Plays the worker until it has nothing left, then takes the replies.
  static void pump() {
    // A pass returns 1 while there was work to do. The slots change state only when the replies
    // are polled, so stopping after the passes would leave a decoded entry in the loading state.
    while (tex_stream_worker_pass() == 1) {
    }
    tex_stream_poll_replies();
  }

  static uint32_t free_holders(uint32_t pool) {
    uint32_t n = 0;
    for (StreamHolder* h = g_tex_stream.headers[pool].free_holders; h; h = h->next_free) n++;
    return n;
  }

  // The load request last written into the request ring.
  static StreamRequest last_load() {
    // Walks the ring from the read position on a local copy and never moves the ring's own, so the
    // worker still receives every message. It must be called before a pass takes the requests out;
    // with no load left in the ring it returns a zeroed request.
    ByteRing* ring = &g_tex_stream.requests;
    uint32_t pos = ring->read_pos.load();
    StreamRequest found = {};
    for (;;) {
      uint8_t type;
      uint32_t next = fs_ring_read_bytes(&type, pos, ring, 1);
      if (next == kRingShort) return found;
      // A message is one type byte followed by a payload whose length depends on the type. These
      // lengths must match what the streamer writes: one wrong length and the next type byte is
      // read from the middle of a payload. A type not named here counts as having no payload.
      uint32_t length = type == TEX_REQ_LOAD ? sizeof(StreamRequest) : type == TEX_REQ_PRIORITY ? 8 : type == TEX_REQ_CANCEL ? 4 : type == TEX_REQ_CANCEL_POOL ? 1 : 0;
      uint8_t m[sizeof(StreamRequest)];
      next = fs_ring_read_bytes(m, next, ring, length);
      if (type == TEX_REQ_LOAD) std::memcpy(&found, m, sizeof found);
      pos = next;
    }
  }

  // Texel (x, y) of the entry's default-pool texture as B, G, R, A bytes.
  std::vector<uint8_t> texel(const StreamSlot* slot, uint32_t x_value, uint32_t y_value) {
    uint32_t size = 0;
    const uint8_t* t = gpu_rec_texture_bytes(dev(), slot->ref.object->texture, 0, 0, &size);
    // Rows lie without padding at four bytes a texel: (3, 1) in a picture 4 wide is at (1 * 4 + 3)
    // * 4 = 28. A missing texture or a texel past the end gives an empty vector, which fails the
    // caller's comparison instead of reading beyond the data.
    const size_t at = (size_t(y_value) * slot->desc.width + x_value) * 4;
    if (!t || at + 4 > size) return {};
    return {t[at], t[at + 1], t[at + 2], t[at + 3]};
  }

  std::vector<uint8_t> start_;
  // A deque does not move its elements when it grows at the end, so references to earlier buffers
  // and pictures stay valid as more are added.
  std::deque<std::vector<uint8_t>> buffers_;
  std::deque<std::vector<uint8_t>> pictures_;
};

TEST_F(TexStreamTest, ALoadedTextureIsBoundOnlyForTheFramesThatAskForIt) {
  uint32_t pool = make_pool(4, 2);
  StreamSlot* e = add(pool, 700, 4, 2, 0x31);
  // False means that the texture cannot be drawn yet, not that the request was turned down: the
  // same call has taken a holder and queued the load.
  EXPECT_FALSE(tex_stream_request(700, pool, false));
  EXPECT_EQ(e->state, TEX_SLOT_LOADING);
  EXPECT_EQ(e->wait, 1);
  EXPECT_EQ(e->age, 0);
  StreamRequest r = last_load();
  EXPECT_EQ(r.width, 4);
  EXPECT_EQ(r.height, 2);
  EXPECT_EQ(r.priority, kTexStreamFirstFrame);
  EXPECT_EQ(r.user_value, 0x55u);
  EXPECT_EQ(r.fill, kFill);
  pump();
  ASSERT_EQ(e->state, TEX_SLOT_LOADED);
  EXPECT_EQ(tex_get(700), nullptr) << "bound only when asked for";
  EXPECT_TRUE(tex_stream_request(700, pool, false));
  // A request for a loaded texture sets the wait to 3, where the one that started the load set it
  // to 1. Each frame takes one off.
  EXPECT_EQ(e->wait, 3);
  ASSERT_EQ(tex_get(700), &e->ref);
  EXPECT_EQ(tex_find_id_by_key(0x9000ull + 700), 700);
  EXPECT_EQ(e->ref.format, GPU_FMT_A8R8G8B8);
  EXPECT_EQ(e->ref.width, 4);
  EXPECT_EQ(e->ref.type(), TEX_REF_2D);
  EXPECT_EQ(e->ref.levels(), 1u);
  SamplerWord w{e->ref.sampler.word};
  EXPECT_EQ(w.address_u(), uint32_t(GPU_TADDRESS_BORDER));
  EXPECT_EQ(w.address_v(), uint32_t(GPU_TADDRESS_BORDER));
  // The 10 given to the descriptor in add_bytes comes back in the six bits from bit 9 of the
  // sampler word.
  EXPECT_EQ(w.bits >> 9 & 63, 10u);
  EXPECT_EQ(w.max_anisotropy(), 1u);
  const std::vector<uint8_t> corner = {0x31, 3, 1, kFill};
  EXPECT_EQ(texel(e, 3, 1), corner);
  const std::vector<uint8_t> origin = {0x31, 0, 0, kFill};
  EXPECT_EQ(texel(e, 0, 0), origin);

  tex_stream_frame();
  EXPECT_EQ(g_tex_stream.frame, kTexStreamFirstFrame + 1);
  EXPECT_EQ(tex_get(700), nullptr) << "a frame without a request draws without it";
  EXPECT_EQ(e->wait, 2);
  EXPECT_EQ(e->age, 1);
  EXPECT_TRUE(tex_stream_request(700, pool, false));
  EXPECT_EQ(tex_get(700), &e->ref);
  EXPECT_FALSE(tex_stream_request(701, pool, false)) << "an id the pool does not stream";
}

TEST_F(TexStreamTest, ALoadAskedForOnceIsCancelledInTheFirstFrameThatFindsItsWaitAtZero) {
  uint32_t pool = make_pool(4, 2);
  StreamSlot* e = add(pool, 700, 4, 2, 1);
  tex_stream_request(700, pool, false);
  // The single request left the wait at 1, so this frame brings it to 0 and only the next one
  // finds it there.
  tex_stream_frame();
  EXPECT_EQ(e->wait, 0);
  EXPECT_EQ(e->state, TEX_SLOT_LOADING) << "the first frame only counts the wait down";
  tex_stream_frame();  // sends the cancel
  // No pass has run yet, so the load and its cancel are both still in the ring and the worker
  // meets them together.
  pump();
  EXPECT_EQ(e->state, TEX_SLOT_IDLE);
  EXPECT_EQ(e->holder, nullptr);
  EXPECT_EQ(free_holders(pool), 2u);
  EXPECT_EQ(gpu_rec_live(dev(), GPU_REC_TEXTURE), 0u) << "the cancelled load's textures are released";
}

TEST_F(TexStreamTest, WithEveryHolderLoadingAFurtherRequestStartsNothing) {
  uint32_t pool = make_pool(4, 2);
  add(pool, 700, 4, 2, 1);
  add(pool, 701, 4, 2, 2);
  StreamSlot* c = add(pool, 702, 4, 2, 3);
  tex_stream_request(700, pool, false);
  tex_stream_request(701, pool, false);
  // The fill level is compared before and after, which shows that the refused request wrote no
  // message at all, not even one that would be dropped later.
  const uint32_t queued = fs_ring_used(&g_tex_stream.requests);
  EXPECT_FALSE(tex_stream_request(702, pool, true));
  EXPECT_EQ(c->state, TEX_SLOT_IDLE);
  EXPECT_EQ(fs_ring_used(&g_tex_stream.requests), queued);
  EXPECT_TRUE(tex_stream_pool_busy(pool));
}

TEST_F(TexStreamTest, TheLeastRecentlyRequestedEntryIsEvictedAndItsSameSizedTexturesAreKept) {
  uint32_t pool = make_pool(4, 2);
  StreamSlot* a = add(pool, 700, 4, 2, 0xA0);
  StreamSlot* b = add(pool, 701, 4, 2, 0xB0);
  StreamSlot* c = add(pool, 702, 4, 2, 0xC0);
  tex_stream_request(700, pool, false);
  tex_stream_request(701, pool, false);
  pump();
  ASSERT_EQ(a->state, TEX_SLOT_LOADED);
  ASSERT_EQ(b->state, TEX_SLOT_LOADED);
  // Recently requested entries are not evicted.
  tex_stream_request(700, pool, false);
  tex_stream_request(701, pool, false);
  EXPECT_FALSE(tex_stream_request(702, pool, false));
  EXPECT_EQ(c->state, TEX_SLOT_IDLE);
  // Both entries were just requested and have a wait of 3; three frames bring it to 0, and from
  // then on they can be evicted. The ages are then set by hand, so that 700 is clearly the older
  // one.
  for (int i = 0; i < 3; i++) tex_stream_frame();
  a->age = 200;
  b->age = 3;
  StreamHolder* holder = a->holder;
  const GpuTexture system_texture = holder->system_texture;
  TextureResource* texture = holder->texture;
  // The eviction happens inside the request: the victim is idle and its holder belongs to 702
  // before the worker has seen anything.
  EXPECT_FALSE(tex_stream_request(702, pool, false));
  EXPECT_EQ(a->state, TEX_SLOT_IDLE);
  EXPECT_EQ(a->holder, nullptr);
  EXPECT_EQ(b->state, TEX_SLOT_LOADED);
  EXPECT_EQ(c->holder, holder);
  EXPECT_EQ(holder->system_texture, system_texture) << "the new load writes into the same system-memory texture";
  pump();
  ASSERT_EQ(c->state, TEX_SLOT_LOADED);
  // The default-pool texture is the same object too, so the texel check below shows that its old
  // content, seeded 0xA0, was really overwritten.
  EXPECT_EQ(holder->texture, texture);
  const std::vector<uint8_t> t = {0xC0, 2, 1, kFill};
  EXPECT_EQ(texel(c, 2, 1), t);

  // A victim of another size gives up its textures for new ones.
  StreamSlot* d = add(pool, 703, 8, 8, 0xD0);
  for (int i = 0; i < 3; i++) tex_stream_frame();
  // Now 701 is the older one, and its 4 by 2 textures cannot take an 8 by 8 picture.
  b->age = 100;
  c->age = 1;
  StreamHolder* b_holder = b->holder;
  const GpuTexture old = b_holder->system_texture;
  EXPECT_FALSE(tex_stream_request(703, pool, false));
  EXPECT_EQ(d->holder, b_holder);
  EXPECT_NE(b_holder->system_texture, old);
  pump();
  ASSERT_EQ(d->state, TEX_SLOT_LOADED);
  const std::vector<uint8_t> t2 = {0xD0, 7, 7, kFill};
  EXPECT_EQ(texel(d, 7, 7), t2);
}

TEST_F(TexStreamTest, ARequestSetLoadsItsFirstIdleTextureAndEvictsOnlyFurtherDown) {
  uint32_t pool = make_pool(8, 2);
  add(pool, 700, 4, 2, 1);
  StreamSlot* b = add(pool, 701, 4, 2, 2);
  StreamSlot* c = add(pool, 702, 4, 2, 3);
  tex_stream_request(700, pool, false);
  pump();
  const uint16_t set[] = {700, 701, 702};
  tex_stream_request_set(pool, set, 3);
  EXPECT_EQ(b->state, TEX_SLOT_LOADING);
  EXPECT_EQ(c->state, TEX_SLOT_IDLE) << "one load at a time";
  // The priority is the frame less one less the position in the list: 701 stands at position 1, so
  // it gets the first frame minus 2. At position 0, as 702 does further down, it is the frame
  // minus 1.
  EXPECT_EQ(last_load().priority, kTexStreamFirstFrame - 2);
  tex_stream_request_set(pool, set, 3);
  EXPECT_EQ(c->state, TEX_SLOT_IDLE) << "nothing new while a load of the set runs";
  pump();
  ASSERT_EQ(b->state, TEX_SLOT_LOADED);

  // Both holders are taken: 702 at position 0 may evict 701 (not in the
  // list) but not 700 (position 1) ... the unlisted one goes first.
  for (int i = 0; i < 3; i++) tex_stream_frame();
  const uint16_t next[] = {702, 700};
  tex_stream_request_set(pool, next, 2);
  EXPECT_EQ(c->state, TEX_SLOT_LOADING);
  EXPECT_EQ(b->state, TEX_SLOT_IDLE);
  EXPECT_EQ(last_load().priority, g_tex_stream.frame - 1);
  pump();
  // ... and an entry above the chosen one is never a victim.
  for (int i = 0; i < 3; i++) tex_stream_frame();
  const uint16_t last[] = {700, 702, 701};
  // Here 701 is last and both holders belong to entries listed before it. Taking either would give
  // up a more wanted picture for a less wanted one, so no load starts.
  tex_stream_request_set(pool, last, 3);
  EXPECT_EQ(b->state, TEX_SLOT_IDLE);
}

TEST_F(TexStreamTest, PicturesThatCannotBeDecodedFailAndReturnTheirEntryToIdle) {
  uint32_t pool = make_pool(8, 2);
  const std::vector<uint8_t> junk(60, 0x42);
  std::vector<uint8_t> cut = picture(4, 2, 1);
  cut.resize(50);  // inside the header
  struct Case {
    const char* name;
    StreamSlot* entry;
  };
  std::vector<Case> cases = {
      {"not_a_picture", add_bytes(pool, 700, 4, 2, junk)},
      {"cut_short", add_bytes(pool, 701, 4, 2, cut)},
      {"another_size_than_the_entry", add(pool, 702, 4, 4, 1)},
  };
  // The picture stays 4 by 4 while the entry now says 4 by 3, so the file decodes but does not fit
  // its entry.
  cases[2].entry->desc.height = 3;
  StreamSlot* grey = add(pool, 703, 4, 2, 1);
  grey->colour = 0;
  cases.push_back({"eight_bit_texture", grey});
  StreamSlot* unmounted = add(pool, 704, 4, 2, 1);
  unmounted->source_kind = TEX_SOURCE_FILE;
  unmounted->source = "/nowhere/picture.bmp";
  // A size of 0 asks for the whole file; here the path has no mount, so the load fails before any
  // size matters.
  unmounted->source_size = 0;
  cases.push_back({"path_without_a_mount", unmounted});
  // The cases run one after another in the same pool of two holders. A failure that kept its
  // holder would show at once in the free count, and a third one would find none left.
  for (const Case& c : cases) {
    EXPECT_FALSE(tex_stream_request(c.entry->texture_id, pool, false)) << c.name;
    pump();
    EXPECT_EQ(c.entry->state, TEX_SLOT_IDLE) << c.name;
    // The failed mark is what tells a broken picture from a load that was cancelled or refused,
    // which also ends in the idle state.
    EXPECT_EQ(c.entry->failed, 1) << c.name;
    EXPECT_EQ(c.entry->holder, nullptr) << c.name;
    EXPECT_EQ(free_holders(pool), 2u) << c.name;
    EXPECT_EQ(tex_get(c.entry->texture_id), nullptr) << c.name;
  }
  EXPECT_EQ(gpu_rec_live(dev(), GPU_REC_TEXTURE), 0u);
}

TEST_F(TexStreamTest, TheWorkersQueueIsBoundedAndAFullQueueRefusesALoadWithoutFailingIt) {
  // Two pools are needed: the first supplies exactly 16 loads, and the second has holders of its
  // own, so the 17th request reaches the worker instead of stopping for want of a holder.
  uint32_t first = make_pool(16, 16);
  uint32_t second = make_pool(4, 4);
  for (uint32_t i = 0; i < 16; i++) add(first, 700 + i, 2, 2, uint8_t(i));
  StreamSlot* late = add(second, 800, 2, 2, 99);
  for (uint32_t i = 0; i < 16; i++) tex_stream_request(700 + i, first, false);
  tex_stream_request(800, second, false);
  EXPECT_EQ(tex_stream_worker_pass(), 1);  // 16 queued, one refused, one decoded
  tex_stream_poll_replies();
  EXPECT_EQ(late->state, TEX_SLOT_IDLE);
  EXPECT_EQ(late->failed, 0) << "refused for now, not failed";
  EXPECT_EQ(free_holders(second), 4u);
  pump();
  for (uint32_t i = 0; i < 16; i++) EXPECT_TRUE(tex_stream_request(700 + i, first, false)) << i;
  // The refusal put the entry back to idle, so nothing is retried on its own. This request starts
  // the load afresh, and the one after pump finds it loaded.
  tex_stream_request(800, second, false);
  pump();
  EXPECT_TRUE(tex_stream_request(800, second, false));
}

TEST_F(TexStreamTest, FileSourcesAreReadThroughTheirMountWholeOrByRange) {
  LocalFsFixture files(false, true);  // mounted as "/host"
  const std::vector<uint8_t> one = picture(3, 2, 0x11), two = picture(2, 2, 0x22);
  // The 100 bytes in front put the second picture at a nonzero offset, so a read that ignored
  // file_offset would not begin at its header.
  std::vector<uint8_t> packed = pattern_bytes(100, 5);
  packed.insert(packed.end(), two.begin(), two.end());
  files.dir.write("one.bmp", one);
  files.dir.write("packed.bin", packed);
  uint32_t pool = make_pool(4, 2);
  // The picture made here has seed 0 and is then replaced as the source. A blue byte of 0x11 in
  // the result can therefore only have come from the file.
  StreamSlot* whole = add(pool, 700, 3, 2, 0);
  whole->source_kind = TEX_SOURCE_FILE;
  whole->source = "/host/one.bmp";
  whole->source_size = 0;
  StreamSlot* range = add(pool, 701, 2, 2, 0);
  range->source_kind = TEX_SOURCE_FILE;
  range->source = "/host/packed.bin";
  range->file_offset = 100;
  range->source_size = uint32_t(two.size());
  tex_stream_request(700, pool, false);
  tex_stream_request(701, pool, false);
  pump();
  ASSERT_EQ(whole->state, TEX_SLOT_LOADED);
  ASSERT_EQ(range->state, TEX_SLOT_LOADED);
  const std::vector<uint8_t> a = {0x11, 2, 1, kFill}, b = {0x22, 1, 1, kFill};
  EXPECT_EQ(texel(whole, 2, 1), a);
  EXPECT_EQ(texel(range, 1, 1), b);
}

TEST_F(TexStreamTest, SuspendingAPoolUnbindsItsTexturesAndCancelsItsQueuedLoads) {
  uint32_t pool = make_pool(4, 2);
  StreamSlot* a = add(pool, 700, 4, 2, 1);
  StreamSlot* b = add(pool, 701, 4, 2, 2);
  tex_stream_request(700, pool, false);
  pump();
  ASSERT_TRUE(tex_stream_request(700, pool, false));
  // This load is queued but no pass has run, so at the suspend one entry is loaded and bound and
  // the other still waits in the ring.
  tex_stream_request(701, pool, false);
  tex_stream_suspend_pool(pool, true);
  EXPECT_EQ(g_tex_stream.headers[pool].state, TEX_POOL_SUSPENDED);
  // Unbinding takes effect within the call, while the cancelled load returns to idle only once its
  // reply is polled. The loaded entry keeps its texture, merely unbound.
  EXPECT_EQ(tex_get(700), nullptr);
  pump();
  EXPECT_EQ(b->state, TEX_SLOT_IDLE);
  EXPECT_EQ(b->failed, 0);
  EXPECT_EQ(a->state, TEX_SLOT_LOADED);
  tex_stream_suspend_pool(pool, false);
  EXPECT_EQ(g_tex_stream.headers[pool].state, TEX_POOL_ACTIVE);
}

// ---- With the worker thread ---------------------------------------------------------

TEST_F(TexStreamTest, AStreamOfMorePicturesThanThePoolHoldsEvictsTheLeastRecentlyUsed) {
  uint32_t pool = make_pool(8, 3, true);
  ASSERT_EQ(g_tex_stream.state, TEX_STREAM_RUNNING);
  std::vector<StreamSlot*> e;
  for (uint32_t i = 0; i < 6; i++) e.push_back(add(pool, 700 + i, 4, 3, uint8_t(0x10 * (i + 1))));
  // Loads the six pictures one at a time into three holders. After i = 4, for example, k + 3 > 4
  // holds for 2, 3 and 4, so these must be loaded and pictures 0 and 1 idle.
  for (uint32_t i = 0; i < 6; i++) {
    const uint16_t id = uint16_t(700 + i);
    ASSERT_TRUE(tex_stream_request_wait(1, pool, &id)) << i;
    const std::vector<uint8_t> t = {uint8_t(0x10 * (i + 1)), 3, 2, kFill};
    EXPECT_EQ(texel(e[i], 3, 2), t) << i;
    // Without these frames the pictures just asked for would still have a wait above 0 and could
    // not make room for the next one.
    for (int f = 0; f < 3; f++) tex_stream_frame();
    // The three most recent pictures are resident, the older ones evicted.
    for (uint32_t k = 0; k <= i; k++)
      EXPECT_EQ(e[k]->state, k + 3 > i ? TEX_SLOT_LOADED : TEX_SLOT_IDLE) << "after " << i << ": " << k;
  }
  // Asking for an evicted picture again evicts the least recent of the three.
  const uint16_t again = 701;
  // The residents are 703, 704 and 705, so bringing 701 back costs 703 its place.
  ASSERT_TRUE(tex_stream_request_wait(1, pool, &again));
  EXPECT_EQ(e[3]->state, TEX_SLOT_IDLE);
  EXPECT_EQ(e[4]->state, TEX_SLOT_LOADED);
  EXPECT_EQ(e[5]->state, TEX_SLOT_LOADED);
}

TEST_F(TexStreamTest, WaitsEndWhenAPictureFailsOrCanNeverBeGivenAHolder) {
  uint32_t pool = make_pool(8, 2, true);
  const std::vector<uint8_t> junk(80, 0x17);
  StreamSlot* good = add(pool, 700, 4, 2, 1);
  StreamSlot* broken = add_bytes(pool, 701, 4, 2, junk);
  const uint16_t ids[] = {700, 701};
  // One failed picture makes the whole wait return false, but the others it asked for are still
  // loaded.
  EXPECT_FALSE(tex_stream_request_wait(2, pool, ids));
  EXPECT_EQ(good->state, TEX_SLOT_LOADED);
  EXPECT_EQ(broken->state, TEX_SLOT_IDLE);
  EXPECT_EQ(broken->failed, 1);
  // A later wait tries the picture once more, and fails again.
  EXPECT_FALSE(tex_stream_request_wait(1, pool, &ids[1]));
  // Three pictures for two holders: the third can never load in this wait.
  add(pool, 702, 4, 2, 2);
  add(pool, 703, 4, 2, 3);
  const uint16_t three[] = {700, 702, 703};
  // The first two pictures hold both holders and are wanted by this same wait, so neither may be
  // evicted for the third. The call must see this and return, or it would block forever.
  EXPECT_FALSE(tex_stream_request_wait(3, pool, three));
  const uint16_t two[] = {702, 703};
  // Lets the earlier requests run out, so that whichever holders are still taken can be given to
  // these two.
  for (int f = 0; f < 3; f++) tex_stream_frame();
  EXPECT_TRUE(tex_stream_request_wait(2, pool, two));
}

TEST_F(TexStreamTest, ClosingTheLastPoolStopsTheWorkerAndOpeningAgainRestartsIt) {
  uint32_t pool = make_pool(4, 2, true);
  add(pool, 700, 4, 2, 1);
  const uint16_t id = 700;
  ASSERT_TRUE(tex_stream_request_wait(1, pool, &id));
  for (int f = 0; f < 5; f++) tex_stream_frame();
  EXPECT_EQ(g_tex_stream.frame, kTexStreamFirstFrame + 5);
  // Closing the only open pool ends the thread before the call returns, so the state, the running
  // flag and the texture count can be read straight away.
  tex_stream_close_pool(pool);
  EXPECT_EQ(g_tex_stream.state, TEX_STREAM_OFF);
  EXPECT_EQ(g_tex_stream.open_pools, 0);
  EXPECT_EQ(g_tex_stream.thread.running.load(), 0);
  EXPECT_EQ(g_tex_stream.id_map[700].pool, kTexStreamNoPool);
  EXPECT_EQ(gpu_rec_live(dev(), GPU_REC_TEXTURE), 0u);

  std::vector<uint8_t> again(kTexStreamStartBytes);
  tex_stream_start(again.data());
  uint32_t reopened = make_pool(4, 2, true);
  EXPECT_EQ(g_tex_stream.state, TEX_STREAM_RUNNING);
  // The counter starts over instead of going on from the five frames counted before the close.
  EXPECT_EQ(g_tex_stream.frame, kTexStreamFirstFrame);
  add(reopened, 700, 4, 2, 7);
  ASSERT_TRUE(tex_stream_request_wait(1, reopened, &id));
  tex_stream_close_pool(reopened);
  EXPECT_EQ(g_tex_stream.state, TEX_STREAM_OFF);
}

TEST_F(TexStreamTest, ADeviceEventDropsQueuedLoadsAndReturnsEveryEntryToIdle) {
  uint32_t pool = make_pool(8, 4, true);
  std::vector<StreamSlot*> e;
  for (uint32_t i = 0; i < 4; i++) e.push_back(add(pool, 700 + i, 64, 64, uint8_t(i)));
  const uint16_t first = 700;
  ASSERT_TRUE(tex_stream_request_wait(1, pool, &first));
  // The worker runs alongside, so at the event these three may be queued, in decoding or finished
  // with an unread reply. The checks below must hold in each case.
  for (uint32_t i = 1; i < 4; i++) tex_stream_request(700 + i, pool, false);
  tex_stream_request(700, pool, false);
  tex_stream_on_device_event(GFX_DEVICE_GOING, nullptr);
  for (StreamSlot* s : e) {
    EXPECT_EQ(s->state, TEX_SLOT_IDLE);
    EXPECT_EQ(s->holder, nullptr);
  }
  EXPECT_EQ(free_holders(pool), 4u);
  EXPECT_EQ(tex_get(700), nullptr) << "no id keeps a released texture";
  EXPECT_EQ(gpu_rec_live(dev(), GPU_REC_TEXTURE), 0u);
  // Replies of dropped loads that arrive late change nothing; new requests load again.
  tex_stream_poll_replies();
  const uint16_t ids[] = {700, 701, 702, 703};
  // All four load together, since the pool has four holders and the event gave every one of them
  // back.
  EXPECT_TRUE(tex_stream_request_wait(4, pool, ids));
}

}  // namespace
