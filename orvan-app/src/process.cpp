#include "orvan/app/process.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "orvan/core/base/unique_fd.hpp"

extern char** environ;

namespace orvan::app {

namespace {

struct Pipe {
  core::UniqueFd read;
  core::UniqueFd write;
};

// A pipe whose ends close with it; false with errno when the system has none to give.
bool open_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return true;
}

std::string status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("status: {}", status);
}

// Reads what is there without blocking; closes the descriptor at its end.
void drain(core::UniqueFd& fd, std::string& into) {
  if (!fd.valid()) return;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) fd.reset();
    return;
  }
}

}  // namespace

std::expected<Finished, RunFailure> run_program(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const RunLimits& limits) {
  const SteadyNow now =
      limits.now ? limits.now : SteadyNow([] { return std::chrono::steady_clock::now(); });
  Pipe out, err;
  if (!open_pipe(out) || !open_pipe(err))
    return std::unexpected(RunFailure{RunFailure::Kind::could_not_start, std::strerror(errno)});

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned =
      ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child holds its own copies; ours would keep the pipes from ever ending.
  out.write.reset();
  err.write.reset();
  if (spawned != 0)
    return std::unexpected(RunFailure{RunFailure::Kind::could_not_start, std::strerror(spawned)});
  ::fcntl(out.read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err.read.get(), F_SETFL, O_NONBLOCK);

  Finished done;
  const auto started = now();
  int status = 0;
  bool ended = false;
  while (true) {
    // A pipe already ended is -1, which poll passes over.
    pollfd watched[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
    ::poll(watched, 2, static_cast<int>(limits.poll.count()));
    drain(out.read, done.out);
    drain(err.read, done.err);
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      ended = true;
      break;
    }
    if (w < 0 && errno != EINTR) break;
    if (limits.time_limit && now() - started >= *limits.time_limit) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(RunFailure{RunFailure::Kind::timed_out, {}});
    }
  }
  // Whatever the child wrote just before it ended; a descendant that keeps the pipe open
  // is not waited for.
  drain(out.read, done.out);
  drain(err.read, done.err);
  done.success = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  done.status = ended ? status_text(status) : "status: unknown";
  return done;
}

}  // namespace orvan::app
