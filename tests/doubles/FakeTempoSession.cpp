#include "tests/doubles/FakeTempoSession.h"

#include <cmath>

namespace tamboril::test {
namespace {

void Put(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Entry(std::string& out, const char* key, uint32_t size) {
  out.append(key, 4);
  Put(out, size, 4);
}

}  // namespace

std::string LinkAnnouncement(uint8_t type, uint64_t node, uint64_t session, double bpm,
                             uint8_t ttl, bool playing) {
  std::string out("_asdp_v\x01", 8);
  out += static_cast<char>(type);
  out += static_cast<char>(ttl);
  Put(out, 0, 2);
  Put(out, node, 8);
  if (type == 3) return out;
  Entry(out, "tmln", 24);
  Put(out, bpm > 0.0 ? static_cast<uint64_t>(std::llround(60e6 / bpm)) : 0, 8);
  Put(out, 0, 8);
  Put(out, 0, 8);
  Entry(out, "sess", 8);
  Put(out, session, 8);
  Entry(out, "stst", 17);
  out += static_cast<char>(playing ? 1 : 0);
  Put(out, 0, 8);
  Put(out, 0, 8);
  return out;
}

}  // namespace tamboril::test
