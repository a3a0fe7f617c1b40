// The "CrnDec" worker: its thread through both rings (start, segments,
// replies, stop), and its loop run pass by pass for the order of jobs, input
// in many segments, and failed files.
#include "render/textures/crn_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/os/os_thread.h"
#include "support/crn_builder.h"

namespace {

// The decoder's block, from a 128-byte boundary; the worker is stopped at
// the end of each test.
struct CrnWorkerBlock {
  uint8_t* block = nullptr;
  explicit CrnWorkerBlock(bool thread) {
    const size_t size = (tex_crn_memory_size() + 127) & ~size_t(127);
    block = static_cast<uint8_t*>(std::aligned_alloc(128, size));
    tex_crn_init(block, thread);
  }
  ~CrnWorkerBlock() {
    tex_crn_stop_worker();
    std::free(block);
  }
};

// Feeds a job its file in segments of `segment` bytes as places free up.
struct Feeder {
  CrnJob* job;
  const std::vector<uint8_t>* file;
  uint32_t segment;
  uint32_t sent = 0;
  void feed() {
    while (sent < file->size() && tex_crn_free_places(job) > 0) {
      const uint32_t n = std::min<uint32_t>(segment, uint32_t(file->size()) - sent);
      ASSERT_GE(tex_crn_submit_segment(job, file->data() + sent, n), 0);
      sent += n;
    }
  }
};

CrnJob* create_job(const CrnFixture& fixture, std::vector<uint8_t>* out) {
  out->assign(crn_output_bytes(fixture.desc), 0);
  return tex_crn_create_job(fixture.desc, fixture.first_level_offset, uint32_t(fixture.file.size()), out->data(),
                            uint32_t(out->size()), kCrnCreatorLoader);
}

// Runs passes, polling and feeding, until every job is done; false when
// they are not done after `passes` passes.
bool run_passes(std::vector<Feeder*> feeders, uint32_t passes, std::vector<CrnJob*>* done_order = nullptr) {
  for (uint32_t i = 0; i < passes; ++i) {
    for (Feeder* f : feeders) f->feed();
    bool did = false;
    EXPECT_TRUE(tex_crn_worker_pass(&did));
    tex_crn_poll();
    bool all = true;
    for (Feeder* f : feeders) {
      const bool done = f->job->flags & kCrnJobDone;
      if (done && done_order && std::find(done_order->begin(), done_order->end(), f->job) == done_order->end())
        done_order->push_back(f->job);
      all = all && done;
    }
    if (all) return true;
  }
  return false;
}

TEST(CrnWorker, ThreadDecodesThroughItsRings) {
  // Larger than the input window, fed in 4 KiB segments.
  const CrnFixture f = crn_make_fixture(kCrnFormatDxt1, 1024, 512, crn_max_levels(1024, 512), 1, 5, 3000);
  ASSERT_GT(f.file.size(), kCrnWindowBytes);
  CrnWorkerBlock worker(true);
  for (uint32_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> out;
    CrnJob* job = create_job(f, &out);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->flags, 0);
    Feeder feeder{job, &f.file, 4096};
    // Bounded wait: at most 30 s of 1 ms naps.
    for (uint32_t i = 0; i < 30000 && !(job->flags & kCrnJobDone); ++i) {
      feeder.feed();
      if (!tex_crn_poll()) os_sleep_ms(1);
    }
    ASSERT_TRUE(job->flags & kCrnJobDone);
    EXPECT_FALSE(job->flags & kCrnJobFailed);
    EXPECT_TRUE(out == f.blocks);
    EXPECT_EQ(job->segments_consumed, job->segments_submitted);
    EXPECT_EQ(job->bytes_consumed, f.file.size());
    tex_crn_free_job(job);
  }
}

TEST(CrnWorker, LayoutFitsTheLoadersReservation) {
  EXPECT_LE(tex_crn_memory_size(), kCrnDecoderReserveBytes);
  EXPECT_GE(tex_crn_memory_size(), 3 * (kCrnWindowBytes + kCrnWorkBytes) + 2 * kCrnRingBytes);
}

TEST(CrnWorker, ManySmallSegmentsDecodeAsOneWhole) {
  const CrnFixture f = crn_make_fixture(kCrnFormatDxt5, 64, 48, crn_max_levels(64, 48), 1, 9, 40);
  CrnWorkerBlock worker(false);
  std::vector<uint8_t> small_out, whole_out;
  CrnJob* small = create_job(f, &small_out);
  Feeder small_feed{small, &f.file, 97};
  ASSERT_TRUE(run_passes({&small_feed}, 100000));
  EXPECT_FALSE(small->flags & kCrnJobFailed);
  EXPECT_EQ(small->bytes_consumed, f.file.size());
  tex_crn_free_job(small);

  CrnJob* whole = create_job(f, &whole_out);
  Feeder whole_feed{whole, &f.file, uint32_t(f.file.size())};
  ASSERT_TRUE(run_passes({&whole_feed}, 100000));
  EXPECT_TRUE(small_out == whole_out);
  EXPECT_TRUE(whole_out == f.blocks);
  tex_crn_free_job(whole);
}

TEST(CrnWorker, OldestJobFinishesFirst) {
  const CrnFixture a = crn_make_fixture(kCrnFormatDxt1, 64, 64, 7, 1, 1, 30);
  const CrnFixture b = crn_make_fixture(kCrnFormatDxt5a, 8, 8, 1, 1, 2, 3);
  const CrnFixture c = crn_make_fixture(kCrnFormatDxnXy, 16, 16, 2, 6, 3, 10);
  CrnWorkerBlock worker(false);
  std::vector<uint8_t> out_a, out_b, out_c;
  CrnJob* ja = create_job(a, &out_a);
  CrnJob* jb = create_job(b, &out_b);
  CrnJob* jc = create_job(c, &out_c);
  ASSERT_TRUE(ja && jb && jc);
  EXPECT_EQ(tex_crn_create_job(a.desc, a.first_level_offset, uint32_t(a.file.size()), out_a.data(),
                               uint32_t(out_a.size()), kCrnCreatorLoader),
            nullptr)
      << "three jobs at most";
  // All input is there before the first pass, the youngest job's first.
  Feeder fc{jc, &c.file, uint32_t(c.file.size())}, fb{jb, &b.file, uint32_t(b.file.size())},
      fa{ja, &a.file, uint32_t(a.file.size())};
  fc.feed();
  fb.feed();
  fa.feed();
  std::vector<CrnJob*> order;
  ASSERT_TRUE(run_passes({&fa, &fb, &fc}, 100000, &order));
  EXPECT_EQ(order, (std::vector<CrnJob*>{ja, jb, jc}));
  EXPECT_TRUE(out_a == a.blocks);
  EXPECT_TRUE(out_b == b.blocks);
  EXPECT_TRUE(out_c == c.blocks) << "a cube map's faces land one mip chain after another";
  for (CrnJob* j : {ja, jb, jc}) tex_crn_free_job(j);
}

TEST(CrnWorker, BadFilesEndFailedAndReleaseTheirInput) {
  const CrnFixture f = crn_make_fixture(kCrnFormatDxt5, 32, 32, 3, 1, 4, 20);
  CrnWorkerBlock worker(false);

  // A description no decode can satisfy fails at once, before any input.
  std::vector<uint8_t> out;
  TextureDesc bad = f.desc;
  bad.format_index = kTexFormatUnsupported;
  CrnJob* refused = tex_crn_create_job(bad, f.first_level_offset, uint32_t(f.file.size()), nullptr, 0,
                                       kCrnCreatorLoader);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->flags, kCrnJobDone | kCrnJobFailed);
  tex_crn_free_job(refused);

  // A corrupted palette record fails in the first step; the segments fed
  // before and after the failure are all released.
  std::vector<uint8_t> file = f.file;
  file[kCrnOffColourSelectors] = 0xFF;  // palette offset past the header region
  CrnJob* job = create_job(f, &out);
  Feeder feeder{job, &file, 50};
  ASSERT_TRUE(run_passes({&feeder}, 1000));
  EXPECT_EQ(job->flags, kCrnJobDone | kCrnJobFailed);
  EXPECT_EQ(job->segments_consumed, job->segments_submitted);
  const uint16_t before = job->segments_submitted;
  ASSERT_GE(tex_crn_submit_segment(job, file.data(), 10), 0);
  bool did = false;
  EXPECT_TRUE(tex_crn_worker_pass(&did));
  tex_crn_poll();
  EXPECT_EQ(job->segments_consumed, before + 1) << "late input of a failed job is released";
  tex_crn_free_job(job);

  // The place is usable again, and replies about the old job are ignored.
  CrnJob* good = create_job(f, &out);
  Feeder good_feed{good, &f.file, 1000};
  ASSERT_TRUE(run_passes({&good_feed}, 10000));
  EXPECT_EQ(good->flags, kCrnJobDone);
  EXPECT_TRUE(out == f.blocks);
  tex_crn_free_job(good);
}

TEST(CrnWorker, AtMostFourSegmentsOutstanding) {
  const CrnFixture f = crn_make_fixture(kCrnFormatDxt1, 16, 16, 1, 1, 8, 4);
  CrnWorkerBlock worker(false);
  std::vector<uint8_t> out;
  CrnJob* job = create_job(f, &out);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(tex_crn_submit_segment(job, f.file.data(), 0), i);
  EXPECT_EQ(tex_crn_free_places(job), 0u);
  EXPECT_EQ(tex_crn_submit_segment(job, f.file.data(), 0), -1);
  EXPECT_EQ(job->segments_submitted, 4);
  bool did = false;
  EXPECT_TRUE(tex_crn_worker_pass(&did));
  EXPECT_TRUE(did);
  EXPECT_TRUE(tex_crn_poll());
  EXPECT_EQ(tex_crn_free_places(job), 4u) << "empty segments are consumed at once";
  Feeder feeder{job, &f.file, 64};
  ASSERT_TRUE(run_passes({&feeder}, 1000));
  EXPECT_TRUE(out == f.blocks);
  tex_crn_free_job(job);
}

}  // namespace
