// The oracle's test of a cut: does a prefix of a formatter's whole output end inside one of its
// UTF-8 characters? Shared by the format tests and fuzz targets.
#pragma once

#include <cstddef>
#include <string>

#include "format/engine.h"

namespace orvex::test {

// True when the first `k` bytes of `whole` end inside a well-formed UTF-8 character of it.
inline bool splits_character(const std::string& whole, size_t k) {
  const auto* u = reinterpret_cast<const unsigned char*>(whole.data());
  for (size_t back = 1; back <= 5 && back <= k; ++back) {
    if ((u[k - back] & 0xC0) == 0x80) continue;
    return orvex::format::utf8_sequence(u + k - back, whole.size() - (k - back)) > back;
  }
  return false;
}

}  // namespace orvex::test
