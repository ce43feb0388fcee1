#pragma once
// ModuleInfoObject double with its collection: keeps the values in the order written and
// the items added; any write, the collection read or an add can be made to fail.
#include <memory>
#include <utility>
#include <vector>

#include "ports/Host.h"

namespace tamboril::test {

class FakeModuleInfo final : public ModuleInfoObject {
 public:
  Status Set(int item, const ModuleValue& value) override {
    if (item == failSetItem) return Status::Fail("ModuleInfo::Set", "injected");
    values.emplace_back(item, value);
    return Status::Ok();
  }
  Status Collection(std::unique_ptr<ModuleCollection>& out) override {
    ++collectionReads;
    if (failCollection) return Status::Fail("ModuleInfo::Collection", "injected");
    out = std::make_unique<RecordingCollection>(*this);
    return Status::Ok();
  }

  std::vector<std::pair<int, ModuleValue>> values;
  std::vector<int32_t> collection;
  int collectionReads = 0;
  int failSetItem = 0;     // the item whose write fails; 0: none
  bool failCollection = false;
  int failAddAt = 0;       // the 1-based add that fails; 0: none

 private:
  class RecordingCollection final : public ModuleCollection {
   public:
    explicit RecordingCollection(FakeModuleInfo& owner) : owner_(owner) {}
    Status Add(int32_t item) override {
      if (static_cast<int>(owner_.collection.size()) + 1 == owner_.failAddAt) {
        return Status::Fail("ModuleCollection::Add", "injected");
      }
      owner_.collection.push_back(item);
      return Status::Ok();
    }

   private:
    FakeModuleInfo& owner_;
  };
};

}  // namespace tamboril::test
