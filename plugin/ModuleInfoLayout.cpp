/*
 * Groups the host's puts by dispatch identifier in order of first appearance, checks that each of
 * the first thirteen groups can take its value, then looks past the thirteenth for the collection.
 * The results are indexes into members, so they hold only for that same declaration. Any mismatch
 * ends in a refusal that leaves out untouched.
 */
#include "plugin/ModuleInfoLayout.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tamboril {

namespace {

using Access = DeclaredMember::Access;
using Kind = DeclaredMember::Kind;

// Marks an absent put, since 0 is a valid position.
constexpr size_t kNone = static_cast<size_t>(-1);

// One settable property: where it is first declared settable, and its put and put by reference.
struct Settable {
  int32_t id;
  size_t first;
  size_t put = kNone;
  size_t putRef = kNone;
};

bool TakesValue(Kind kind) { return kind == Kind::Text || kind == Kind::Integer || kind == Kind::Variant; }
bool TakesObject(Kind kind) { return kind == Kind::Object || kind == Kind::Variant; }

std::string Hex(int32_t id) {
  char text[16];
  // The cast prints a negative identifier as eight digits: -1 becomes 0xFFFFFFFF.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(id));
  return text;
}

Status Refused(std::string why) {
  return Status::Fail("ModuleInfo", "the host's module information " + why + "; nothing was written");
}

std::string Property(int item, int32_t id) {
  return "settable property " + std::to_string(item) + " (" + Hex(id) + ")";
}

}  // namespace

Status LayOutModuleInfo(std::span<const DeclaredMember> members, ModuleInfoLayout& out) {
  std::vector<Settable> settable;
  for (size_t i = 0; i < members.size(); ++i) {
    const DeclaredMember& m = members[i];
    if (m.access != Access::Put && m.access != Access::PutRef) continue;
    auto it = std::find_if(settable.begin(), settable.end(), [&](const Settable& s) { return s.id == m.id; });
    if (it == settable.end()) it = settable.insert(settable.end(), Settable{m.id, i});
    size_t& slot = m.access == Access::Put ? it->put : it->putRef;
    // The first declaration wins; a repeated one changes nothing.
    if (slot == kNone) slot = i;
  }
  if (settable.size() < static_cast<size_t>(kModuleInfoItems)) {
    return Refused("declares " + std::to_string(settable.size()) + " settable properties, not " +
                   std::to_string(kModuleInfoItems));
  }

  ModuleInfoLayout layout;
  for (int item = 1; item <= kModuleInfoItems; ++item) {
    const Settable& p = settable[static_cast<size_t>(item - 1)];
    size_t& writer = layout.items[static_cast<size_t>(item - 1)];
    if (item == kModuleInfoToolItem) {
      // By reference is preferred, but a plain put serves when the other is absent or takes no
      // object.
      if (p.putRef != kNone && TakesObject(members[p.putRef].kind)) writer = p.putRef;
      else if (p.put != kNone && TakesObject(members[p.put].kind)) writer = p.put;
      else return Refused("has a " + Property(item, p.id) + " that takes no object");
    } else {
      // A put by reference does not count here, so a property with nothing else is refused.
      if (p.put != kNone && TakesValue(members[p.put].kind)) writer = p.put;
      else return Refused("has a " + Property(item, p.id) + " that takes no text or number");
    }
  }

  // Only the first thirteen count as items, so a fourteenth settable property can be the
  // collection.
  const auto isItem = [&](int32_t id) {
    return std::any_of(settable.begin(), settable.begin() + kModuleInfoItems,
                       [&](const Settable& s) { return s.id == id; });
  };
  // If the thirteenth is first put at 20 and put by reference at 21, the search starts at 21,
  // skips it as an item and can take a new property at 22.
  const size_t thirteenth = settable[static_cast<size_t>(kModuleInfoItems - 1)].first;
  auto next = std::find_if(members.begin() + static_cast<std::ptrdiff_t>(thirteenth) + 1, members.end(),
                           [&](const DeclaredMember& m) { return m.access != Access::Method && !isItem(m.id); });
  if (next == members.end()) {
    return Refused("declares no property after settable property " + std::to_string(kModuleInfoItems) +
                   " to hold the collection");
  }
  const int32_t collectionId = next->id;
  // Searched from the start, because the get may be declared before the member that was found.
  auto get = std::find_if(members.begin(), members.end(), [&](const DeclaredMember& m) {
    return m.id == collectionId && m.access == Access::Get;
  });
  if (get == members.end()) {
    return Refused("declares no get of the collection (" + Hex(collectionId) + ")");
  }
  if (!TakesObject(get->kind)) {
    return Refused("declares a collection (" + Hex(collectionId) + ") that is no object");
  }
  layout.collection = static_cast<size_t>(get - members.begin());
  out = layout;
  return Status::Ok();
}

}  // namespace tamboril
