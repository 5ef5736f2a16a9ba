#pragma once
// One visitor made of several lambdas, for std::visit over a variant's kinds.

namespace orvan {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Spelled out for clang 16 (the fuzz build), which does not deduce aggregates yet.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace orvan
