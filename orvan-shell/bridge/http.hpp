#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the test bridge: one thread per connection,
// one request per connection (or one event stream), nothing else. A connection's thread is
// joined once it has answered, so the server lasts however many requests it is sent.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvan/core/base/unique_fd.hpp"

namespace orvan::shell::bridge {

struct Request {
  std::string method;
  std::string path;  // without the query
  std::string query;
  std::string body;
};

struct Response {
  int status = 200;
  std::string type = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// An open event stream: `send` writes one "data:" event; false once the browser has gone.
class EventStream {
 public:
  explicit EventStream(int socket) : socket_(socket) {}
  // Writes the response head of an event stream.
  bool open();
  bool send(const std::string& data);

 private:
  int socket_;
};

class Server {
 public:
  using Handler = std::function<Response(const Request&)>;
  // Answers a request that opens an event stream, or returns false to let `handler` answer.
  using Streamer = std::function<bool(const Request&, EventStream&)>;

  Server(Handler handler, Streamer streamer) : handler_(std::move(handler)), streamer_(std::move(streamer)) {}
  ~Server();

  // Listens on 127.0.0.1:`port` (0: any free port); answers the port, or 0 on failure.
  std::uint16_t listen(std::uint16_t port);
  // Accepts connections until `stop`.
  void serve();
  void stop();

 private:
  void answer(int socket);
  // Joins the threads of connections that have been answered.
  void join_answered();

  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> answered;
  };

  Handler handler_;
  Streamer streamer_;
  core::UniqueFd listener_;
  std::atomic<bool> stopping_{false};
  std::vector<Connection> connections_;
};

}  // namespace orvan::shell::bridge
