#include "orvan/import/child_process.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "orvan/core/base/unique_fd.hpp"

namespace orvan::import {

namespace {

std::string status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("status: {}", status);
}

class PosixChild final : public ChildOutput {
 public:
  PosixChild(pid_t pid, core::UniqueFd fd, ChildLimits limits)
      : pid_(pid), fd_(std::move(fd)), limits_(std::move(limits)) {
    if (!limits_.now) limits_.now = [] { return std::chrono::steady_clock::now(); };
  }
  ~PosixChild() override { finish(true); }

  std::expected<std::size_t, ChildFault> read(std::span<std::uint8_t> into) override {
    if (!fd_.valid()) return 0;
    const auto waiting_since = limits_.now();
    while (true) {
      const ssize_t n = ::read(fd_.get(), into.data(), into.size());
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) {
        fd_.reset();
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        finish(true);
        return std::unexpected(ChildFault::read_failed);
      }
      if (limits_.now() - waiting_since >= limits_.idle) {
        timed_out_ = true;
        finish(true);
        return std::unexpected(ChildFault::timed_out);
      }
      pollfd watched{fd_.get(), POLLIN, 0};
      ::poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(1, limits_.poll.count())));
    }
  }

  ChildEnd finish(bool stop) override {
    if (pid_ > 0) {
      int status = 0;
      pid_t w = 0;
      if (!stop) {
        // The output has ended, so the child is ending: wait for it, but not for ever.
        do w = ::waitpid(pid_, &status, WNOHANG);
        while (w < 0 && errno == EINTR);
        if (w == 0) {
          // glibc 2.36 declares pidfd_open without C linkage for C++: the system call itself.
          const core::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
          if (pidfd.valid()) {
            pollfd ended{pidfd.get(), POLLIN, 0};
            ::poll(&ended, 1, 2000);
          }
          w = ::waitpid(pid_, &status, WNOHANG);
        }
      }
      if (w == pid_) {
        end_ = {WIFEXITED(status) && WEXITSTATUS(status) == 0, status_text(status)};
      } else {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        end_ = {false, timed_out_ ? "timed out" : "killed"};
      }
      pid_ = -1;
    }
    fd_.reset();
    return end_;
  }

 private:
  pid_t pid_;
  core::UniqueFd fd_;
  ChildLimits limits_;
  bool timed_out_ = false;
  ChildEnd end_;
};

class SystemRunner final : public ChildRunner {
 public:
  std::expected<std::unique_ptr<ChildOutput>, std::string> start(
      const std::string& program, const std::vector<std::string>& args,
      const ChildLimits& limits) override {
    // Everything the child needs is made before the fork: after it, in a process with
    // threads, only calls that are safe in a signal handler may run.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const rlimit space{limits.address_space, limits.address_space};
    const rlimit cpu{limits.cpu_seconds, limits.cpu_seconds + 1};
    const rlimit none{0, 0};

    // A program that is missing is told here; after the fork it could only exit 127.
    if (::access(program.c_str(), X_OK) != 0)
      return std::unexpected(program + ": " + std::strerror(errno));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    core::UniqueFd read_end(fds[0]);
    core::UniqueFd write_end(fds[1]);
    core::UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd.valid()) return std::unexpected(std::string(std::strerror(errno)));
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setrlimit(RLIMIT_AS, &space);
      ::setrlimit(RLIMIT_CPU, &cpu);
      ::setrlimit(RLIMIT_CORE, &none);
      ::setrlimit(RLIMIT_FSIZE, &none);
      ::dup2(null_fd.get(), 0);
      ::dup2(write_end.get(), 1);
      ::dup2(null_fd.get(), 2);
      ::close_range(3, ~0u, 0);
      // Default signal handling: the parent's ignored SIGPIPE must not be inherited.
      ::signal(SIGPIPE, SIG_DFL);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    if (pid < 0) return std::unexpected(std::string(std::strerror(errno)));
    // The child holds its own copies; ours would keep the pipe from ever ending.
    null_fd.reset();
    write_end.reset();
    ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
    return std::make_unique<PosixChild>(pid, std::move(read_end), limits);
  }
};

}  // namespace

std::shared_ptr<ChildRunner> system_runner() { return std::make_shared<SystemRunner>(); }

std::expected<bool, ChildFault> read_exactly(ChildOutput& out, std::span<std::uint8_t> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    auto n = out.read(into.subspan(got));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return false;
    got += *n;
  }
  return true;
}

}  // namespace orvan::import
