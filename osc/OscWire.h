#pragma once
// The few OSC byte layouts the plug-in relies on. It does not parse OSC: a datagram is one
// byte string, addresses are prefix tests and the argument is the last four bytes.
#include <cstdint>
#include <string_view>

namespace tamboril::osc {

inline constexpr std::string_view kPing = "/__PING";
inline constexpr std::string_view kVirtualDjPhase = "/VirtualDJ/Phase";
inline constexpr std::string_view kTraktorXFader = "/Traktor.XFader";
inline constexpr std::string_view kTraktorDeck1Beat = "/Traktor.Deck1.Beat";
inline constexpr std::string_view kTraktorDeck0Beat = "/Traktor.Deck0.Beat";
inline constexpr std::string_view kTraktorDeck1Seek = "/Traktor.Deck1.Seek";
inline constexpr std::string_view kTraktorDeck0Seek = "/Traktor.Deck0.Seek";
inline constexpr std::string_view kTraktor = "/Traktor";

inline constexpr size_t kBundleHeaderSize = 20;

// "/__PONG" with the string argument "DMXControl": 24 bytes, the same for every ping.
inline constexpr std::string_view kPong{
    "/__PONG\0,s\0\0DMXControl\0\0", 24};
static_assert(kPong.size() == 24);

// Byte-exact prefix test over the literal's length; a shorter text never matches.
constexpr bool BeginsWith(std::string_view text, std::string_view literal) {
  return text.size() >= literal.size() && text.substr(0, literal.size()) == literal;
}

// Big-endian IEEE single, rounded half-to-even to thousandths (a NaN or an infinity stays
// as it is). 0 unless exactly four bytes.
float DecodeOscFloat(std::string_view text);
// Low 16 bits of a big-endian 32-bit integer, as signed. 0 unless exactly four bytes.
int16_t DecodeOscInt(std::string_view text);

}  // namespace tamboril::osc
