/*
 * Tells the host of a beat before changing the indicator and gate.
 */
#include "beat/BeatRelay.h"

namespace tamboril {

namespace {
constexpr int32_t kSendMessage = 9;
constexpr int16_t kTap = 1;
constexpr int16_t kSync = 2;
}  // namespace

void BeatRelay::TriggerBeat(BeatKind kind) {
  // The copy keeps the helper alive through both calls, even if the referenced pointer is reset
  // meanwhile.
  if (const std::shared_ptr<HelperObject> helper = helper_) {
    (void)helper->MyStreamUserInteraction();
    (void)helper->MessagesSend(kSendMessage, kind == BeatKind::Tap ? kTap : kSync, 0);
  }
  indicatorShown_ = !indicatorShown_;
  gate_.Close();
}

}  // namespace tamboril
