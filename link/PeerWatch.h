#pragma once
// The nodes seen in the Link discovery group, kept in a table of fixed size whatever arrives:
// how many are alive, how long the oldest of their sessions has been seen, and whether the
// group looks flooded (more live nodes than any real booth has).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "link/Announcement.h"

namespace tamboril::link {

class PeerWatch {
 public:
  static constexpr size_t kCapacity = 64;
  // More live nodes than this is a flood: a booth has a handful of Link peers.
  static constexpr size_t kFloodNodes = 32;
  // Link announces a time to live of 5 s; a node that claims longer is held no longer than
  // this, so that made-up nodes leave the table soon after they stop.
  static constexpr uint64_t kMaxTtlUs = 10'000'000;

  void Take(const Announcement& a, uint64_t nowUs);
  void Clear() { *this = PeerWatch{}; }

  size_t Live(uint64_t nowUs) const;
  // How long the longest-seen session of a live node has been seen, 0 when none.
  uint64_t OldestSessionAgeUs(uint64_t nowUs) const;
  // The tempo that the node of that session announced last, if any.
  std::optional<double> OldestSessionBpm(uint64_t nowUs) const;
  // Too many live nodes now, or a node pushed out of the full table less than kMaxTtlUs ago
  // (it may still be announcing).
  bool Flooded(uint64_t nowUs) const;

 private:
  struct Node {
    bool used = false;
    uint64_t id = 0;
    uint64_t session = 0;
    uint64_t sessionSinceUs = 0;
    uint64_t lastUs = 0;
    uint64_t expiresUs = 0;
    std::optional<double> bpm;
  };
  const Node* Oldest(uint64_t nowUs) const;

  std::array<Node, kCapacity> nodes_{};
  std::optional<uint64_t> overflowAtUs_;
};

}  // namespace tamboril::link
