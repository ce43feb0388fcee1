#pragma once
// A broken promise ends the run, so that libFuzzer keeps the input that broke it.
#include <cstdio>
#include <cstdlib>

namespace tamboril::fuzz {

[[noreturn]] inline void Broken(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

}  // namespace tamboril::fuzz

#define CHECK(cond)                                \
  do {                                             \
    if (!(cond)) ::tamboril::fuzz::Broken(#cond);  \
  } while (0)
