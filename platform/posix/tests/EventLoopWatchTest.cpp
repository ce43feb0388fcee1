// The poll loop's watched descriptors: an adapter's descriptor is handed out on the loop's
// thread, a missing one is left out, and one that stays readable starves nothing.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/CrossThreadWake.h"
#include "platform/posix/EventLoop.h"

namespace tamboril::posix {
namespace {

class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  ~Pipe() {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  int read() const { return fds_[0]; }
  void Write(const std::string& s) {
    ASSERT_EQ(::write(fds_[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  void CloseWrite() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(EventLoopWatch, AReadableDescriptorComesBeforeTheTurnsLineAndStarvesNothing) {
  EventLoop loop;
  Pipe input;
  loop.SetInput(input.read());
  input.Write("a\nb\nc\n");
  input.CloseWrite();
  // Posted once and never taken: readable at every turn, like a flooded socket.
  CrossThreadWake flooded;
  flooded.Post();
  std::vector<std::string> events;
  loop.WatchDescriptor({[&] { return flooded.fd(); }, [&] { events.emplace_back("w"); }});
  loop.WatchDescriptor({[] { return -1; }, [&] { events.emplace_back("never"); }});
  EventLoop::Handlers h;
  h.line = [&](std::string_view l, bool) { events.emplace_back(l); };
  EXPECT_EQ(loop.Run(h), EventLoop::End::EndOfInput);
  ASSERT_GE(events.size(), 6u);
  // Each line is preceded by the watch's turn; no turn is the watch's alone forever.
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 6),
            (std::vector<std::string>{"w", "a", "w", "b", "w", "c"}));
}

TEST(EventLoopWatch, QuitFromAWatchEndsTheRun) {
  EventLoop loop;
  loop.SetInput(-1);
  CrossThreadWake wake;
  wake.Post();
  int calls = 0;
  loop.WatchDescriptor({[&] { return wake.fd(); }, [&] {
                          ++calls;
                          wake.Take();
                          loop.Quit();
                        }});
  EXPECT_EQ(loop.Run({}), EventLoop::End::Quit);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tamboril::posix
