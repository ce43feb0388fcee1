#include "link/PeerWatch.h"

#include <algorithm>

namespace tamboril::link {

void PeerWatch::Take(const Announcement& a, uint64_t nowUs) {
  Node* found = nullptr;
  for (Node& n : nodes_) {
    if (n.used && n.id == a.node) found = &n;
  }
  // A ByeBye, or an announcement that lives for no time, ends the node.
  if (a.kind == AnnouncementKind::ByeBye || a.ttlSeconds == 0) {
    if (found != nullptr) *found = Node{};
    return;
  }
  const uint64_t session = a.session.value_or(0);
  if (found == nullptr) {
    // A free or expired slot first, else the one heard from longest ago.
    Node* pick = &nodes_[0];
    for (Node& n : nodes_) {
      const bool free = !n.used || n.expiresUs <= nowUs;
      const bool pickFree = !pick->used || pick->expiresUs <= nowUs;
      if (free && !pickFree) pick = &n;
      if (free == pickFree && n.lastUs < pick->lastUs) pick = &n;
    }
    if (pick->used && pick->expiresUs > nowUs) overflowAtUs_ = nowUs;
    *pick = Node{true, a.node, session, nowUs, nowUs, 0, {}};
    found = pick;
  } else if (found->session != session || found->expiresUs <= nowUs) {
    found->session = session;
    found->sessionSinceUs = nowUs;
  }
  found->lastUs = nowUs;
  found->expiresUs = nowUs + std::min<uint64_t>(uint64_t{a.ttlSeconds} * 1'000'000, kMaxTtlUs);
  if (a.bpm) found->bpm = a.bpm;
}

size_t PeerWatch::Live(uint64_t nowUs) const {
  return static_cast<size_t>(std::count_if(nodes_.begin(), nodes_.end(), [&](const Node& n) {
    return n.used && n.expiresUs > nowUs;
  }));
}

const PeerWatch::Node* PeerWatch::Oldest(uint64_t nowUs) const {
  const Node* oldest = nullptr;
  for (const Node& n : nodes_) {
    if (!n.used || n.expiresUs <= nowUs) continue;
    if (oldest == nullptr || n.sessionSinceUs < oldest->sessionSinceUs) oldest = &n;
  }
  return oldest;
}

uint64_t PeerWatch::OldestSessionAgeUs(uint64_t nowUs) const {
  const Node* n = Oldest(nowUs);
  return n == nullptr || nowUs < n->sessionSinceUs ? 0 : nowUs - n->sessionSinceUs;
}

std::optional<double> PeerWatch::OldestSessionBpm(uint64_t nowUs) const {
  const Node* n = Oldest(nowUs);
  return n == nullptr ? std::nullopt : n->bpm;
}

bool PeerWatch::Flooded(uint64_t nowUs) const {
  if (overflowAtUs_ && nowUs - *overflowAtUs_ < kMaxTtlUs) return true;
  return Live(nowUs) > kFloodNodes;
}

}  // namespace tamboril::link
