#pragma once

// The memory that signed-in connections together may hold for large frames being received
// and large answers being written. A frame or an answer past `SMALL` holds a share of the
// room for as long as its bytes are held; one up to `SMALL` needs none, as every
// connection may hold one of each. A person holds at most `per_person` of the room, over
// all of its connections, so that nobody keeps the others out: with the host's sizes one
// person holds at most half of it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "orvan/net/frame.hpp"

namespace orvan::net {

class Room {
 public:
  static constexpr std::size_t SMALL = MAX_GREETING_BYTES;
  // What a frame or an answer of `bytes` takes: its bytes and what is made of them, the
  // request read from a frame or the frame written from an answer.
  static constexpr std::size_t share_of(std::size_t bytes) { return 2 * bytes; }

  // A person may hold a frame of MAX_FRAME_BYTES, its share, and no more.
  explicit Room(std::size_t bytes = 256ull << 20, std::size_t per_person = 128ull << 20)
      : capacity_(bytes), per_person_(per_person) {}

  // Takes `bytes` for `person`, waiting up to `within` for them to be given back; false
  // when they did not come free, and at once when they are more than the room or than one
  // person may hold.
  bool take(std::int64_t person, std::size_t bytes, std::chrono::milliseconds within);
  // Counts `bytes` that `person` holds already, whatever the bounds: the answer of a change
  // that is done, which is never refused.
  void count(std::int64_t person, std::size_t bytes);
  void give_back(std::int64_t person, std::size_t bytes);
  // Changes the room's sizes; only while nothing is held.
  void resize(std::size_t bytes, std::size_t per_person);
  std::size_t capacity() const;
  std::size_t per_person() const;
  std::size_t held() const;
  std::size_t held_by(std::int64_t person) const;
  // Connections waiting for a share now.
  std::size_t waiting() const;

 private:
  bool fits(std::int64_t person, std::size_t bytes) const;

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t capacity_;
  std::size_t per_person_;
  std::size_t held_ = 0;
  std::map<std::int64_t, std::size_t> by_person_;  // only people who hold something
  std::size_t waiting_ = 0;
};

// One connection's hold on a share of the room, given back when it goes.
class Share {
 public:
  Share(Room& room, std::int64_t person) : room_(room), person_(person) {}
  ~Share() { give_back(bytes_); }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  std::size_t bytes() const { return bytes_; }
  // Takes `bytes` more, as `Room::take` does.
  bool take(std::size_t bytes, std::chrono::milliseconds within);
  // Holds `bytes` more that are held already, as `Room::count` does.
  void count(std::size_t bytes);
  // Gives back `bytes` of the share, or all of it when it holds less.
  void give_back(std::size_t bytes);
  void give_back() { give_back(bytes_); }
  // Gives back what it holds beyond `bytes`.
  void keep(std::size_t bytes);
  // Hands all it holds to `other`, a share of the same person in the same room.
  void pass_to(Share& other);

 private:
  Room& room_;
  std::int64_t person_;
  std::size_t bytes_ = 0;
};

}  // namespace orvan::net
