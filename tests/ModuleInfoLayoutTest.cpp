// The module-information object's members picked from the host's declaration.
#include "plugin/ModuleInfoLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamboril::test {
namespace {

using Access = DeclaredMember::Access;
using Kind = DeclaredMember::Kind;

// The kinds of the thirteen values: four texts, three numbers, a text, the window, four numbers.
constexpr Kind kItemKinds[kModuleInfoItems] = {Kind::Text, Kind::Text, Kind::Text, Kind::Text,
                                               Kind::Integer, Kind::Integer, Kind::Integer, Kind::Text,
                                               Kind::Object, Kind::Integer, Kind::Integer, Kind::Integer,
                                               Kind::Integer};

// Every method returns the same object, so the calls chain, and the order of the calls is the
// order of the members handed to the layout. That order carries the meaning in these tests; the
// identifiers only tell one property from another.
struct Declaration {
  std::vector<DeclaredMember> members;
  Declaration& Method(int32_t id) { return Add(id, Access::Method, Kind::Other); }
  Declaration& Get(int32_t id, Kind kind) { return Add(id, Access::Get, kind); }
  Declaration& Put(int32_t id, Kind kind) { return Add(id, Access::Put, kind); }
  Declaration& PutRef(int32_t id, Kind kind) { return Add(id, Access::PutRef, kind); }
  // A get and a put (by reference for an object) of item n, with the kind of its value.
  Declaration& Item(int n, int32_t id) {
    // Items count from 1 and the array from 0, so n must lie in 1..13. Item 9 reads kItemKinds[8],
    // an Object, and so gets a PutRef where the other twelve get a Put.
    const Kind kind = kItemKinds[n - 1];
    // The get goes in ahead of the writer under the same id, so each item adds two members and the
    // layout has to pass over the first of them.
    Get(id, kind);
    return kind == Kind::Object ? PutRef(id, kind) : Put(id, kind);
  }
  // Items first..last at ids base+first..base+last.
  Declaration& Items(int first, int last, int32_t base) {
    // The item number is added to the base, not the position within the range: Items(10, 13,
    // 0x400) declares 0x40A to 0x40D.
    for (int n = first; n <= last; ++n) Item(n, base + n);
    return *this;
  }
  Declaration& Add(int32_t id, Access access, Kind kind) {
    members.push_back({id, access, kind});
    return *this;
  }
};

// What the layout picked: the id and access of each item's writer, then the collection's get.
struct Picked {
  std::vector<std::pair<int32_t, Access>> items;
  std::pair<int32_t, Access> collection;
};
// The layout holds indexes into the members. They are turned back into id and access here, so that
// the tests can state what was picked without counting positions. at() throws on an index past the
// end, which fails the test instead of reading foreign memory.
Picked Pick(const Declaration& d) {
  ModuleInfoLayout layout;
  const Status status = LayOutModuleInfo(d.members, layout);
  EXPECT_TRUE(status.ok()) << status.Describe();
  Picked picked;
  // An EXPECT does not leave the function, and after a refusal the layout's indexes mean nothing.
  // The empty result then fails the caller's comparison as well.
  if (!status.ok()) return picked;
  for (size_t index : layout.items) picked.items.emplace_back(d.members.at(index).id, d.members.at(index).access);
  picked.collection = {d.members.at(layout.collection).id, d.members.at(layout.collection).access};
  return picked;
}
// Builds the expected picks from ids in item order.
std::vector<std::pair<int32_t, Access>> Writers(std::vector<int32_t> ids) {
  std::vector<std::pair<int32_t, Access>> out;
  for (size_t i = 0; i < ids.size(); ++i) {
    // i counts from 0 and the tool item from 1, hence the i + 1: the ninth id, at i = 8, is the
    // one expected by reference.
    out.emplace_back(ids[i], i + 1 == kModuleInfoToolItem ? Access::PutRef : Access::Put);
  }
  return out;
}

TEST(ModuleInfoLayout, TakesEachItemsPutAndTheCollectionAfterThem) {
  Declaration d;
  // The plain shape: 26 members for the thirteen items, then one get of an object under the next
  // id, which is the collection.
  d.Items(1, 13, 0x68030000).Get(0x6803000E, Kind::Object);
  const Picked picked = Pick(d);
  EXPECT_EQ(picked.items, Writers({0x68030001, 0x68030002, 0x68030003, 0x68030004, 0x68030005, 0x68030006,
                                   0x68030007, 0x68030008, 0x68030009, 0x6803000A, 0x6803000B, 0x6803000C,
                                   0x6803000D}));
  EXPECT_EQ(picked.collection, std::make_pair(0x6803000E, Access::Get));
}

// Another order of identifiers, with methods, gets and read-only properties among the items.
TEST(ModuleInfoLayout, PassesOverMethodsGetsAndReadOnlyProperties) {
  // From item 4 to item 9 the ids fall (0x304, 0x205, 0x104, 0x103, 0x50, 0x7), so picking by
  // sorted id would give the wrong items. The object get 0x902 stands before the thirteenth item
  // and must not pass for the collection; after the thirteenth, 0x77 comes first and wins over
  // 0x903.
  Declaration d;
  d.Method(0x10).Get(0x900, Kind::Integer)            // a read-only property first
      .Items(1, 4, 0x300)
      .Method(0x11).Method(0x12)
      .Item(5, 0x205).Get(0x901, Kind::Text)          // read-only between the numbers
      .Item(6, 0x104).Item(7, 0x103)
      .Get(0x902, Kind::Object).Item(8, 0x50)         // an object nobody may write
      .Item(9, 0x7).Method(0x13)
      .Items(10, 13, 0x400)
      .Method(0x14).Get(0x77, Kind::Object).Get(0x903, Kind::Object);
  const Picked picked = Pick(d);
  EXPECT_EQ(picked.items, Writers({0x301, 0x302, 0x303, 0x304, 0x205, 0x104, 0x103, 0x50, 0x7, 0x40A, 0x40B,
                                   0x40C, 0x40D}));
  EXPECT_EQ(picked.collection, std::make_pair(0x77, Access::Get));
}

// Were the two writers of id 1 counted apart, its PutRef would take the second place and push
// 0x102 to the third. The checks of items[1] and items[9] would show such a shift after either
// doubled property.
TEST(ModuleInfoLayout, CountsPutAndPutRefOfOnePropertyOnce) {
  Declaration d;
  // Item 1 a Variant with both (written by value), item 9 a Variant with both (by reference).
  d.Get(1, Kind::Variant).Put(1, Kind::Variant).PutRef(1, Kind::Variant).Items(2, 8, 0x100);
  // A Variant is accepted in all three roles here: as a plain value in item 1, as the window in
  // item 9 and as the collection.
  d.PutRef(9, Kind::Variant).Put(9, Kind::Variant).Items(10, 13, 0x100).Get(0x200, Kind::Variant);
  const Picked picked = Pick(d);
  ASSERT_EQ(picked.items.size(), 13u);
  EXPECT_EQ(picked.items[0], std::make_pair(1, Access::Put));
  EXPECT_EQ(picked.items[1].first, 0x102);
  EXPECT_EQ(picked.items[8], std::make_pair(9, Access::PutRef));
  EXPECT_EQ(picked.items[9].first, 0x10A);
  EXPECT_EQ(picked.collection, std::make_pair(0x200, Access::Get));
}

TEST(ModuleInfoLayout, WritesAnObjectByValueWhenItHasNoPutRef) {
  Declaration d;
  // Item 9 is declared by hand because Item() would give it a PutRef. With a Put of an object as
  // its only writer, that Put is what the layout takes.
  d.Items(1, 8, 0x100).Put(0x109, Kind::Object).Items(10, 13, 0x100).Get(0x200, Kind::Object);
  EXPECT_EQ(Pick(d).items.at(8), std::make_pair(0x109, Access::Put));
}

// The collection is the next property after the thirteenth, whatever else the thirteen declare
// there and whether or not it can be set itself.
TEST(ModuleInfoLayout, FindsTheCollectionPastTheItemsOwnMembers) {
  Declaration d;
  // Item 13 declares its put before its get, so that get, the late get of item 3 and a method all
  // stand between the last writer and the collection. The ids 0x10D and 0x103 already belong to
  // items, which leaves 0x300 as the next property. Its get is picked although its PutRef comes
  // first, and 0x301 is too late.
  d.Items(1, 12, 0x100).Put(0x10D, Kind::Integer).Get(0x10D, Kind::Integer).Get(0x103, Kind::Text)
      .Method(0x1).PutRef(0x300, Kind::Object).Get(0x300, Kind::Object).Get(0x301, Kind::Object);
  EXPECT_EQ(Pick(d).collection, std::make_pair(0x300, Access::Get));
}

// The text in says is only a part of the expected message; the test searches for it and does not
// compare the whole.
struct Refusal {
  const char* name;
  Declaration declaration;
  const char* says;
};

// Thirteen well-formed items, 0x101 to 0x10D, with no collection, so a case can append just the
// ending it wants refused.
Declaration Thirteen() { return Declaration().Items(1, 13, 0x100); }

TEST(ModuleInfoLayout, RefusesADeclarationOfTheWrongShape) {
  // The cases follow the stages of a declaration: the number of settable properties, then the kind
  // each one takes, then the collection. Messages give the item's position and its id in eight hex
  // digits, so 0x109 reads 0x00000109. In the second case 0x10D has only a get, which leaves
  // twelve that can be set.
  const Refusal cases[] = {
      {"nothing declared", Declaration(), "declares 0 settable properties, not 13"},
      {"twelve settable, the thirteenth read-only",
       Declaration().Items(1, 12, 0x100).Get(0x10D, Kind::Integer).Get(0x200, Kind::Object),
       "declares 12 settable properties, not 13"},
      {"the ninth takes text",
       Declaration().Items(1, 8, 0x100).Put(0x109, Kind::Text).Items(10, 13, 0x100).Get(0x200, Kind::Object),
       "settable property 9 (0x00000109) that takes no object"},
      {"the ninth takes a number by reference",
       Declaration().Items(1, 8, 0x100).PutRef(0x109, Kind::Integer).Items(10, 13, 0x100).Get(0x200, Kind::Object),
       "settable property 9 (0x00000109) that takes no object"},
      {"the ninth is indexed",
       Declaration().Items(1, 8, 0x100).PutRef(0x109, Kind::Other).Items(10, 13, 0x100).Get(0x200, Kind::Object),
       "settable property 9 (0x00000109) that takes no object"},
      {"the third takes only an object",
       Declaration().Items(1, 2, 0x100).PutRef(0x103, Kind::Object).Items(4, 13, 0x100).Get(0x200, Kind::Object),
       "settable property 3 (0x00000103) that takes no text or number"},
      {"the twelfth takes a type of no kind",
       Declaration().Items(1, 11, 0x100).Put(0x10C, Kind::Other).Item(13, 0x10D).Get(0x200, Kind::Object),
       "settable property 12 (0x0000010C) that takes no text or number"},
      {"nothing after the thirteenth", Thirteen(), "declares no property after settable property 13"},
      {"only methods and the items' own gets after it", Thirteen().Method(0x1).Get(0x105, Kind::Integer),
       "declares no property after settable property 13"},
      {"the next property is a text", Thirteen().Put(0x200, Kind::Text).Get(0x200, Kind::Text).Get(0x201, Kind::Object),
       "declares a collection (0x00000200) that is no object"},
      {"the next property cannot be read", Thirteen().PutRef(0x200, Kind::Object).Get(0x201, Kind::Object),
       "declares no get of the collection (0x00000200)"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleInfoLayout layout;
    // A mark no case could produce, as each declares fewer than thirty members. Finding it
    // unchanged afterwards shows that the output is filled only on success.
    layout.collection = 99;
    const Status status = LayOutModuleInfo(c.declaration.members, layout);
    // The lines below read the failure, which exists only in a refused status, so this has to stop
    // the test. It also ends the loop; the trace names the case it stopped at.
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.failure().origin, "ModuleInfo");
    EXPECT_NE(status.failure().message.find(c.says), std::string::npos) << status.failure().message;
    EXPECT_NE(status.failure().message.find("nothing was written"), std::string::npos);
    EXPECT_EQ(layout.collection, 99u) << "a refused layout is left as it was";
  }
}

}  // namespace
}  // namespace tamboril::test
