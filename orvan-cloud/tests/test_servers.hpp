#pragma once

// The servers the cloud tests talk to, started as child processes on 127.0.0.1: the S3
// server that checks signatures (tests/s3/server.js) and the fault-injecting one
// (tests/fault_server.py). Each prints one JSON line holding its port once it listens and
// stops when its standard input closes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "s3_store.hpp"

namespace orvan::cloud::testing {

class ChildServer {
 public:
  explicit ChildServer(std::vector<std::string> argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    // the first line, within 30 s
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line_.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{stdout_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[512];
      const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
      if (n <= 0) break;
      line_.append(buffer, static_cast<std::size_t>(n));
    }
    const auto at = line_.find("\"port\":");
    if (at != std::string::npos) port_ = std::stoi(line_.substr(at + 7));
  }
  ~ChildServer() {
    ::close(stdin_);
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        ::close(stdout_);
        return;
      }
      ::usleep(100000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(stdout_);
  }
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;

  int port() const { return port_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // A string member of the first line ("access_key_id", …); empty when absent.
  std::string member(const std::string& name) const {
    const std::string key = "\"" + name + "\":\"";
    const auto at = line_.find(key);
    if (at == std::string::npos) return {};
    const auto from = at + key.size();
    const auto end = line_.find('"', from);
    return end == std::string::npos ? std::string{} : line_.substr(from, end - from);
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  std::string line_;
  int port_ = 0;
};

// Pauses that take no time: the clock moves on by each pause, and the pauses are kept.
class FakeWaiter final : public Waiter {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void sleep(std::chrono::microseconds pause) override {
    pauses.push_back(pause);
    now_ += pause;
  }
  std::vector<std::chrono::microseconds> pauses;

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
