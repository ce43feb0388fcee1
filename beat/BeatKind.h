#pragma once
// What the host is sent for each beat; the window's option buttons choose it, and the
// stand-in hosts name it the same way.

namespace tamboril {

enum class BeatKind : int { Tap = 0, Sync = 1 };

}  // namespace tamboril
