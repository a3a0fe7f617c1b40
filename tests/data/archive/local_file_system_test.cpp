// The local file system's worker: opening, reading, writing, committing,
// cancelling and closing requests, and the failures of each.
#include "data/archive/local_file_system.h"
#include "support/file_size_limit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/finishes_in_time.h"
#include "support/local_fs_fixture.h"

namespace {

// Larger than any byte count used here, so an output that still holds it was never written by the
// worker.
constexpr uint32_t kUntouched = 0xDEADBEEFu;

TEST(LocalFileSystem, CreationSetsRootWorkerAndPools) {
  // With false the worker is created but not started, so its fields can be checked before its
  // thread changes them.
  LocalFsFixture t(false);
  char real[4096];
  ASSERT_TRUE(realpath(t.dir.path.c_str(), real));
  EXPECT_EQ(std::string(t.fs->root), t.dir.path);
  EXPECT_EQ(t.fs->root_length, static_cast<int32_t>(t.dir.path.size()));
  // The name is cut to 23 characters: "lfs" and the first 20 of the root.
  EXPECT_EQ(std::string(t.fs->worker_name), ("lfs" + t.dir.path).substr(0, 23));
  EXPECT_EQ(t.fs->worker.priority_kind, kThreadAboveNormal);
  EXPECT_EQ(t.fs->worker_thread_id.load(), -1) << "not running yet";
  // A mask of 0x1FF is 511, so ring positions wrap at 512.
  EXPECT_EQ(t.client->ring.mask, 0x1FFu);
  t.start();
  // The worker stores its id once it runs; an empty open makes sure it has.
  FileRequest* r = t.open("/nothing", kFsOpenRead);
  fs_request_wait(r, 1);
  EXPECT_NE(t.fs->worker_thread_id.load(), -1);
  fs_request_close(r, nullptr);
}

TEST(LocalFileSystem, MissingFileFailsItsOpenAndLaterCommandsStillFinish) {
  LocalFsFixture t;
  FileRequest* r = t.open("/missing.bin", kFsOpenRead);
  ASSERT_NE(r, nullptr);
  uint8_t buffer[16] = {};
  uint32_t done = kUntouched;
  // Sequence numbers count per request: the open took 1, so this read gets 2. It is accepted even
  // though the open may already have failed.
  const int32_t seq = fs_request_read(r, 0, buffer, sizeof(buffer), &done);
  EXPECT_EQ(seq, 2);
  fs_request_wait(r, 1);
  EXPECT_GE(fs_request_completed(r), 1u);
  EXPECT_EQ(fs_request_worker_state(r), kFsWorkerFailed);
  EXPECT_EQ(r->size.load(), -1);
  // The read finishes without a file: its output stays as it was.
  while (fs_request_completed(r) < 2) fs_request_wait(r, 2);
  EXPECT_EQ(done, kUntouched);
  fs_request_close(r, nullptr);
}

// A pipe where a file is expected fails its open on the worker instead of
// holding the worker (and every wait on it) for ever.
TEST(LocalFileSystem, APipeInAFilesPlaceFailsItsOpen) {
  // All in the child, whose worker thread is its own.
  EXPECT_TRUE(finishes_in_time(5000, [] {
    // The fixture is built inside the child because a worker thread started in the parent would
    // not exist there.
    LocalFsFixture t;
    if (mkfifo(t.dir.file("pipe.wad").c_str(), 0600) != 0) return false;
    FileRequest* r = t.open("/pipe.wad", kFsOpenRead);
    fs_request_wait(r, 1);
    return fs_request_worker_state(r) == kFsWorkerFailed;
  }));
}

// A worker that never answers ends the wait with a message, not a hang.
TEST(LocalFileSystem, AWaitWithoutProgressEndsWithAMessage) {
  LocalFsFixture t(false);  // the worker never runs
  t.dir.write("data.bin", std::vector<uint8_t>(16, 1));
  FileRequest* r = t.open("/data.bin", kFsOpenRead);
  // The limit is shared by later waits, so it is saved here and put back before the request is
  // used again.
  const uint32_t limit = fs_wait_limit();
  fs_set_wait_limit(20);
  // The death test runs the wait in a child process. The request in this process is still pending
  // afterwards, which is why it can be served below and its wait then returns 1.
  EXPECT_DEATH(fs_request_wait(r, 1), "the file reader has not answered in time");
  fs_set_wait_limit(limit);
  t.run_until_idle();
  EXPECT_EQ(fs_request_wait(r, 1), 1u);
  fs_request_close(r, nullptr);
  t.run_until_idle();
}

TEST(LocalFileSystem, OpenReadAndCommitSentTogetherFinishInOrder) {
  LocalFsFixture t;
  const std::vector<uint8_t> bytes = pattern_bytes(700000, 3);  // several transfer slices
  t.dir.write("data.bin", bytes);
  FileRequest* r = t.open("/data.bin", kFsOpenRead);
  ASSERT_NE(r, nullptr);
  // The two buffers split the file at byte 1000: the head takes 1000 bytes and the body 699000,
  // which takes the worker more than one slice.
  std::vector<uint8_t> head(1000), body(bytes.size() - 1000);
  uint32_t head_done = 0, body_done = 0;
  EXPECT_EQ(fs_request_read(r, 0, head.data(), 1000, &head_done), 2);
  EXPECT_EQ(fs_request_read(r, 1000, body.data(), static_cast<uint32_t>(body.size()), &body_done), 3);
  const int32_t commit = fs_request_commit(r);
  EXPECT_EQ(commit, 4);
  // The commit is the fourth command after the open and two reads, so a completed count of 4 means
  // both buffers are filled and may be compared.
  EXPECT_EQ(fs_request_wait(r, commit), 4u);
  EXPECT_EQ(fs_request_worker_state(r), kFsWorkerCommitted);
  EXPECT_EQ(r->size.load(), 700000);
  EXPECT_EQ(head_done, 1000u);
  EXPECT_EQ(body_done, body.size());
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  EXPECT_TRUE(std::equal(body.begin(), body.end(), bytes.begin() + 1000));
  EXPECT_EQ(fs_request_release(r), kFsWorkerCommitted);
}

TEST(LocalFileSystem, ReadPastTheEndOfAShortFileFails) {
  struct Case {
    const char* name;
    uint32_t offset;
    uint32_t count;
    uint32_t expected_done;
  };
  // The file has 100 bytes. Asking for 200 from offset 0 moves 100 and then fails; starting at 500
  // moves nothing. The count is stored in both cases, so a failed read still tells how much of the
  // buffer is valid.
  const Case cases[] = {
      {"across_the_end", 0, 200, 100},
      {"wholly_after_the_end", 500, 10, 0},
  };
  for (const Case& c : cases) {
    LocalFsFixture t;
    t.dir.write("short.bin", pattern_bytes(100, 4));
    FileRequest* r = t.open("/short.bin", kFsOpenRead);
    std::vector<uint8_t> buffer(c.count);
    uint32_t done = kUntouched;
    // The wait below is repeated until the completed count reaches this number, since a single
    // wait is not relied on to get there once the request has failed.
    const int32_t seq = fs_request_read(r, c.offset, buffer.data(), c.count, &done);
    while (static_cast<int32_t>(fs_request_completed(r)) < seq) fs_request_wait(r, seq);
    EXPECT_EQ(fs_request_worker_state(r), kFsWorkerFailed) << c.name;
    EXPECT_EQ(done, c.expected_done) << c.name;
    fs_request_close(r, nullptr);
  }
}

TEST(LocalFileSystem, WriteThroughTemporaryNameReplacesTheFileAtCommit) {
  LocalFsFixture t;
  const std::vector<uint8_t> old_bytes = {1, 2, 3};
  t.dir.write("SAVE01.SAV", old_bytes);
  const std::vector<uint8_t> bytes = pattern_bytes(3000, 5);
  FileRequest* r = t.open("/SAVE01.SAV", kFsOpenWrite | kFsOpenTempName, 3000);
  ASSERT_NE(r, nullptr);
  // The size given to the open is stored in the request, so it can be read here without waiting
  // for the worker.
  EXPECT_EQ(r->size.load(), 3000);
  uint32_t done = 0;
  const int32_t seq = fs_request_write(r, 0, bytes.data(), 3000, &done);
  fs_request_wait(r, seq);
  EXPECT_EQ(done, 3000u);
  // Until the commit the bytes go to the name with "._tmp" added, so a reader of the save still
  // finds the old, whole file.
  EXPECT_EQ(t.dir.read("SAVE01.SAV"), old_bytes) << "the named file is untouched until the commit";
  EXPECT_EQ(t.dir.read("SAVE01.SAV._tmp"), bytes);
  fs_request_wait(r, fs_request_commit(r));
  EXPECT_EQ(fs_request_worker_state(r), kFsWorkerCommitted);
  EXPECT_EQ(t.dir.read("SAVE01.SAV"), bytes);
  EXPECT_FALSE(t.dir.exists("SAVE01.SAV._tmp"));
  fs_request_release(r);
}

TEST(LocalFileSystem, FailedMoveAtCommitKeepsTheTemporaryFile) {
  LocalFsFixture t;
  // A folder of the target's name cannot be replaced by a file.
  ASSERT_EQ(mkdir(t.dir.file("target").c_str(), 0777), 0);
  t.dir.write("target/inner", {1});
  FileRequest* r = t.open("/target", kFsOpenWrite | kFsOpenTempName, 4);
  const uint8_t bytes[4] = {9, 8, 7, 6};
  // The done output is optional; a null pointer leaves the count unreported.
  fs_request_write(r, 0, bytes, 4, nullptr);
  fs_request_wait(r, fs_request_commit(r));
  EXPECT_EQ(fs_request_worker_state(r), kFsWorkerFailed);
  // The written bytes survive the failed move, so the data is still on disk under the temporary
  // name.
  EXPECT_EQ(t.dir.read("target._tmp"), std::vector<uint8_t>({9, 8, 7, 6}));
  fs_request_release(r);
}


TEST(LocalFileSystem, FailedWriteFailsTheRequestAndNeverReplacesTheFile) {
  LocalFsFixture t;
  const std::vector<uint8_t> old_bytes = pattern_bytes(50, 6);
  t.dir.write("SAVE01.SAV", old_bytes);
  const std::vector<uint8_t> bytes = pattern_bytes(8192, 7);
  uint32_t done = kUntouched;
  // Declared outside the block below because the request outlives the file size limit.
  FileRequest* r;
  int32_t write_seq, commit_seq;
  {
    // Writes stop at 1000 bytes while this object lives. The wait at the end of the block keeps it
    // alive until the worker has finished the write; leaving earlier could let all 8192 bytes
    // through.
    FileSizeLimit limit(1000);
    r = t.open("/SAVE01.SAV", kFsOpenWrite | kFsOpenTempName, 8192);
    write_seq = fs_request_write(r, 0, bytes.data(), 8192, &done);
    commit_seq = fs_request_commit(r);
    fs_request_wait(r, write_seq);
  }
  while (static_cast<int32_t>(fs_request_completed(r)) < commit_seq) fs_request_wait(r, commit_seq);
  // The commit was queued before the write failed. It still completes, so waits on it end, but it
  // must not move the short temporary file over the save.
  EXPECT_EQ(fs_request_worker_state(r), kFsWorkerFailed);
  EXPECT_EQ(done, 1000u) << "the bytes that did get written";
  EXPECT_EQ(t.dir.read("SAVE01.SAV"), old_bytes);
  fs_request_release(r);
}

TEST(LocalFileSystem, WriteOfNothingFinishesAtOnceWithZero) {
  LocalFsFixture t;
  FileRequest* r = t.open("/empty", kFsOpenWrite);
  uint32_t done = kUntouched;
  // A null source is accepted when the count is 0. The stored 0 differs from the starting value,
  // which shows that the write did finish and report.
  fs_request_wait(r, fs_request_write(r, 0, nullptr, 0, &done));
  EXPECT_EQ(done, 0u);
  fs_request_wait(r, fs_request_commit(r));
  EXPECT_EQ(fs_request_worker_state(r), kFsWorkerCommitted);
  EXPECT_TRUE(t.dir.exists("empty"));
  fs_request_release(r);
}

// The tests below step the worker on their own thread, one pass at a time:
// a pass serves the commands in the ring, then moves one slice of each
// transfer in flight.

TEST(LocalFileSystem, CancelledReadWaitingInTheQueueNeverTouchesItsBuffer) {
  LocalFsFixture t(false);
  // One MiB is more than one slice, so the first read is still in flight after a single pass and
  // the second has to queue.
  const std::vector<uint8_t> bytes = pattern_bytes(1 << 20, 8);
  t.dir.write("big.bin", bytes);
  FileRequest* r = t.open("/big.bin", kFsOpenRead);
  std::vector<uint8_t> first(bytes.size()), second(4096, 0xAB);
  uint32_t first_done = 0, second_done = kUntouched;
  fs_request_read(r, 0, first.data(), static_cast<uint32_t>(first.size()), &first_done);
  const int32_t queued = fs_request_read(r, 0, second.data(), 4096, &second_done);
  t.pass();
  EXPECT_EQ(r->queue_head != nullptr, true) << "the second read waits behind the first";
  // Cancelling by sequence number reaches just the queued read; the one in flight runs to its end.
  fs_request_cancel(r, queued);
  t.run_until_idle();
  // Open, first read and cancelled read make 3. A cancelled command still counts as completed,
  // otherwise a wait on it or on later commands would never end.
  EXPECT_EQ(fs_request_completed(r), 3u);
  EXPECT_EQ(fs_request_worker_state(r), kFsWorkerBusy) << "a cancel is not an error";
  EXPECT_EQ(first_done, first.size());
  EXPECT_EQ(first, bytes);
  // A read cancelled before it starts leaves its count alone, unlike one cancelled in flight,
  // which reports the bytes it moved.
  EXPECT_EQ(second_done, kUntouched);
  EXPECT_EQ(second, std::vector<uint8_t>(4096, 0xAB));
  fs_request_close(r, nullptr);
  t.run_until_idle();
}

TEST(LocalFileSystem, CancelledReadInFlightFinishesWithWhatItMoved) {
  LocalFsFixture t(false);
  const std::vector<uint8_t> bytes = pattern_bytes(1 << 20, 9);
  t.dir.write("big.bin", bytes);
  FileRequest* r = t.open("/big.bin", kFsOpenRead);
  std::vector<uint8_t> buffer(bytes.size());
  uint32_t done = kUntouched;
  const int32_t seq = fs_request_read(r, 0, buffer.data(), static_cast<uint32_t>(buffer.size()), &done);
  t.pass();  // opens, starts the read and moves its first slice
  // The open is complete but the read is not, so the cancel below meets a transfer that has moved
  // exactly one slice.
  EXPECT_EQ(fs_request_completed(r), 1u);
  fs_request_cancel(r, seq);
  uint32_t after_done = 0;
  // Sent after the cancel on the same request, to show that the file stays open and that commands
  // behind a cancelled one are still served.
  const int32_t after = fs_request_read(r, 0, buffer.data(), 16, &after_done);
  t.run_until_idle();
  EXPECT_EQ(fs_request_completed(r), static_cast<uint32_t>(after));
  EXPECT_EQ(fs_request_worker_state(r), kFsWorkerBusy);
  EXPECT_EQ(done, kFsTransferSlice);
  // The comparison starts at 16 because the later read wrote the first 16 bytes of this same
  // buffer; the rest of the slice can come from the cancelled read alone.
  EXPECT_TRUE(std::equal(buffer.begin() + 16, buffer.begin() + kFsTransferSlice, bytes.begin() + 16));
  EXPECT_EQ(after_done, 16u) << "the file stays usable";
  fs_request_close(r, nullptr);
  t.run_until_idle();
}

TEST(LocalFileSystem, CloseDuringAReadCancelsItAndMarksTheRequestClosed) {
  LocalFsFixture t(false);
  t.dir.write("big.bin", pattern_bytes(1 << 20, 10));
  FileRequest* r = t.open("/big.bin", kFsOpenRead);
  std::vector<uint8_t> buffer(1 << 20);
  uint32_t done = kUntouched;
  fs_request_read(r, 0, buffer.data(), static_cast<uint32_t>(buffer.size()), &done);
  t.pass();
  // Starts at 7, a value the close never stores, so both steps can be seen: 0 when the close is
  // sent and 1 once the worker has carried it out.
  std::atomic<int8_t> closed{7};
  const int32_t close_seq = fs_request_close(r, &closed);
  // The open was 1 and the read 2. The close takes the next number and cancels the read by itself,
  // so no separate cancel is needed.
  EXPECT_EQ(close_seq, 3);
  EXPECT_EQ(closed.load(), 0) << "cleared by the close";
  EXPECT_EQ(fs_request_close(r, nullptr), 0) << "a second close does nothing";
  t.run_until_idle();
  EXPECT_EQ(fs_request_completed(r), 3u);
  EXPECT_EQ(fs_request_worker_state(r), kFsWorkerClosed);
  EXPECT_EQ(closed.load(), 1);
  EXPECT_EQ(done, kFsTransferSlice);
  // The worker's count of unfinished work must return to 0, or the cancelled read would still be
  // held as pending.
  EXPECT_EQ(t.fs->outstanding, 0);
}

TEST(LocalFileSystem, FullDeferredPoolLeavesCommandsInTheRing) {
  LocalFsFixture t(false);
  t.dir.write("data.bin", pattern_bytes(1 << 20, 12));
  // Each request's first read is in flight; the next ones wait in the pool.
  constexpr int kRequests = 5;
  // Five requests with eight reads each make 40: one per request in flight and seven waiting, 35
  // in total, against a pool of 32.
  constexpr int kReads = 8;
  FileRequest* rs[kRequests];
  // The reads share one buffer because this test checks counts and not contents. They are 1 MiB
  // long so that the earliest is still in flight after the last of the passes below; a finished
  // one would let a waiting read start and give its place back.
  std::vector<uint8_t> buffer(1 << 20);
  for (FileRequest*& r : rs) {
    r = t.open("/data.bin", kFsOpenRead);
    t.pass();
  }
  int32_t last[kRequests];
  for (int k = 0; k < kRequests; ++k) {
    for (int i = 0; i < kReads; ++i) last[k] = fs_request_read(rs[k], 0, buffer.data(), 1 << 20, nullptr);
    t.pass();
  }
  // 5 in flight and 35 waiting: 32 are placed, 3 stay in the ring.
  EXPECT_EQ(t.fs->deferred_free, nullptr);
  // A command that finds no free place must stay in the ring, not be dropped; it is taken up once
  // earlier reads finish.
  EXPECT_GT(fs_ring_used(&t.client->ring), 0u);
  t.run_until_idle();
  for (int k = 0; k < kRequests; ++k) {
    // The open is 1 and the reads are 2 to 9, so each request has to reach 9, including those
    // whose last reads were left in the ring.
    EXPECT_EQ(fs_request_completed(rs[k]), static_cast<uint32_t>(last[k])) << k;
    fs_request_close(rs[k], nullptr);
  }
  t.run_until_idle();
  EXPECT_EQ(fs_ring_used(&t.client->ring), 0u);
}

TEST(LocalFileSystem, SixteenRequestsPerClientAndClosedOnesComeBack) {
  LocalFsFixture t;
  t.dir.write("f", {1});
  std::vector<FileRequest*> open;
  for (int i = 0; i < kFsRequestsPerClient; ++i) {
    FileRequest* r = t.open("/f", kFsOpenRead);
    ASSERT_NE(r, nullptr) << i;
    open.push_back(r);
  }
  // With the client's requests used up, the open returns null at once instead of waiting for one
  // to be closed.
  EXPECT_EQ(t.open("/f", kFsOpenRead), nullptr) << "the 17th";
  // A closed request returns at a later open, once the worker has caught up.
  const int32_t seq = fs_request_close(open[5], nullptr);
  fs_request_wait(open[5], seq);
  while (static_cast<int32_t>(fs_request_completed(open[5])) < seq) fs_request_wait(open[5], seq);
  // The same pointer comes back, which shows that the closed request was reused. The list's sixth
  // entry is therefore open again and the loop below closes sixteen live requests.
  EXPECT_EQ(t.open("/f", kFsOpenRead), open[5]);
  for (FileRequest* r : open) fs_request_close(r, nullptr);
}

TEST(LocalFileSystem, PathsThatDoNotFitFailInsteadOfBeingCut) {
  LocalFsFixture t;
  // The command's length byte holds at most 255.
  EXPECT_EQ(t.open("/" + std::string(255, 'a'), kFsOpenRead), nullptr);
  // Fits the command but not with the root in front: the open fails, and the
  // file that a cut name would reach is not opened.
  const size_t room = kFsPathCapacity - 1 - t.dir.path.size();
  const std::string name = std::string(room, 'b');  // "/" + name is one too long
  const std::string cut = name.substr(0, room - 1);
  // This file sits where a path cut by one character would lead. If the worker cut instead of
  // failing, the open would succeed with size 3, not -1.
  t.dir.write(cut, {1, 2, 3});
  FileRequest* r = t.open("/" + name, kFsOpenRead);
  ASSERT_NE(r, nullptr);
  fs_request_wait(r, 1);
  EXPECT_EQ(fs_request_worker_state(r), kFsWorkerFailed);
  EXPECT_EQ(r->size.load(), -1);
  fs_request_close(r, nullptr);
  // The same name one shorter opens.
  r = t.open("/" + cut, kFsOpenRead);
  fs_request_wait(r, 1);
  EXPECT_EQ(fs_request_worker_state(r), kFsWorkerBusy);
  EXPECT_EQ(r->size.load(), 3);
  fs_request_close(r, nullptr);
}

// Many small reads on a few requests at once: deferred commands run out and
// the ring fills, yet every read lands whole and in place.
TEST(LocalFileSystem, ManyReadsOnSeveralRequestsAllLand) {
  LocalFsFixture t;
  const std::vector<uint8_t> bytes = pattern_bytes(1 << 20, 11);
  t.dir.write("data.bin", bytes);
  constexpr int kRequests = 4;
  constexpr uint32_t kPiece = 4096;
  // 1 MiB in pieces of 4096 is 256 per request and 1024 for the four, far more than the 32
  // deferred places.
  const int pieces = static_cast<int>(bytes.size() / kPiece);
  // Each request has its own 1 MiB area, so a read that lands in the wrong place shows up as a
  // difference. Piece 2 of request 1 goes to 1048576 + 8192 = 1056768.
  std::vector<uint8_t> out(bytes.size() * kRequests);
  std::vector<uint32_t> done(static_cast<size_t>(pieces * kRequests), kUntouched);
  FileRequest* rs[kRequests];
  for (FileRequest*& r : rs) r = t.open("/data.bin", kFsOpenRead);
  // The requests take turns piece by piece, so their commands are mixed in the shared ring and
  // compete for the same pool.
  for (int p = 0; p < pieces; ++p) {
    for (int k = 0; k < kRequests; ++k) {
      fs_request_read(rs[k], p * kPiece, out.data() + k * bytes.size() + p * kPiece, kPiece,
                      &done[static_cast<size_t>(k * pieces + p)]);
    }
  }
  for (FileRequest* r : rs) {
    // The commit is numbered after the request's 256 reads, so waiting for it covers them too.
    // Nothing in the output may be compared before this.
    fs_request_wait(r, fs_request_commit(r));
    EXPECT_EQ(fs_request_worker_state(r), kFsWorkerCommitted);
    fs_request_release(r);
  }
  for (int k = 0; k < kRequests; ++k) {
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin() + k * static_cast<long>(bytes.size()))) << k;
  }
  // Each read must report exactly 4096 bytes; one short or unreported count makes the total less
  // than 1024.
  EXPECT_EQ(std::count(done.begin(), done.end(), kPiece), static_cast<long>(done.size()));
}

}  // namespace
