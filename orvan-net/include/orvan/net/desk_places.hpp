#pragma once

// The addresses desks signed in from, kept for each person and for each device apart: the
// latest few of each. An address is a desk's while any person's or device's list holds it.
// A sign-in moves only the lists of its own person and its own device, so one person
// signing in from however many addresses pushes out nobody else's, and a device used by
// several people keeps each one's places through that person's list. There are as many
// lists as accounts and paired devices have signed in, up to `MOST_LISTS` of each.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvan::net {

class DeskPlaces {
 public:
  // Past this many people (or devices) with places, the one that signed in longest ago is
  // forgotten.
  static constexpr std::size_t MOST_LISTS = 4096;

  DeskPlaces(std::size_t per_person, std::size_t per_device)
      : per_person_(per_person), per_device_(per_device) {}

  // `address` becomes the latest of `user`'s places and of `device`'s.
  void signed_in(std::int64_t user, std::int64_t device, const std::string& address);
  // The same for one list, as the sign-in log gives them at start, the oldest first.
  void of_person(std::int64_t user, const std::string& address);
  void of_device(std::int64_t device, const std::string& address);

  bool holds(const std::string& address) const { return held_.contains(address); }
  // The addresses held, each once.
  std::size_t size() const { return held_.size(); }

 private:
  struct List {
    std::vector<std::string> latest;  // the latest last
    std::uint64_t touched = 0;
  };
  void remember(std::map<std::int64_t, List>& lists, std::size_t most, std::int64_t id,
                const std::string& address);
  void drop(const std::string& address);

  std::size_t per_person_;
  std::size_t per_device_;
  std::map<std::int64_t, List> people_;
  std::map<std::int64_t, List> devices_;
  // How many lists hold each address.
  std::map<std::string, std::size_t> held_;
  std::uint64_t touches_ = 0;
};

}  // namespace orvan::net
