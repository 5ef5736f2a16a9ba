// A sharing host in a process of its own, for the tests that need two processes: it hosts
// a new database in the folder it is given and takes commands, one per line, on its
// standard input, answering each with one JSON line:
//   account LOGIN PASSWORD   makes an account          {"user_id": N}
//   pair                     opens a pairing code      {"code": "ABCD-EFGH"}
//   exec COMMAND-JSON        runs a command as the host's own window  {"answer": …}
//   count SQL                the integer the query gives              {"count": N}
//   memory                   the process's resident memory            {"rss_kb": N}
//   stop                     stops sharing                            {"stopped": true}
// Its first line is {"port": N, "fingerprint": "…"}; it ends when its input closes.
#include <fmt/core.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "host_fixture.hpp"
#include "orvan/net/identity.hpp"
#include "orvan/core/json/codec.hpp"

using namespace orvan;
using namespace orvan::net;

// Under the address sanitizer freed memory is reused at once instead of being held back,
// so that what stays resident is what the host holds.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"; }

namespace {

std::string resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) {
      std::istringstream in(line.substr(6));
      long kb = 0;
      in >> kb;
      return std::to_string(kb);
    }
  return "-1";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: orvan_net_host_driver FOLDER\n";
    return 2;
  }
  const std::filesystem::path file = std::filesystem::path(argv[1]) / "Club.crv";
  auto identity = HostIdentity::load_or_create(file);
  if (!identity) {
    std::cerr << identity.error().text() << '\n';
    return 1;
  }
  auto tls = server_config(*identity);
  if (!tls) {
    std::cerr << tls.error().text() << '\n';
    return 1;
  }
  auto database = std::make_shared<net::testing::DatabaseHost>(file);
  auto shared = std::make_shared<Shared>(identity->fingerprint, "Front desk", file.string(), database, *tls,
                                         database->news(), core::system_clock());
  auto bound = TcpListener::bind("127.0.0.1", 0);
  if (!bound) {
    std::cerr << bound.error().text() << '\n';
    return 1;
  }
  const std::uint16_t port = *(*bound)->port();
  auto handle = Server::spawn(std::make_unique<Server>(shared, std::move(*bound), std::make_shared<HostHandler>(), nullptr));
  std::cout << fmt::format(R"({{"port":{},"fingerprint":"{}"}})", port, identity->fingerprint) << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    const auto space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "account") {
      const auto gap = rest.find(' ');
      const auto id = database->account(rest.substr(0, gap), rest.substr(gap + 1), "Clerk");
      std::cout << fmt::format(R"({{"user_id":{}}})", id) << std::endl;
    } else if (word == "pair") {
      std::cout << fmt::format(R"({{"code":"{}"}})", handle->begin_pairing()) << std::endl;
    } else if (word == "exec") {
      const auto answer = database->run(net::testing::at_host(), rest);
      std::cout << R"({"answer":)" << json::to_text(answer) << '}' << std::endl;
    } else if (word == "count") {
      std::cout << fmt::format(R"({{"count":{}}})", database->count(rest)) << std::endl;
    } else if (word == "memory") {
      std::cout << fmt::format(R"({{"rss_kb":{}}})", resident_kb()) << std::endl;
    } else if (word == "stop") {
      handle.reset();
      std::cout << R"({"stopped":true})" << std::endl;
    } else {
      std::cout << fmt::format(R"({{"error":"unknown command {}"}})", word) << std::endl;
    }
  }
  return 0;
}
