#pragma once
// The hidden command of a stand-in host started with --test-manual-timers. The plug-in's two
// timers then never tick by themselves: "tick timer1" or "tick timer2" delivers one tick of
// that timer now, as the system would when its interval has passed. Scripts decide when the
// tempo gate opens and when the watchdog runs, instead of racing the clock. The plug-in is
// not told and has no such mode; without the option, "tick" is an unknown command.
//
// Shared by both stand-in hosts so that their texts cannot drift.
#include <algorithm>
#include <string>
#include <string_view>

#include "ports/System.h"

namespace tamboril::host {

constexpr std::string_view kManualTimersOption = "--test-manual-timers";

struct TickCommand {
  bool matched = false;  // the line is a tick command, well formed or not
  TimerId timer = TimerId::Timer1;
  std::string error;  // set when the line was not understood
};

// Words as in any command line: blanks or tabs apart, a trailing CR ignored.
inline TickCommand ParseTickCommand(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto word = [&line]() {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
      line = {};
      return std::string_view{};
    }
    line.remove_prefix(start);
    const size_t end = std::min(line.find_first_of(" \t"), line.size());
    const std::string_view w = line.substr(0, end);
    line.remove_prefix(end);
    return w;
  };
  TickCommand tick;
  if (word() != "tick") return tick;
  tick.matched = true;
  const std::string_view name = word();
  if (name.empty() || !word().empty()) {
    tick.error = "tick needs one timer, as in \"tick timer1\" (timer1 or timer2)";
  } else if (name == "timer1") {
    tick.timer = TimerId::Timer1;
  } else if (name == "timer2") {
    tick.timer = TimerId::Timer2;
  } else {
    tick.error = "tick: no timer \"" + std::string(name) + "\" (timer1 or timer2)";
  }
  return tick;
}

// A stopped timer does not tick: the command then changes nothing.
inline std::string TimerNotRunning(TimerId id) {
  return std::string("tick: ") + (id == TimerId::Timer1 ? "Timer1" : "Timer2") + " is not running";
}

}  // namespace tamboril::host
