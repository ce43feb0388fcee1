#pragma once
// The checks of a contract case: failures and skips come back as text, so that the gtest
// runner and tamboril-wintest.exe can each report them their own way.
#include <string>
#include <utility>
#include <vector>

namespace tamboril::contract {

class Checks {
 public:
  void operator()(bool ok, std::string what) {
    ++count_;
    if (!ok) failures_.push_back(std::move(what));
  }
  // The case cannot be set up on this system; `why` says what is missing.
  void Skip(std::string why) { skipped_.push_back(std::move(why)); }
  int count() const { return count_; }
  const std::vector<std::string>& failures() const { return failures_; }
  const std::vector<std::string>& skipped() const { return skipped_; }

 private:
  int count_ = 0;
  std::vector<std::string> failures_;
  std::vector<std::string> skipped_;
};

}  // namespace tamboril::contract
