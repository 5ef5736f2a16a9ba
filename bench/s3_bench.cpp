// Uploading a large file (1 GiB; ORVAN_S3_BENCH_MB sets the size) to the signature-checking
// S3 test server on loopback — the store's put, which hashes the file and sends it in
// signed 16 MiB parts, beside curl's own Signature Version 4 sending it in one unsigned-
// payload PUT to the same server, and beside `aws s3 cp` sending it in parts of the same
// size one at a time (a client that pays the server's cost of storing and joining parts as
// ours does) — and hashing the same file with the store's SHA-256
// beside sha256sum (and, to show what the parts cost the server, the store's put in one
// signed PUT). Each runs in a child process so its peak memory is its own. Run by
// hand, never by ctest; the file and the server's copies live in /dev/shm and are removed
// at the end.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>

#include "child_run.hpp"
#include "orvan/cloud/s3_store.hpp"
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

// `env` null: this process's environment.
pid_t spawn(std::vector<std::string> args, std::vector<std::string>* env = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (auto& e : *env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                     env ? envp.data() : environ) != 0) {
    std::abort();
  }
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

std::optional<fs::path> on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    const fs::path candidate = dir / name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// `aws s3 cp` with one request at a time and our part size, from its own configuration
// and credentials in a scratch folder (never the user's). awscli is not in the install
// script on purpose: this bench runs by hand, and CI stays short without it.
void BM_UploadAws(benchmark::State& state) {
  const auto aws = on_path("aws");
  if (!aws) {
    state.SkipWithError("aws is not installed: apt-get install awscli");
    return;
  }
  Scene& s = scene();
  const fs::path home = s.dir / "aws";
  fs::create_directories(home);
  std::ofstream(home / "config") << "[default]\nregion = us-east-1\n"
                                 << "request_checksum_calculation = when_required\n"
                                 << "s3 =\n  max_concurrent_requests = 1\n"
                                 << "  multipart_threshold = " << cloud::S3Tuning{}.multipart_from
                                 << "\n  multipart_chunksize = " << cloud::S3Tuning{}.part_size
                                 << "\n  addressing_style = path\n";
  std::ofstream(home / "credentials")
      << "[default]\naws_access_key_id = " << s.server->member("access_key_id")
      << "\naws_secret_access_key = " << s.server->member("secret_access_key") << "\n";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("AWS_")) env.emplace_back(*e);
  }
  env.push_back("AWS_CONFIG_FILE=" + (home / "config").native());
  env.push_back("AWS_SHARED_CREDENTIALS_FILE=" + (home / "credentials").native());
  env.push_back("AWS_EC2_METADATA_DISABLED=true");  // no look-up off this machine
  env.push_back("AWS_PAGER=");
  bench::timed_in_child(state, s.size, [&] {
    return spawn({aws->native(), "s3", "cp", "--only-show-errors", "--endpoint-url",
                  "http://" + s.server->endpoint(), s.file.native(), "s3://bench/aws/large.bin"},
                 &env);
  });
  state.SetBytesProcessed(std::int64_t(state.iterations() * s.size));
  s.store()->remove("aws/large.bin");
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
BENCHMARK(BM_UploadAws)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_Sha256Store)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sha256Sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
