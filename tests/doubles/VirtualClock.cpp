#include "tests/doubles/VirtualClock.h"

namespace tamboril::test {

namespace {
const char* Name(TimerId id) { return id == TimerId::Timer1 ? "Timer1" : "Timer2"; }
}  // namespace

void VirtualClock::Start(TimerId id, uint32_t intervalMs) {
  Note(journal, std::string("timer.Start ") + Name(id) + " " + std::to_string(intervalMs));
  Timer& t = timer(id);
  t.running = true;
  t.interval = intervalMs;
  t.startedAt = now_;
  t.due = now_ + (intervalMs == 0 ? 1 : intervalMs);
  t.generation = ++generation_;
  ++t.starts;
}

void VirtualClock::Stop(TimerId id) {
  Note(journal, std::string("timer.Stop ") + Name(id));
  Timer& t = timer(id);
  t.running = false;
  t.generation = ++generation_;
}

void VirtualClock::Sleep(uint32_t ms) {
  Note(journal, "sleep " + std::to_string(ms));
  sleeps.push_back(ms);
  now_ += ms;
  if (onSleep) onSleep(ms);
}

void VirtualClock::Advance(uint64_t ms) { AdvanceTo(now_ + ms); }

void VirtualClock::AdvanceTo(uint64_t time) {
  for (;;) {
    // The earliest due tick; Timer1 first on a tie, as it was set up first.
    Timer* next = nullptr;
    TimerId nextId = TimerId::Timer1;
    for (TimerId id : {TimerId::Timer1, TimerId::Timer2}) {
      Timer& t = timer(id);
      if (t.running && t.due <= time && (next == nullptr || t.due < next->due)) {
        next = &t;
        nextId = id;
      }
    }
    if (next == nullptr) break;
    if (next->due > now_) now_ = next->due;
    const uint64_t generation = next->generation;
    ++next->ticks;
    if (sink) sink(nextId);
    // A periodic timer comes round again unless the tick stopped or restarted it. A tick
    // that came late (the thread was blocked) is not repeated for the time it missed.
    if (next->running && next->generation == generation) {
      next->due += next->interval == 0 ? 1 : next->interval;
      if (next->due <= now_) next->due = now_ + (next->interval == 0 ? 1 : next->interval);
    }
  }
  if (time > now_) now_ = time;
}

}  // namespace tamboril::test
