#pragma once
// Where the thirteen module-information values and the collection go, read from the host's own
// declaration of the module-information interface as an Automation client reads it. The host's
// interface may hold other members between them or place them at other slots and dispatch
// identifiers, so nothing here assumes a position: the settable properties in declaration
// order take the values in turn, methods, gets and read-only properties are passed over, and
// the next property declared after the thirteenth holds the collection.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ports/Status.h"

namespace tamboril {

inline constexpr int kModuleInfoItems = 13;
// The item that takes the tool window object.
inline constexpr int kModuleInfoToolItem = 9;

// One function of the declaration, in the order the host's type information lists it.
struct DeclaredMember {
  enum class Access { Method, Get, Put, PutRef };
  // What a put takes or a get gives. Other: any other type, or a property that needs more
  // than its value (an indexed one).
  enum class Kind { Text, Integer, Object, Variant, Other };

  int32_t id = 0;  // dispatch identifier
  Access access = Access::Method;
  Kind kind = Kind::Other;
};

// Positions in the declaration: the put (or put by reference) that writes each item, and the
// get that reads the collection.
struct ModuleInfoLayout {
  std::array<size_t, kModuleInfoItems> items{};
  size_t collection = 0;
};

// Fails, saying what the declaration lacks, unless it has at least thirteen settable
// properties, the ninth takes an object and every other one a text or a number, and the next
// property declared after the thirteenth can be read as an object. A property declared with
// both put and put by reference counts once; the ninth is written by reference when it can be.
Status LayOutModuleInfo(std::span<const DeclaredMember> members, ModuleInfoLayout& out);

}  // namespace tamboril
