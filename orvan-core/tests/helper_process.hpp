#pragma once

// A helper process the tests talk to by lines: its first line comes once it is ready
// (within 30 s), then each line written to it is answered by one line. Closing its input
// asks it to stop; one that has not stopped after five seconds is killed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvan::testing {

class Child {
 public:
  // Starts `argv`; with `files` its limit of open files is that many.
  explicit Child(std::vector<std::string> argv, std::optional<rlim_t> files = std::nullopt) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      if (files) {
        rlimit limit{*files, *files};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    first_ = line(std::chrono::seconds(30));
  }
  ~Child() {
    ::close(in_);
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        ::close(out_);
        return;
      }
      ::usleep(100000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The line it printed once ready; empty when it printed none within 30 s.
  const std::string& first() const { return first_; }
  pid_t pid() const { return pid_; }

  // Writes `text` and a newline, and answers the next line (empty after `limit`).
  std::string ask(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const std::string sent = text + '\n';
    if (::write(in_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) return "";
    return line(limit);
  }

  // The text of member `name` of a JSON line: a number or a string, without quotes.
  static std::string member(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    auto at = line.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    while (at < line.size() && line[at] == ' ') ++at;
    if (at < line.size() && line[at] == '"') {
      const auto end = line.find('"', at + 1);
      return line.substr(at + 1, end - at - 1);
    }
    const auto end = line.find_first_of(",}", at);
    return line.substr(at, end - at);
  }

 private:
  std::string line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string got = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return got;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::string first_;
};

}  // namespace orvan::testing
