#pragma once
// HelperObject double: records each call as the stand-in host prints it
// ("UserInteraction", "Send 9 2 0"); either call can be made to fail.
#include <string>
#include <vector>

#include "ports/Host.h"

namespace tamboril::test {

class RecordingHelper final : public HelperObject {
 public:
  Status MyStreamUserInteraction() override {
    calls.push_back("UserInteraction");
    return failUserInteraction ? Status::Fail("Helper::UserInteraction", "injected") : Status::Ok();
  }
  Status MessagesSend(int32_t message, int16_t arg1, int16_t arg2) override {
    calls.push_back("Send " + std::to_string(message) + " " + std::to_string(arg1) + " " +
                    std::to_string(arg2));
    return failSend ? Status::Fail("Helper::Send", "injected") : Status::Ok();
  }
  int beats() const {
    int n = 0;
    for (const std::string& c : calls) n += c == "UserInteraction";
    return n;
  }
  std::vector<std::string> calls;
  bool failUserInteraction = false;
  bool failSend = false;
};

}  // namespace tamboril::test
