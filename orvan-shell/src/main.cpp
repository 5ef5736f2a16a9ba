/*
 * Prints the product name and release text, then exits with 0.
 */
#include <cstdio>

#include "release.hpp"

int main() {
  std::printf("Orvanta %s\n", orvan::core::release_text().data());
  return 0;
}
