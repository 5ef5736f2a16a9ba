// Uploading a large file (1 GiB; ORVAN_S3_BENCH_MB sets the size) to the signature-checking
// S3 test server on loopback — the store's put, which hashes the file and sends it in
// signed 16 MiB parts, beside curl's own Signature Version 4 sending it in one unsigned-
// payload PUT to the same server — and hashing the same file with the store's SHA-256
// beside sha256sum (and, to show what the parts cost the server, the store's put in one
// signed PUT). Each runs in a child process so its peak memory is its own. Run by
// hand, never by ctest; the file and the server's copies live in /dev/shm and are removed
// at the end.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "child_run.hpp"
#include "s3_store.hpp"
#include "test_servers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvan;

std::uint64_t wanted_bytes() {
  const char* mb = std::getenv("ORVAN_S3_BENCH_MB");
  return (mb ? std::strtoull(mb, nullptr, 10) : 1024) << 20;
}

struct Scene {
  fs::path dir = fs::path("/dev/shm") / ("orvan-s3-bench-" + std::to_string(::getpid()));
  fs::path file = dir / "large.bin";
  std::uint64_t size = wanted_bytes();
  std::unique_ptr<cloud::testing::ChildServer> server;

  Scene() {
    fs::create_directories(dir);
    std::ofstream out(file, std::ios::binary);
    const std::string block = cloud::testing::pattern(1 << 20, 3);
    for (std::uint64_t n = 0; n < size; n += block.size()) out.write(block.data(), block.size());
    out.close();
    // the server keeps its objects under TMPDIR: memory, not the disk
    ::setenv("TMPDIR", dir.c_str(), 1);
    server = std::make_unique<cloud::testing::ChildServer>(
        std::vector<std::string>{"sh", ORVAN_S3_SERVER, "bench"});
    if (server->port() == 0) std::abort();
  }
  ~Scene() {
    server.reset();
    fs::remove_all(dir);
  }
  std::shared_ptr<cloud::S3Store> store(cloud::S3Tuning tuning = {}) const {
    return cloud::S3Store::make({"bench", "us-east-1", server->endpoint(), true, true},
                                {"S3RVER", "S3RVER", std::nullopt}, tuning);
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

template <class Work>
pid_t in_child(Work work) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work() ? 0 : 1);
  return pid;
}

void BM_UploadStore(benchmark::State& state) {
  Scene& s = scene();
  bench::timed_in_child(state, s.size, [&] {
    return in_child([&] { return s.store()->put("store/large.bin", s.file).has_value(); });
  });
  state.SetBytesProcessed(std::int64_t(state.iterations() * s.size));
  s.store()->remove("store/large.bin");
}

// The same file in one signed PUT, as a file below the multipart size goes: it shows what
// the parts cost the server (it stores them, then joins them on completion).
void BM_UploadStoreOnePut(benchmark::State& state) {
  Scene& s = scene();
  cloud::S3Tuning one;
  one.multipart_from = UINT64_MAX;
  bench::timed_in_child(state, s.size, [&] {
    return in_child([&] { return s.store(one)->put("store/one.bin", s.file).has_value(); });
  });
  state.SetBytesProcessed(std::int64_t(state.iterations() * s.size));
  s.store()->remove("store/one.bin");
}

void BM_UploadCurl(benchmark::State& state) {
  Scene& s = scene();
  bench::timed_in_child(state, s.size, [&] {
    return spawn({"curl", "-sf", "--aws-sigv4", "aws:amz:us-east-1:s3", "--user", "S3RVER:S3RVER",
                  "-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD", "-T", s.file.native(),
                  "http://" + s.server->endpoint() + "/bench/curl/large.bin"});
  });
  state.SetBytesProcessed(std::int64_t(state.iterations() * s.size));
  s.store()->remove("curl/large.bin");
}

void BM_Sha256Store(benchmark::State& state) {
  Scene& s = scene();
  bench::timed_in_child(state, s.size, [&] {
    return in_child([&] { return cloud::sha256_file(s.file).has_value(); });
  });
  state.SetBytesProcessed(std::int64_t(state.iterations() * s.size));
}

void BM_Sha256Sum(benchmark::State& state) {
  Scene& s = scene();
  bench::timed_in_child(state, s.size, [&] { return spawn({"sha256sum", s.file.native()}); });
  state.SetBytesProcessed(std::int64_t(state.iterations() * s.size));
}

BENCHMARK(BM_UploadStore)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_UploadStoreOnePut)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_UploadCurl)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_Sha256Store)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sha256Sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
