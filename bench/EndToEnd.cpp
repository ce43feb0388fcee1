// tamboril-bench: the end-to-end figures of the native stand-in host, each printed beside
// its reference measured in the same run on the same loopback:
//   - ping to pong round trip (median, 99th percentile) against a bare UDP echo in C;
//   - beat datagram to the host's "host UserInteraction" line against the bare program's
//     line for a datagram;
//   - the highest rate of pings answered without loss beyond the bare echo's at that rate;
//   - resident memory and CPU of the idle host and under 500 datagrams a second.
// Figures only: it fails only when it cannot run (a program missing, the port taken).
//
//   tamboril-bench [--quick] [--host PATH] [--echo PATH] [--samples N] [--server-pid PID]
// --server-pid names a process that does part of the host's work (Wine's wineserver, under
// bench/win32/wine_bench.py): its CPU is shown beside the host's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ns(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }
double Us(Clock::duration d) { return Ns(d) / 1000.0; }

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "tamboril-bench: %s\n", what.c_str());
  std::exit(1);
}

// ---------------------------------------------------------------- datagrams (OSC 1.0)

std::string Padded(std::string s) {
  s.push_back('\0');
  while (s.size() % 4 != 0) s.push_back('\0');
  return s;
}
std::string Be32(uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  return std::string(b, 4);
}
std::string Message(const std::string& address, char tag, uint32_t bits) {
  return Padded(address) + Padded(std::string(",") + tag) + Be32(bits);
}
uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
std::string Bundle(const std::string& element) {
  return Padded("#bundle") + Be32(0) + Be32(1) + Be32(static_cast<uint32_t>(element.size())) +
         element;
}
const std::string kPing = Padded("/__PING") + Padded(",");
std::string Phase(int32_t v) { return Message("/VirtualDJ/Phase", 'i', static_cast<uint32_t>(v)); }
std::string Traktor(const std::string& address, float v) {
  return Bundle(Message(address, 'f', FloatBits(v)));
}

// ---------------------------------------------------------------- a child program

// A child with its standard input and output on pipes; a thread stamps each output line
// with the time it was read.
class Child {
 public:
  struct Line {
    std::string text;
    Clock::time_point at;
  };

  explicit Child(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) Die("pipe");
    pid_ = fork();
    if (pid_ < 0) Die("fork");
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]); close(in[1]); close(out[0]); close(out[1]);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    reader_ = std::thread([this] { Read(); });
  }

  ~Child() {
    if (stdin_ >= 0) close(stdin_);
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    reader_.join();
    close(stdout_);
  }

  pid_t pid() const { return pid_; }

  void Write(const std::string& line) {
    const std::string l = line + "\n";
    if (write(stdin_, l.data(), l.size()) < 0) Die("write to child");
  }

  // The next line that starts with `prefix`, or false after `timeout`. Earlier lines go.
  bool WaitFor(const std::string& prefix, Line& got, Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      while (!lines_.empty()) {
        Line l = std::move(lines_.front());
        lines_.pop_front();
        if (l.text.rfind(prefix, 0) == 0) {
          got = std::move(l);
          return true;
        }
      }
      if (ended_) return false;
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && lines_.empty()) return false;
    }
  }
  void Discard() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  void Read() {
    std::string partial;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(stdout_, buf, sizeof buf);
      const auto at = Clock::now();
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
          lines_.push_back({partial, at});
          partial.clear();
        } else {
          partial.push_back(buf[i]);
        }
      }
      cv_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Line> lines_;
  bool ended_ = false;
};

// ---------------------------------------------------------------- a UDP client

class Udp {
 public:
  Udp() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Die("bind client");
    int size = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~Udp() { close(fd_); }
  void Send(uint16_t port, const std::string& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // A datagram within `timeoutMs`; false otherwise.
  bool Receive(int timeoutMs) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[65536];
    return recv(fd_, buf, sizeof buf, 0) >= 0;
  }
  void Drain() const {
    char buf[65536];
    while (recv(fd_, buf, sizeof buf, MSG_DONTWAIT) >= 0) {}
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

constexpr uint16_t kHostPort = 10002;

bool PortFree() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kHostPort);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// ---------------------------------------------------------------- figures

struct Stats {
  double median = 0, p99 = 0, max = 0;
  size_t lost = 0, count = 0;
};

Stats Summarise(std::vector<double> v, size_t lost) {
  Stats s;
  s.lost = lost;
  s.count = v.size();
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  s.max = v.back();
  return s;
}

void PrintPair(const char* what, const Stats& t, const Stats& r) {
  std::printf("%-34s tamboril median %7.1f us  p99 %7.1f us  max %8.1f us  lost %zu/%zu\n",
              what, t.median, t.p99, t.max, t.lost, t.count + t.lost);
  std::printf("%-34s bare     median %7.1f us  p99 %7.1f us  max %8.1f us  lost %zu/%zu\n",
              "", r.median, r.p99, r.max, r.lost, r.count + r.lost);
  std::printf("%-34s ratio    median %7.2f     p99 %7.2f\n", "",
              r.median > 0 ? t.median / r.median : 0, r.p99 > 0 ? t.p99 / r.p99 : 0);
}

// Round trips of a ping, alternating between the two targets so that both see the same
// machine at the same moments.
void RoundTrips(uint16_t echoPort, int samples) {
  Udp udp;
  std::vector<double> host, echo;
  size_t hostLost = 0, echoLost = 0;
  for (int i = 0; i < samples; ++i) {
    for (const uint16_t port : {kHostPort, echoPort}) {
      udp.Drain();
      const auto t0 = Clock::now();
      udp.Send(port, kPing);
      const bool got = udp.Receive(200);
      const double us = Us(Clock::now() - t0);
      auto& v = port == kHostPort ? host : echo;
      if (got) v.push_back(us); else ++(port == kHostPort ? hostLost : echoLost);
    }
  }
  PrintPair("ping -> pong round trip", Summarise(host, hostLost), Summarise(echo, echoLost));
}

// From sending a datagram to the line it causes, as read from the program's output.
void BeatDelays(Child& host, Child& printer, uint16_t printerPort, int samples,
                int traktorSamples) {
  Udp udp;
  std::vector<double> phase, bare, traktor;
  size_t phaseLost = 0, bareLost = 0, traktorLost = 0;
  Child::Line line;
  for (int i = 0; i < samples; ++i) {
    // A phase lower than the last one is a beat whatever the gate's state.
    udp.Send(kHostPort, Phase(1));
    host.Discard();
    std::this_thread::sleep_for(200us);
    host.Discard();
    auto t0 = Clock::now();
    udp.Send(kHostPort, Phase(0));
    if (host.WaitFor("host UserInteraction", line, 200ms)) phase.push_back(Us(line.at - t0));
    else ++phaseLost;

    printer.Discard();
    t0 = Clock::now();
    udp.Send(printerPort, Phase(0));
    if (printer.WaitFor("datagram", line, 200ms)) bare.push_back(Us(line.at - t0));
    else ++bareLost;
  }
  PrintPair("phase beat -> UserInteraction", Summarise(phase, phaseLost), Summarise(bare, bareLost));
  // A Traktor beat passes only with the gate open, 200 ms after the last beat, so each one
  // finds the host asleep; the bare program is measured after the same pause.
  std::vector<double> bareCold;
  size_t bareColdLost = 0;
  for (int i = 0; i < traktorSamples; ++i) {
    std::this_thread::sleep_for(230ms);
    host.Discard();
    auto t0 = Clock::now();
    udp.Send(kHostPort, Traktor("/Traktor.Deck0.Beat", 1.0f));
    if (host.WaitFor("host UserInteraction", line, 200ms)) traktor.push_back(Us(line.at - t0));
    else ++traktorLost;
    std::this_thread::sleep_for(230ms);
    printer.Discard();
    t0 = Clock::now();
    udp.Send(printerPort, Traktor("/Traktor.Deck0.Beat", 1.0f));
    if (printer.WaitFor("datagram", line, 200ms)) bareCold.push_back(Us(line.at - t0));
    else ++bareColdLost;
  }
  if (traktorSamples > 0) {
    PrintPair("Traktor beat -> UserInteraction", Summarise(traktor, traktorLost),
              Summarise(bareCold, bareColdLost));
  }
}

// Sends `rate` pings a second for `seconds` and counts the replies.
double LossAt(uint16_t port, double rate, double seconds) {
  Udp udp;
  std::atomic<size_t> received{0};
  std::atomic<bool> stop{false};
  std::thread counter([&] {
    char buf[256];
    pollfd p{udp.fd(), POLLIN, 0};
    while (!stop.load()) {
      if (poll(&p, 1, 20) > 0) {
        while (recv(udp.fd(), buf, sizeof buf, MSG_DONTWAIT) >= 0) ++received;
      }
    }
  });
  const size_t total = static_cast<size_t>(rate * seconds);
  const auto start = Clock::now();
  for (size_t sent = 0; sent < total;) {
    const auto due = static_cast<size_t>(Ns(Clock::now() - start) * rate / 1e9);
    for (; sent < std::min(due, total); ++sent) udp.Send(port, kPing);
  }
  std::this_thread::sleep_for(100ms);  // the last replies
  stop = true;
  counter.join();
  return 1.0 - static_cast<double>(received.load()) / static_cast<double>(total);
}

void Throughput(uint16_t echoPort, bool quick) {
  const std::vector<double> rates = quick ? std::vector<double>{10000, 50000}
                                          : std::vector<double>{10000, 25000, 50000, 75000,
                                                                100000, 125000, 150000, 200000,
                                                                300000};
  const double seconds = quick ? 0.2 : 0.5;
  double best = 0, hostClean = 0, echoClean = 0;
  bool hostLost = false, echoLost = false;
  std::printf("%-34s %10s %14s %14s\n", "throughput: pings per second", "rate", "tamboril loss",
              "bare loss");
  for (const double rate : rates) {
    // Best of three: a watchdog start-up (every 5 s) closes the port for 30 ms and can fall
    // into one trial, never into all three.
    double host = 1, echo = 1;
    for (int trial = 0; trial < 3; ++trial) {
      host = std::min(host, LossAt(kHostPort, rate, seconds));
      echo = std::min(echo, LossAt(echoPort, rate, seconds));
    }
    std::printf("%-34s %10.0f %13.3f%% %13.3f%%\n", "", rate, host * 100, echo * 100);
    if (host <= echo + 0.001) best = rate;
    // The highest rate below which nothing at all was lost.
    if (host == 0 && !hostLost) hostClean = rate; else hostLost = true;
    if (echo == 0 && !echoLost) echoClean = rate; else echoLost = true;
    if (host > 0.5) break;
  }
  std::printf("%-34s %10.0f datagrams/s (loss within 0.1 point of the bare echo's)\n",
              "highest rate without extra loss", best);
  std::printf("%-34s %10.0f datagrams/s (bare echo: %.0f)\n", "highest rate without any loss",
              hostClean, echoClean);
}

struct Usage {
  long rssKb = 0;
  long hwmKb = 0;
  double cpuSeconds = 0;
};

Usage ReadUsage(pid_t pid) {
  Usage u;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) u.rssKb = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) u.hwmKb = std::atol(line.c_str() + 6);
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::atol(f.c_str());
    if (i == 15) { stime = std::atol(f.c_str()); break; }
  }
  u.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return u;
}

void Footprint(pid_t pid, pid_t echoPid, pid_t serverPid, double seconds) {
  auto measure = [&](const char* what, double rate) {
    const Usage before = ReadUsage(pid);
    const Usage serverBefore = serverPid > 0 ? ReadUsage(serverPid) : Usage{};
    const auto start = Clock::now();
    Udp udp;
    const std::vector<std::string> mix = {
        Traktor("/Traktor.XFader", 0.3f), Traktor("/Traktor.Deck0.Beat", 1.0f),
        Traktor("/Traktor.XFader", 0.31f), Traktor("/Traktor.Deck1.Beat", 1.0f),
        Traktor("/Traktor.Deck0.Seek", 75.0f), Phase(1), Phase(2), Phase(0), kPing};
    size_t sent = 0;
    while (Ns(Clock::now() - start) < seconds * 1e9) {
      if (rate == 0) {
        std::this_thread::sleep_for(50ms);
        continue;
      }
      const auto due = static_cast<size_t>(Ns(Clock::now() - start) * rate / 1e9);
      for (; sent < due; ++sent) udp.Send(kHostPort, mix[sent % mix.size()]);
      std::this_thread::sleep_for(500us);
      udp.Drain();
    }
    const Usage after = ReadUsage(pid);
    const double wall = Ns(Clock::now() - start) / 1e9;
    std::printf("%-34s RSS %6ld kB (peak %ld kB)  CPU %.2f%% of one core over %.0f s\n", what,
                after.rssKb, after.hwmKb, 100.0 * (after.cpuSeconds - before.cpuSeconds) / wall,
                wall);
    if (serverPid > 0) {
      const Usage serverAfter = ReadUsage(serverPid);
      std::printf("%-34s CPU %.2f%% of one core (server process %d)\n", "",
                  100.0 * (serverAfter.cpuSeconds - serverBefore.cpuSeconds) / wall,
                  static_cast<int>(serverPid));
    }
  };
  measure("idle host", 0);
  measure("host under 500 datagrams/s", 500);
  // What a program costs that does nothing but wait: the floor of the figures above.
  const Usage echo = ReadUsage(echoPid);
  std::printf("%-34s RSS %6ld kB (peak %ld kB)\n", "bare echo, for reference", echo.rssKb,
              echo.hwmKb);
}

}  // namespace

int main(int argc, char** argv) {
  std::string hostPath = TAMBORIL_HOST_PATH;
  std::string echoPath = TAMBORIL_ECHO_PATH;
  bool quick = false;
  int samples = 20000;
  pid_t serverPid = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") quick = true;
    else if (a == "--host" && i + 1 < argc) hostPath = argv[++i];
    else if (a == "--echo" && i + 1 < argc) echoPath = argv[++i];
    else if (a == "--samples" && i + 1 < argc) samples = std::atoi(argv[++i]);
    else if (a == "--server-pid" && i + 1 < argc) serverPid = std::atoi(argv[++i]);
    else Die("usage: tamboril-bench [--quick] [--host PATH] [--echo PATH] [--samples N] [--server-pid PID]");
  }
  if (quick) samples = 200;
  signal(SIGPIPE, SIG_IGN);

  for (int i = 0; !PortFree(); ++i) {
    if (i == 300) Die("UDP port 10002 is taken by another program");
    std::this_thread::sleep_for(200ms);
  }
  char folder[] = "/tmp/tamboril-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) Die("mkdtemp");

  // Generous: a host or echo under Wine may take seconds to start.
  constexpr auto kStart = 60s;
  Child host({hostPath, "--dir", folder});
  Child::Line line;
  if (!host.WaitFor("call Init ", line, kStart) || line.text != "call Init True") {
    Die("the host did not start: " + line.text);
  }
  Child echo({echoPath, "0"});
  Child printer({echoPath, "--print", "0"});
  if (!echo.WaitFor("port ", line, kStart)) Die("the echo did not start");
  const auto echoPort = static_cast<uint16_t>(std::atoi(line.text.c_str() + 5));
  if (!printer.WaitFor("port ", line, kStart)) Die("the printing echo did not start");
  const auto printerPort = static_cast<uint16_t>(std::atoi(line.text.c_str() + 5));
  {
    Udp udp;  // the host is bound once it answers
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
      udp.Send(kHostPort, kPing);
      up = udp.Receive(50);
    }
    if (!up) Die("the host never answered a ping");
  }

  std::printf("tamboril-bench: %s, %ld cores%s\n", hostPath.c_str(), sysconf(_SC_NPROCESSORS_ONLN),
              quick ? " (quick: too few samples to quote)" : "");
  RoundTrips(echoPort, samples);
  BeatDelays(host, printer, printerPort, quick ? 100 : samples / 4, quick ? 3 : 25);
  Throughput(echoPort, quick);
  Footprint(host.pid(), echo.pid(), serverPid, quick ? 1.0 : 10.0);

  host.Write("quit");
  std::error_code ignored;  // a folder left in /tmp is no reason to fail the run
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
