// A 64 MiB file read through the file I/O worker and with plain positioned
// reads on the same machine, and the ratio of their times. The file is in
// the page cache after the first pass, so both measure the path to memory,
// not the disk.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_times.h"
#include "core/threads/static_init.h"
#include "data/archive/local_file_system.h"
#include "platform/os/os_file.h"
#include "support/local_fs_fixture.h"

namespace {

constexpr uint32_t kFileSize = 64u << 20;

// Runs the static initialisers before the file system below takes arena memory.
struct StaticInit {
  StaticInit() { core_run_static_initialisers(); }
};

struct BenchFile {
  StaticInit init;
  LocalFsFixture local;  // a started file system on a temporary folder
  std::string path;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kFileSize);
  LocalFileSystem* fs = local.fs;
  IoClient* client = local.client;

  BenchFile() {
    path = local.dir.file("big.bin");
    for (uint32_t i = 0; i < kFileSize; ++i) buffer[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    local.dir.write("big.bin", buffer);
  }
};

BenchFile& bench_file() {
  static BenchFile f;
  return f;
}

// Polls the counter the way a frame loop would, without the 1 ms steps of
// the blocking wait, so that the worker's own time is what is measured.
void spin_until(const FileRequest* request, int32_t sequence) {
  while (static_cast<int32_t>(fs_request_completed(request)) < sequence) std::this_thread::yield();
}

// Reads of `piece` bytes with up to `in_flight` outstanding on one request.
void BM_WorkerRead(benchmark::State& state) {
  BenchFile& f = bench_file();
  const uint32_t piece = static_cast<uint32_t>(state.range(0));
  const int32_t in_flight = static_cast<int32_t>(state.range(1));
  for (auto _ : state) {
    FileRequest* r = f.fs->ops->request_open(f.fs, f.client, "/big.bin", kFsOpenRead, -1);
    for (uint32_t offset = 0; offset < kFileSize; offset += piece) {
      spin_until(r, r->issued - in_flight + 1);
      fs_request_read(r, offset, f.buffer.data() + offset, piece, nullptr);
    }
    const int32_t commit = fs_request_commit(r);
    spin_until(r, commit);
    if (fs_request_release(r) != kFsWorkerCommitted) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(f.buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_WorkerRead)->Args({1 << 20, 8})->Args({32 << 10, 2})->Args({64 << 20, 1})->UseRealTime();

// An open, a 4 KiB read and a commit, each waited for with the blocking
// wait: the latency a loader sees for a small file. Reports the mean and
// the share of calls that took a millisecond or more.
void BM_SmallReadBlockingWait(benchmark::State& state) {
  BenchFile& f = bench_file();
  int64_t slow = 0, calls = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    FileRequest* r = f.fs->ops->request_open(f.fs, f.client, "/big.bin", kFsOpenRead, -1);
    fs_request_wait(r, r->issued);
    const int32_t read = fs_request_read(r, 0, f.buffer.data(), 4096, nullptr);
    fs_request_wait(r, read);
    const int32_t commit = fs_request_commit(r);
    fs_request_wait(r, commit);
    if (fs_request_release(r) != kFsWorkerCommitted) state.SkipWithError("read failed");
    calls++;
    if (std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(1)) slow++;
  }
  state.counters["slow_share"] = calls ? double(slow) / double(calls) : 0.0;
}
BENCHMARK(BM_SmallReadBlockingWait)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlainRead(benchmark::State& state) {
  BenchFile& f = bench_file();
  const uint32_t piece = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    OsFile file = os_file_open(f.path.c_str(), OS_FILE_READ);
    for (uint32_t offset = 0; offset < kFileSize; offset += piece) {
      size_t done = 0;
      os_file_read_at(file, offset, f.buffer.data() + offset, piece, &done);
    }
    os_file_close(file);
    benchmark::DoNotOptimize(f.buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_PlainRead)->Arg(1 << 20)->Arg(32 << 10)->UseRealTime();

}  // namespace

// Reports the worker's time relative to plain reads after the usual table.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  if (const double r = times.ratio("BM_WorkerRead/1048576/8/real_time", "BM_PlainRead/1048576/real_time"))
    std::printf("64 MiB in 1 MiB reads, worker vs plain: %.2fx the time\n", r);
  if (const double r = times.ratio("BM_WorkerRead/32768/2/real_time", "BM_PlainRead/32768/real_time"))
    std::printf("64 MiB in 32 KiB reads (two in flight), worker vs plain: %.2fx the time\n", r);
  if (const double t = times.of("BM_SmallReadBlockingWait/real_time"))
    std::printf("open + 4 KiB read + commit through fs_request_wait: %.1f us mean\n", t);
  benchmark::Shutdown();
  return 0;
}
