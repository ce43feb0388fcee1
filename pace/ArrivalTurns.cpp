#include "pace/ArrivalTurns.h"

namespace tamboril::pace {

bool ArrivalTurns::TakeDatagram(bool readable, bool otherWorkWaits) {
  if (readable && (!otherWorkWaits || inARow_ < kMostPerTurn)) {
    ++inARow_;
    return true;
  }
  inARow_ = 0;
  return false;
}

void ArrivalTurns::OnNotice(uint64_t nowUs, NoticedSocket& socket) {
  const bool close = lastNoticeUs_.has_value() && nowUs - *lastNoticeUs_ < kBurstGapUs;
  lastNoticeUs_ = nowUs;
  if (!socket.Arrive() || !close || !socket.Arrive()) return;
  socket.PauseNotices();
  int taken = 2;
  while (taken < kMostPerTurn && socket.Arrive()) ++taken;
  socket.ResumeNotices();
}

}  // namespace tamboril::pace
