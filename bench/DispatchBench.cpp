// What one datagram costs in the core: the whole arrival handler (read the pending datagram,
// every rule, the display, a beat or a pong where one is due), for each kind of datagram
// and for a realistic mix, against liblo deserialising and dispatching the same bytes to
// handlers that do the same work. The datagrams themselves are made by liblo, so both sides
// see real OSC. After the usual table it prints one line per kind with the ratio.
//
//   tamboril-bench-dispatch [--benchmark_repetitions=5] [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <lo/lo.h>
#include <lo/lo_lowlevel.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "plugin/Plugin.h"
#include "tests/doubles/FakeMidi.h"
#include "tests/doubles/MemoryFileSystem.h"
#include "tests/doubles/RecordingMessageBox.h"
#include "tests/doubles/VirtualClock.h"

namespace {

using namespace tamboril;

// ---------------------------------------------------------------- the datagrams

std::string Serialise(lo_message m, const char* path) {
  size_t size = 0;
  void* bytes = lo_message_serialise(m, path, nullptr, &size);
  std::string out(static_cast<const char*>(bytes), size);
  std::free(bytes);
  lo_message_free(m);
  return out;
}

std::string Bundled(const char* path, lo_message m) {
  lo_bundle b = lo_bundle_new(LO_TT_IMMEDIATE);
  lo_bundle_add_message(b, path, m);
  size_t size = 0;
  void* bytes = lo_bundle_serialise(b, nullptr, &size);
  std::string out(static_cast<const char*>(bytes), size);
  std::free(bytes);
  lo_bundle_free_recursive(b);
  return out;
}

lo_message Float(float v) {
  lo_message m = lo_message_new();
  lo_message_add_float(m, v);
  return m;
}
lo_message Int(int32_t v) {
  lo_message m = lo_message_new();
  lo_message_add_int32(m, v);
  return m;
}

struct Kind {
  const char* name;
  std::vector<std::string> datagrams;  // handled in turn, round and round
};

std::vector<Kind> MakeKinds() {
  std::vector<Kind> kinds;
  kinds.push_back({"xfader", {Bundled("/Traktor.XFader", Float(0.25f)),
                              Bundled("/Traktor.XFader", Float(0.3f))}});
  kinds.push_back({"beat", {Bundled("/Traktor.Deck0.Beat", Int(1))}});
  kinds.push_back({"seek", {Bundled("/Traktor.Deck0.Seek", Float(83.5f))}});
  kinds.push_back({"phase_bare", {Serialise(Int(1), "/VirtualDJ/Phase"),
                                  Serialise(Int(0), "/VirtualDJ/Phase")}});
  kinds.push_back({"phase_bundled", {Bundled("/VirtualDJ/Phase", Int(1)),
                                     Bundled("/VirtualDJ/Phase", Int(0))}});
  kinds.push_back({"ping", {Serialise(lo_message_new(), "/__PING")}});
  std::string junk(48, '\0');
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 197 + 31) & 0xFF);
  kinds.push_back({"junk", {junk, std::string("/Traktor.Deck0.Beat\0", 20)}});
  // A minute of a Traktor set: the crossfader moving, two beats a second, a seek now and
  // then, the odd ping; a VirtualDJ stretch of phases; a little junk.
  std::vector<std::string> mix;
  for (int i = 0; i < 100; ++i) {
    const int r = (i * 37) % 100;
    if (r < 40) mix.push_back(Bundled("/Traktor.XFader", Float(0.2f + 0.001f * static_cast<float>(i))));
    else if (r < 75) mix.push_back(Bundled(i % 2 ? "/Traktor.Deck0.Beat" : "/Traktor.Deck1.Beat", Int(1)));
    else if (r < 80) mix.push_back(Bundled("/Traktor.Deck0.Seek", Float(60.0f + static_cast<float>(i))));
    else if (r < 95) mix.push_back(Serialise(Int(i % 4), "/VirtualDJ/Phase"));
    else if (r < 98) mix.push_back(Serialise(lo_message_new(), "/__PING"));
    else mix.push_back(junk);
  }
  kinds.push_back({"mix", mix});
  return kinds;
}

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = MakeKinds();
  return kinds;
}

// ---------------------------------------------------------------- tamboril

// The two ports on the hot path, as cheap as a port can be, so that the figure is the
// core's: the test doubles record every call as text, which would cost more than the
// handler itself.
class BenchSocket final : public UdpSocket {
 public:
  Status Bind(int32_t) override { return Status::Ok(); }
  Status Close() override { return Status::Ok(); }
  std::string LocalIP() override { return "127.0.0.1"; }
  bool Receive(std::string& bytes, Endpoint& from) override {
    if (next == nullptr) return false;
    bytes.assign(*next);  // the copy out of the system's buffer
    from = Endpoint{0x7F000001u, 50000};
    next = nullptr;
    return true;
  }
  Status SendTo(const Endpoint&, std::string_view bytes) override {
    sent += bytes.size();
    return Status::Ok();
  }
  const std::string* next = nullptr;
  size_t sent = 0;
};

class BenchHelper final : public HelperObject {
 public:
  Status MyStreamUserInteraction() override {
    ++calls;
    return Status::Ok();
  }
  Status MessagesSend(int32_t, int16_t, int16_t) override {
    ++calls;
    return Status::Ok();
  }
  size_t calls = 0;
};

struct TamborilRig {
  BenchSocket socket;
  test::FakeMidi midi;
  test::VirtualClock clock;
  test::RecordingMessageBox box;
  test::MemoryFileSystem files;
  std::shared_ptr<BenchHelper> helper = std::make_shared<BenchHelper>();
  Plugin plugin{PlatformPorts{socket, midi, clock, box, clock, files}};

  TamborilRig() {
    clock.sink = [this](TimerId id) { plugin.Window().OnTimer(id); };
    (void)plugin.Init(helper);
    // The gate opens 200 ms after the start; the watchdog is measured on its own.
    clock.Advance(200);
    plugin.Window().SetStarted(false);
  }
};

void BM_Tamboril(benchmark::State& state, const Kind* kind) {
  TamborilRig rig;
  ToolWindow& window = rig.plugin.Window();
  const std::vector<std::string>& d = kind->datagrams;
  size_t i = 0;
  for (auto _ : state) {
    rig.socket.next = &d[i];
    window.OnDataArrival();
    if (++i == d.size()) i = 0;
  }
  benchmark::DoNotOptimize(rig.socket.sent);
  state.counters["beats"] = benchmark::Counter(static_cast<double>(rig.helper->calls) / 2,
                                               benchmark::Counter::kAvgIterations);
}

// A Traktor beat with the gate open, then the tick that opens it again: every datagram
// raises a beat. The tick is one more event of the window, so it is counted in.
void BM_TamborilBeatRaised(benchmark::State& state) {
  TamborilRig rig;
  ToolWindow& window = rig.plugin.Window();
  const std::string& beat = Kinds()[1].datagrams[0];
  for (auto _ : state) {
    rig.socket.next = &beat;
    window.OnDataArrival();
    rig.clock.Advance(200);
  }
  state.counters["beats"] = benchmark::Counter(static_cast<double>(rig.helper->calls) / 2,
                                               benchmark::Counter::kAvgIterations);
}

// One start-up as the watchdog runs it every five seconds (the 30 ms wait is virtual).
void BM_TamborilWatchdogStartup(benchmark::State& state) {
  TamborilRig rig;
  rig.midi.mapper = test::FakeDevice{"Microsoft MIDI Mapper"};
  rig.midi.devices = {{"Device 0"}, {"Device 1"}};
  rig.files.files[rig.plugin.Window().SettingsPath()] = "120\r\n2\r\n";
  for (auto _ : state) rig.plugin.Window().ClickReInit();
}

// ---------------------------------------------------------------- liblo

struct LibloState {
  float xfader = 0.0f;
  int32_t lastPhase = 0;
  size_t beats = 0;
  size_t seeks = 0;
  size_t pongs = 0;
  size_t junk = 0;
};

int OnXFader(const char*, const char*, lo_arg** argv, int, lo_message, void* data) {
  static_cast<LibloState*>(data)->xfader = argv[0]->f;
  return 0;
}
int OnDeck0Beat(const char*, const char*, lo_arg**, int, lo_message, void* data) {
  auto* s = static_cast<LibloState*>(data);
  if (s->xfader <= 0.502f) ++s->beats;
  return 0;
}
int OnDeck1Beat(const char*, const char*, lo_arg**, int, lo_message, void* data) {
  auto* s = static_cast<LibloState*>(data);
  if (s->xfader >= 0.502f) ++s->beats;
  return 0;
}
int OnSeek(const char*, const char*, lo_arg** argv, int, lo_message, void* data) {
  auto* s = static_cast<LibloState*>(data);
  if (argv[0]->f >= 0) ++s->seeks;
  return 0;
}
int OnPhase(const char*, const char*, lo_arg** argv, int, lo_message, void* data) {
  auto* s = static_cast<LibloState*>(data);
  if (argv[0]->i < s->lastPhase) ++s->beats;
  s->lastPhase = argv[0]->i;
  return 0;
}
int OnPing(const char*, const char*, lo_arg**, int, lo_message, void* data) {
  ++static_cast<LibloState*>(data)->pongs;
  return 0;
}
void OnError(int, const char*, const char*) {}

void BM_Liblo(benchmark::State& state, const Kind* kind) {
  LibloState s;
  // A server is needed to dispatch; it is given no traffic, only bytes.
  lo_server server = lo_server_new_with_proto(nullptr, LO_UDP, OnError);
  if (server == nullptr) {
    state.SkipWithError("lo_server_new_with_proto failed");
    return;
  }
  lo_server_add_method(server, "/Traktor.XFader", "f", OnXFader, &s);
  lo_server_add_method(server, "/Traktor.Deck0.Beat", nullptr, OnDeck0Beat, &s);
  lo_server_add_method(server, "/Traktor.Deck1.Beat", nullptr, OnDeck1Beat, &s);
  lo_server_add_method(server, "/Traktor.Deck0.Seek", "f", OnSeek, &s);
  lo_server_add_method(server, "/Traktor.Deck1.Seek", "f", OnSeek, &s);
  lo_server_add_method(server, "/VirtualDJ/Phase", "i", OnPhase, &s);
  lo_server_add_method(server, "/__PING", nullptr, OnPing, &s);
  const std::vector<std::string>& d = kind->datagrams;
  std::string buffer;
  buffer.reserve(256);
  size_t i = 0;
  for (auto _ : state) {
    buffer.assign(d[i]);  // the same copy out of the system's buffer as above
    if (lo_server_dispatch_data(server, buffer.data(), buffer.size()) < 0) ++s.junk;
    if (++i == d.size()) i = 0;
  }
  benchmark::DoNotOptimize(s);
  lo_server_free(server);
}

// ---------------------------------------------------------------- ratios

class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions the median of the repetitions stands for the kind.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        ns[name] = run.GetAdjustedCPUTime();
        medians.insert(name);
      } else if (run.run_type == Run::RT_Iteration && medians.count(name) == 0) {
        ns[name] = run.GetAdjustedCPUTime();
      }
    }
  }
  std::map<std::string, double> ns;
  std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Kind& kind : Kinds()) {
    benchmark::RegisterBenchmark((std::string("tamboril/") + kind.name).c_str(), BM_Tamboril,
                                 &kind);
    benchmark::RegisterBenchmark((std::string("liblo/") + kind.name).c_str(), BM_Liblo, &kind);
  }
  benchmark::RegisterBenchmark("tamboril/beat_raised", BM_TamborilBeatRaised);
  benchmark::RegisterBenchmark("tamboril/watchdog_startup", BM_TamborilWatchdogStartup);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-16s %14s %12s %18s\n", "kind", "tamboril ns", "liblo ns", "liblo / tamboril");
  for (const Kind& kind : Kinds()) {
    const auto t = reporter.ns.find(std::string("tamboril/") + kind.name);
    const auto l = reporter.ns.find(std::string("liblo/") + kind.name);
    if (t == reporter.ns.end() || l == reporter.ns.end()) continue;
    std::printf("%-16s %14.1f %12.1f %18.2f\n", kind.name, t->second, l->second,
                l->second / t->second);
  }
  return 0;
}
