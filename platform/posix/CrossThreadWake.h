#pragma once
// A wake from another thread into the poll loop (an eventfd): Link's threads post here, and
// the window's thread, woken by the descriptor, takes it and asks the session what changed.
// Posts that come before the take are one wake.
namespace tamboril::posix {

class CrossThreadWake {
 public:
  CrossThreadWake();
  ~CrossThreadWake();
  CrossThreadWake(const CrossThreadWake&) = delete;
  CrossThreadWake& operator=(const CrossThreadWake&) = delete;

  // Safe from any thread; never blocks.
  void Post();
  // On the polling thread: true when a post was waiting, which it clears.
  bool Take();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace tamboril::posix
