#pragma once

// A value kept in an allocation of its own, so that a large payload does not widen the
// union that holds it. Copies are deep; the JSON form is the value's own.

#include <memory>
#include <utility>

#include "orvan/core/json/codec.hpp"

namespace orvan::core {

template <class T>
class Boxed {
 public:
  Boxed() : value_(std::make_unique<T>()) {}
  Boxed(T value) : value_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& other) : value_(std::make_unique<T>(*other.value_)) {}
  Boxed(Boxed&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  Boxed& operator=(const Boxed& other) {
    if (this != &other) value_ = std::make_unique<T>(*other.value_);
    return *this;
  }
  Boxed& operator=(Boxed&& other) noexcept {
    value_ = std::exchange(other.value_, nullptr);
    return *this;
  }
  ~Boxed() = default;

  // A moved-from box holds nothing; only assigning to it again is allowed.
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }

  bool operator==(const Boxed& other) const { return *value_ == *other.value_; }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace orvan::core

namespace orvan::json {

template <class T>
struct Codec<core::Boxed<T>> {
  static Read read(Input& in, const Token& t, core::Boxed<T>& out) {
    return Codec<T>::read(in, t, *out);
  }
  static void write(Writer& w, const core::Boxed<T>& v) { Codec<T>::write(w, *v); }
};

}  // namespace orvan::json
