// End to end through the library: a frame sent by the service emulator until the listener's
// onFrame sees it (median and 99th percentile at 120 frames per second), and the highest rate at
// which a no-op listener and a thread polling the history see every frame id. The baseline is
// the physical floor: the same frame bytes written to one end of a Unix socket pair and read from
// the other, in the same run.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "api/Tarq.h"
#include "protocol/Tarq.pb.h"
#include "tools/emulator/ServiceEmulator.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

const std::string& SocketDirectory() {
  static const std::string directory = [] {
    char pattern[] = "/tmp/tqbXXXXXX";
    const char* made = mkdtemp(pattern);
    std::string path = made != nullptr ? made : "";
    setenv("TARQ_SOCKET_DIR", path.c_str(), 1);
    return path;
  }();
  return directory;
}

// A frame like the emulator's scene sends, with the send time in its timestamp.
Tarq::Message::Frame BenchFrame(int64_t id) {
  Tarq::Message::Frame frame;
  frame.set_id(id);
  frame.set_timestamp(NowNs());
  for (int h = 0; h < 2; ++h) {
    Tarq::Message::Hand* hand = frame.add_hands();
    hand->set_id(h + 1);
    hand->set_palm_width(80.0f);
  }
  return frame;
}

// Records the delay from send to onFrame for every frame it finds new in the history.
//
// Lock order: mutex_ is a leaf.
class LatencyListener : public Tarq::Listener {
public:
  void onConnect(const Tarq::Controller&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = true;
    changed_.notify_all();
  }
  void onFrame(const Tarq::Controller& controller) override {
    const int64_t now = NowNs();
    const Tarq::Frame frame = controller.frame(0);
    std::lock_guard<std::mutex> lock(mutex_);
    latencies_.push_back(now - frame.timestamp());
    lastId_ = frame.id();
    changed_.notify_all();
  }
  bool WaitConnected() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return connected_; });
  }
  bool WaitForId(int64_t id) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return lastId_ >= id; });
  }
  std::vector<int64_t> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(latencies_);
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool connected_ = false;
  int64_t lastId_ = 0;
  std::vector<int64_t> latencies_;
};

double Percentile(std::vector<int64_t> values, double p) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return static_cast<double>(values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))]);
}

void BM_EmulatorToOnFrame(benchmark::State& state) {
  tarq_emulator::EmulatorOptions options;
  options.socket_dir = SocketDirectory();
  tarq_emulator::ServiceEmulator emulator(options);
  if (!emulator.Start()) {
    state.SkipWithError("emulator did not start");
    return;
  }
  LatencyListener listener;
  Tarq::Controller controller(listener);
  if (!listener.WaitConnected()) {
    state.SkipWithError("no connection");
    return;
  }
  const auto period = std::chrono::nanoseconds(1000000000 / 120);
  int64_t id = 0;
  for (auto _ : state) {
    const auto next = Clock::now() + period;
    emulator.SendFrame(BenchFrame(++id));
    listener.WaitForId(id);
    std::this_thread::sleep_until(next);
  }
  const std::vector<int64_t> latencies = listener.Take();
  state.counters["median_us"] = Percentile(latencies, 0.5) / 1000.0;
  state.counters["p99_us"] = Percentile(latencies, 0.99) / 1000.0;
}
BENCHMARK(BM_EmulatorToOnFrame)->Iterations(600)->UseRealTime()->Unit(benchmark::kMicrosecond);

// No-op listener, a thread polling the whole history; frames sent at state.range(0) per second for
// half a second. gaps counts ids that neither a poll nor the history ever showed.
void BM_SustainedRateUnderPolling(benchmark::State& state) {
  tarq_emulator::EmulatorOptions options;
  options.socket_dir = SocketDirectory();
  tarq_emulator::ServiceEmulator emulator(options);
  if (!emulator.Start()) {
    state.SkipWithError("emulator did not start");
    return;
  }
  LatencyListener connected;
  Tarq::Controller controller(connected);
  if (!connected.WaitConnected()) {
    state.SkipWithError("no connection");
    return;
  }
  controller.removeListener(connected);
  Tarq::Listener noop;
  controller.addListener(noop);
  const double rate = static_cast<double>(state.range(0));
  const int count = static_cast<int>(rate / 2);
  int64_t gaps = 0;
  int64_t base = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::vector<char> seen(static_cast<std::size_t>(count) + 1, 0);
    std::thread poller([&] {
      for (;;) {
        const bool last = done.load(std::memory_order_acquire);
        for (int i = 0; i < 60; ++i) {
          const Tarq::Frame frame = controller.frame(i);
          if (!frame.isValid())
            break;
          const int64_t id = frame.id() - base;
          if (id >= 1 && id <= count)
            seen[static_cast<std::size_t>(id)] = 1;
        }
        if (last)
          return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const auto start = Clock::now();
    for (int i = 1; i <= count; ++i) {
      std::this_thread::sleep_until(start + std::chrono::nanoseconds(static_cast<int64_t>(1e9 * i / rate)));
      emulator.SendFrame(BenchFrame(base + i));
    }
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (controller.frame(0).id() < base + count && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    done.store(true, std::memory_order_release);
    poller.join();
    gaps += std::count(seen.begin() + 1, seen.end(), 0);
    base += count;
  }
  controller.removeListener(noop);
  state.counters["gaps"] = static_cast<double>(gaps);
  state.counters["rate"] = rate;
}
BENCHMARK(BM_SustainedRateUnderPolling)
    ->Arg(120)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The floor: the serialised frame event written into a Unix socket pair and read back.
void BM_BaselineSocketRoundTrip(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  Tarq::Message::Message envelope;
  envelope.set_type(Tarq::Message::Message::EVENT);
  envelope.mutable_event()->set_type(Tarq::Message::Event::FRAME);
  *envelope.mutable_event()->mutable_frame() = BenchFrame(1);
  const std::string bytes = envelope.SerializeAsString();
  std::string in(bytes.size(), '\0');
  std::thread echo([&] {
    std::string buffer(bytes.size(), '\0');
    for (;;) {
      std::size_t got = 0;
      while (got < buffer.size()) {
        const ssize_t n = read(fds[1], buffer.data() + got, buffer.size() - got);
        if (n <= 0)
          return;
        got += static_cast<std::size_t>(n);
      }
      if (write(fds[1], buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size()))
        return;
    }
  });
  for (auto _ : state) {
    if (write(fds[0], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      break;
    std::size_t got = 0;
    while (got < in.size()) {
      const ssize_t n = read(fds[0], in.data() + got, in.size() - got);
      if (n <= 0)
        break;
      got += static_cast<std::size_t>(n);
    }
  }
  shutdown(fds[0], SHUT_RDWR);
  close(fds[0]);
  echo.join();
  close(fds[1]);
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_BaselineSocketRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
