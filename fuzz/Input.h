#pragma once
// A fuzz input read front to back; past its end every byte reads 0 and every run is empty.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tamboril::fuzz {

struct Input {
  const uint8_t* p;
  size_t n;
  bool empty() const { return n == 0; }
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // At most `count` bytes, fewer when the input ends.
  std::string_view Bytes(size_t count) {
    if (count > n) count = n;
    std::string_view out(reinterpret_cast<const char*>(p), count);
    p += count;
    n -= count;
    return out;
  }
};

}  // namespace tamboril::fuzz
