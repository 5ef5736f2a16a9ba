#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <string>
#include <thread>

#include "http.hpp"
#include "orvan/core/base/unique_fd.hpp"

namespace orvan::shell::bridge {
namespace {

// One request on its own connection, read to the end as a browser would.
std::string get(std::uint16_t port, const std::string& path) {
  core::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return {};
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return {};
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(socket.get(), buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  return answer;
}

// The program's mapped address space in kB, as the kernel counts it.
long mapped_kilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) return std::stol(line.substr(7));
  return -1;
}

TEST(BridgeServer, ThreadsOfAnsweredRequestsAreGivenBack) {
  Server server(
      [](const Request& r) {
        Response response;
        response.body = "answer to " + r.path;
        return response;
      },
      nullptr);
  const std::uint16_t port = server.listen(0);
  ASSERT_NE(port, 0);
  std::thread serving([&] { server.serve(); });

  for (int i = 0; i < 20; ++i) ASSERT_TRUE(get(port, "/warm").ends_with("answer to /warm"));
  const long before = mapped_kilobytes();
  ASSERT_GT(before, 0);
  constexpr int requests = 400;
  for (int i = 0; i < requests; ++i) {
    const std::string path = "/r" + std::to_string(i);
    ASSERT_TRUE(get(port, path).ends_with("answer to " + path)) << "request " << i;
  }
  const long grown = mapped_kilobytes() - before;
  // A thread kept after its answer keeps its stack (8 MB by default): 400 of them would
  // be gigabytes; a few in flight and the C library's cache of stacks are far less.
  EXPECT_LT(grown, 128 * 1024) << "kB mapped after " << requests << " requests";

  server.stop();
  serving.join();
}

}  // namespace
}  // namespace orvan::shell::bridge
