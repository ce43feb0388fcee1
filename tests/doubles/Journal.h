#pragma once
// One ordered record shared by several doubles, so that a test can check the order of
// calls that cross ports (socket, MIDI, wait, files).
#include <string>
#include <vector>

namespace tamboril::test {

struct Journal {
  std::vector<std::string> entries;
  void Add(std::string entry) { entries.push_back(std::move(entry)); }
  void Clear() { entries.clear(); }
};

inline void Note(Journal* journal, std::string entry) {
  if (journal != nullptr) journal->Add(std::move(entry));
}

}  // namespace tamboril::test
