#pragma once

// The servers the cloud tests talk to, started as child processes on 127.0.0.1: the S3
// server that checks signatures (tests/s3/server.js) and the fault-injecting one
// (tests/fault_server.py). Each prints one JSON line holding its port once it listens and
// stops when its standard input closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "helper_process.hpp"
#include "orvan/cloud/s3_store.hpp"

namespace orvan::cloud::testing {

class ChildServer {
 public:
  explicit ChildServer(std::vector<std::string> argv) : child_(std::move(argv)) {
    const std::string port = orvan::testing::Child::member(child_.first(), "port");
    if (!port.empty()) port_ = std::stoi(port);
  }

  int port() const { return port_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // A string member of the first line ("access_key_id", …); empty when absent.
  std::string member(const std::string& name) const { return orvan::testing::Child::member(child_.first(), name); }

 private:
  orvan::testing::Child child_;
  int port_ = 0;
};

// A server on 127.0.0.1 that never answers: connections wait in its queue, taken by
// nobody, so a client's request is sent and no byte comes back.
class MuteServer {
 public:
  MuteServer() {
    // Never blocks: the queue is only drained, to count what waits in it.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~MuteServer() { ::close(fd_); }
  MuteServer(const MuteServer&) = delete;
  MuteServer& operator=(const MuteServer&) = delete;

  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // The connections made to it so far (taken from the queue and closed).
  int connections() {
    int n = 0;
    for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n)
      ::close(c);
    return n;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Pauses that take no time: the clock moves on by each pause, and the pauses are kept.
class FakeWaiter final : public Waiter {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void sleep(std::chrono::microseconds pause) override {
    pauses.push_back(pause);
    now_ += pause;
    if (during_pause) during_pause();
  }
  std::vector<std::chrono::microseconds> pauses;
  std::function<void()> during_pause;  // what happens while the store waits, if anything

 private:
  std::chrono::steady_clock::time_point now_{};
};

class TempDir {
 public:
  TempDir() {
    std::random_device r;
    path_ = std::filesystem::temp_directory_path() /
            ("orvan-cloud-" + std::to_string(::getpid()) + "-" + std::to_string(r()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Bytes that differ from one offset to the next, so a misplaced stretch shows.
inline std::string pattern(std::size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x);
  }
  return out;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, to show that nothing was left behind.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace orvan::cloud::testing
