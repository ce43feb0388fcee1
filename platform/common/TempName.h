#pragma once
// How a save names the temporary file it writes beside the file it replaces, on every system:
// "<name>[.<tag>].<16 lowercase hex digits>.tmp". A system may add a tag of its own (the POSIX
// adapter its process id, so that a save tells a living writer's temporary from a dead one's).
// A name of this form is one the next save may remove, so both halves are written here once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamboril::temp_name {

// Fresh names a save tries before it gives up; only a name already taken costs one.
inline constexpr int kAttempts = 16;
inline constexpr size_t kRandomDigits = 16;

template <class Char>
inline constexpr Char kExtension[] = {'.', 't', 'm', 'p', '\0'};

// ".<16 hex digits of random>.tmp"
template <class Char>
std::basic_string<Char> Suffix(uint64_t random) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::basic_string<Char> out(1 + kRandomDigits, Char('.'));
  for (size_t i = 0; i < kRandomDigits; ++i) {
    out[kRandomDigits - i] = static_cast<Char>(kHex[(random >> (4 * i)) & 0xF]);
  }
  return out + kExtension<Char>;
}

// Whether `text` is exactly what Suffix writes, for some random value.
template <class Char>
bool IsSuffix(std::basic_string_view<Char> text) {
  const std::basic_string_view<Char> extension = kExtension<Char>;
  if (text.size() != 1 + kRandomDigits + extension.size() || text[0] != Char('.')) return false;
  for (size_t i = 1; i <= kRandomDigits; ++i) {
    const Char c = text[i];
    if (!((c >= Char('0') && c <= Char('9')) || (c >= Char('a') && c <= Char('f')))) return false;
  }
  return text.substr(1 + kRandomDigits) == extension;
}

}  // namespace tamboril::temp_name
