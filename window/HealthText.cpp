#include "window/HealthText.h"

#include <charconv>

namespace tamboril {
namespace {

std::string Tenths(double value, std::string_view separator) {
  char buffer[32];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  if (ec != std::errc()) return "?";
  std::string out(buffer, end);
  const size_t dot = out.find('.');
  if (dot != std::string::npos) out.replace(dot, 1, separator);
  return out;
}

std::string Dotted(const Endpoint& e) {
  const uint32_t a = e.address;
  return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xFF) + '.' +
         std::to_string((a >> 8) & 0xFF) + '.' + std::to_string(a & 0xFF) + ':' +
         std::to_string(e.port);
}

}  // namespace

std::string HealthText(const health::HealthReport& r, std::string_view separator) {
  std::string out;
  auto line = [&](const std::string& text) { out += text + "\r\n"; };
  if (r.senders.empty()) line("No datagram received yet");
  for (const health::SenderHealth& s : r.senders) {
    line("From " + Dotted(s.from) + ": " + std::to_string(s.rate) + " a second, the last " +
         std::to_string(s.ageMs) + " ms ago");
  }
  static constexpr const char* kDecks[health::kDecks] = {"Deck 0", "Deck 1", "VirtualDJ"};
  for (size_t k = 0; k < health::kDecks; ++k) {
    const health::DeckHealth& d = r.decks[k];
    line(std::string(kDecks[k]) + ": " +
         (d.known ? Tenths(d.bpm, separator) + " BPM, jitter " + Tenths(d.jitterMs, separator) +
                        " ms"
                  : std::string("no beats")));
  }
  line("Beats relayed " + std::to_string(r.beatsRelayed) + ", held by the gate " +
       std::to_string(r.beatsHeld));
  line("Pings answered " + std::to_string(r.pingsAnswered));
  line("Timecode sent " + std::to_string(r.timecodesSent) + ", failed " +
       std::to_string(r.timecodesFailed));
  line("Watchdog start-ups " + std::to_string(r.watchdogStarts));
  out += "Datagrams matching no rule " + std::to_string(r.unmatched);
  return out;
}

}  // namespace tamboril
