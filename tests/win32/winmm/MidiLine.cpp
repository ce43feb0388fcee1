// The double's "midi" line, written by the stand-in host's own formatter, so that a message
// the plug-in sends reads the same whichever host shows it.
#include <windows.h>

#include <string>

#include "host/Protocol.h"

extern "C" void WriteMidiLine(const unsigned char* bytes, unsigned long count) {
  try {
    std::string line = tamboril::host::MidiLine(bytes, count);
    line += '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  } catch (...) {
    // No memory for the line: the message still reaches the device; only its line is lost.
  }
}
