// Frame events from the service's socket to the session's handler through the connection client
// and the protocol-buffer pump, beside the same framed bytes over a plain socket read loop (with
// and without the bare parse of each envelope). Messages per second, and per-message latency
// (median and p99) with one message in flight.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "injectory/Bolt.h"
#include "injectory/ContextMember.h"
#include "injectory/CoreContext.h"
#include "injectory/UniqueFd.h"
#include "ipc/IPCClient.h"
#include "ipc/IPCContext.h"
#include "ipc/IPCFlatBuffers.h"
#include "ipc/IPCMessageHandler.h"
#include "ipc/IPCProtobuf.h"
#include "ipc/RawBufferPool.h"
#include "protocol/EnvelopeCodec.h"
#include "protocol/Tarq.pb.h"
#include "tests/protocol/SampleMessages.h"
#include "tools/emulator/ServiceEmulator.h"

namespace {

using Clock = std::chrono::steady_clock;

// Serialises the sample two-hand frame event as bare envelope bytes with no framing; FramedBytes
// adds frame headers for the raw rigs, while the emulator's SendMessageBytes is handed these bytes
// directly.
std::string FrameEventBytes() {
  Tarq::Message::Message envelope;
  TarqTest::MakeFrameEvent(envelope);
  return envelope.SerializeAsString();
}

// Builds the eight-byte header that RawRig::ReadLoop parses. Byte 2 carries only the end flag in
// its low bit, byte 3 is fixed, and bytes 4 to 7 hold the length big-endian. For a length of 300
// the loop pushes 0, 0, 1 and 44.
std::string Header(bool end, uint32_t length) {
  std::string h = {char(0x64), char(0x37), char(end ? 1 : 0), char(8)};
  for (int shift = 24; shift >= 0; shift -= 8)
    h.push_back(char((length >> shift) & 0xff));
  return h;
}

// Counts deliveries and stamps the latest; the benchmark thread waits on it.
class Delivery {
public:
  // Runs on the receiving thread once per complete message. The time is read before the lock is
  // taken, so waiting on the mutex is not counted in the latency. notify_all then wakes WaitFor.
  void Deliver() {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    last_ = now;
    cond_.notify_all();
  }
  // Until `count` deliveries in all; the time of the latest.
  Clock::time_point WaitFor(uint64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A wait that does not reach the target within 30 seconds aborts the process instead of
    // hanging the run. The stamp returned is that of the latest delivery, which with one message
    // in flight is the awaited one.
    if (!cond_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= count; })) {
      std::fprintf(stderr, "delivery stalled at %llu of %llu\n", static_cast<unsigned long long>(count_),
                   static_cast<unsigned long long>(count));
      std::abort();
    }
    return last_;
  }
  // Read when a benchmark on the shared PumpRig starts, so that its target begins after the
  // deliveries earlier benchmarks left.
  uint64_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

private:
  std::mutex mutex_;
  std::condition_variable cond_;
  uint64_t count_ = 0;
  Clock::time_point last_;
};

// Injected into the root context. Each protobuf message handed to it counts as one delivery, and
// FlatBuffers messages are dropped without counting.
class BenchHandler : public ContextMember, public IPCMessageHandler {
public:
  void HandleMessage(const std::shared_ptr<Tarq::Message::Message>&) override { delivery.Deliver(); }
  void HandleFlatBuffersMessage(const std::shared_ptr<FlatBuffersMessage>&) override {}
  Delivery delivery;
};

struct BenchRoot {};

// The emulator and a connected client stack, made once for the process.
class PumpRig {
public:
  // A function-local static, built by the first benchmark that needs it and shared by all later
  // ones, so its connection and delivery count carry over between benchmarks. It is destroyed at
  // process exit.
  static PumpRig& Get() {
    static PumpRig rig;
    return rig;
  }

  tarq_emulator::ServiceEmulator& Service() { return *service_; }
  std::string SocketPath() const { return dir_ + "/" + tarq_emulator::kSocketName; }
  Delivery& Delivered() { return handler_->delivery; }

private:
  PumpRig() {
    char pattern[] = "/tmp/tqbXXXXXX";
    // mkdtemp replaces the XXXXXX of pattern in place, so on success pattern names the new
    // directory; on failure the rig falls back to /tmp.
    dir_ = ::mkdtemp(pattern) ? pattern : "/tmp";
    tarq_emulator::EmulatorOptions options;
    options.socket_dir = dir_;
    service_ = std::make_unique<tarq_emulator::ServiceEmulator>(options);
    std::string error;
    if (!service_->Start(&error)) {
      std::fprintf(stderr, "emulator: %s\n", error.c_str());
      std::abort();
    }
    // The handler goes into the root, which is started before the child IPC context is created.
    // The child's client is given the emulator's socket path, and each Inject runs under a
    // ContextScope of the context it targets.
    root_ = std::make_shared<CoreContextT<BenchRoot>>(nullptr, CoreContext::ChildList::iterator(), false, nullptr);
    ContextScope scope(root_);
    handler_ = root_->Inject<BenchHandler>();
    root_->Start();
    std::shared_ptr<CoreContext> client = root_->Create<IPCContext>();
    ContextScope inner(client);
    const std::string path = dir_ + "/" + tarq_emulator::kSocketName;
    client->Inject<IPCClient>(path.c_str());
    client->Inject<MicroBolt<MessageBuffers::RawBufferPool<unsigned char>, IPCContextClient>>();
    client->Inject<MicroBolt<IPCProtobufClient, IPCContextClient>>();
    client->Inject<MicroBolt<IPCFlatBuffersClient, IPCContextClient>>();
    client->Start();
    // Blocks until the emulator has the client's connection, so the first SendMessageBytes has a
    // peer; aborts if it never comes.
    if (!service_->WaitForConnections(1)) {
      std::fprintf(stderr, "the client did not connect\n");
      std::abort();
    }
  }
  ~PumpRig() {
    // Shuts the client stack down before the emulator stops, then removes the socket directory,
    // ignoring any error.
    root_->Shutdown(true, StopMode::Graceful);
    service_->Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string dir_;
  std::unique_ptr<tarq_emulator::ServiceEmulator> service_;
  std::shared_ptr<CoreContext> root_;
  std::shared_ptr<BenchHandler> handler_;
};

// A plain socket pair whose reader thread reassembles channel-0 messages from the same framing
// with recv and nothing else, optionally parsing each envelope.
class RawRig {
public:
  // Socket-pair form: Send writes fds[0] from the benchmark thread, and the reader thread reads
  // fds[1].
  explicit RawRig(bool parse) : parse_(parse) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      std::abort();
    writer_.reset(fds[0]);
    reader_.reset(fds[1]);
    thread_ = std::thread([this] { ReadLoop(); });
  }
  // Reads what the service at `path` sends instead; the service writes.
  RawRig(bool parse, const std::string& path) : parse_(parse) {
    // Connected form: writer_ stays empty, so Send is not used here. sun_path is zeroed by the
    // value-initialisation, and the copy stops one byte short of its end.
    reader_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof(address.sun_path) - 1));
    if (::connect(reader_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
      std::abort();
    thread_ = std::thread([this] { ReadLoop(); });
  }
  // Shuts down the writer when there is one, else the reader. Either way recv in ReadExactly
  // returns 0 or fails, ReadLoop ends and the join returns.
  ~RawRig() {
    ::shutdown(writer_ ? writer_.get() : reader_.get(), SHUT_RDWR);
    thread_.join();
  }

  // Loops because a stream send may write less than asked; a zero or negative result means
  // failure. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(writer_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  Delivery& Delivered() { return delivery_; }

private:
  // Fills exactly length bytes over as many recv calls as needed. It returns false on end of
  // stream or error, which ends ReadLoop.
  bool ReadExactly(void* into, size_t length) {
    auto* p = static_cast<char*>(into);
    while (length > 0) {
      const ssize_t n = ::recv(reader_.get(), p, length, 0);
      if (n <= 0)
        return false;
      p += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  }
  // Appends each frame's payload to message until a header with the end bit arrives, then counts
  // one delivery. With FramedBytes, the first frame appends the whole envelope with the bit clear,
  // and the second has length 0 and sets the bit.
  void ReadLoop() {
    std::string message;
    unsigned char header[8];
    while (ReadExactly(header, sizeof(header))) {
      // The inverse of Header's length bytes.
      const uint32_t n =
          (uint32_t(header[4]) << 24) | (uint32_t(header[5]) << 16) | (uint32_t(header[6]) << 8) | header[7];
      const size_t at = message.size();
      message.resize(at + n);
      // A zero-length frame, like the closing Header(true, 0), has nothing to read.
      if (n && !ReadExactly(message.data() + at, n))
        return;
      if (!(header[2] & 1))
        continue;
      // A fresh envelope each time, as a consumer that keeps the messages needs.
      if (parse_) {
        auto envelope = std::make_shared<Tarq::Message::Message>();
        if (!EnvelopeCodec::Parse(message.data(), message.size(), *envelope))
          std::abort();
      }
      // Cleared, and only then counted, after the optional parse, so a message's parse time falls
      // inside its measured latency.
      message.clear();
      delivery_.Deliver();
    }
  }

  const bool parse_;
  UniqueFd writer_;
  UniqueFd reader_;
  Delivery delivery_;
  std::thread thread_;
};

// Messages sent before each wait in the throughput benchmarks, so one wait covers 64 deliveries.
constexpr int kBatch = 64;

// Sorts the samples and reports the middle entry and the 99th-percentile entry; the min keeps the
// index in range. With 50 samples the median is entry 25 and the p99 index is min(49, 4950 / 100 =
// 49), the largest sample; with 1000 samples it is entry 990. With no samples, no counters are
// set.
void ReportLatencies(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty())
    return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// --- through the pumps ---

void BM_Pumps_Throughput(benchmark::State& state) {
  PumpRig& rig = PumpRig::Get();
  const std::string payload = FrameEventBytes();
  // Starts from the shared handler's current count, since earlier benchmarks on the same rig also
  // delivered.
  uint64_t target = rig.Delivered().Count();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i)
      if (!rig.Service().SendMessageBytes(0, payload))
        state.SkipWithError("send failed");
    target += kBatch;
    // The whole batch must arrive before the next iteration sends, so at most 64 messages are in
    // flight.
    rig.Delivered().WaitFor(target);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(payload.size()));
}
// Real time, because the delivery work runs on threads other than the benchmark thread, whose CPU
// time alone would miss it.
BENCHMARK(BM_Pumps_Throughput)->UseRealTime();

void BM_Pumps_Latency(benchmark::State& state) {
  PumpRig& rig = PumpRig::Get();
  const std::string payload = FrameEventBytes();
  uint64_t target = rig.Delivered().Count();
  std::vector<double> micros;
  for (auto _ : state) {
    // Both stamps come from the same steady clock, taken on two threads. With one message in
    // flight, the wait returns this message's stamp.
    const Clock::time_point sent = Clock::now();
    if (!rig.Service().SendMessageBytes(0, payload))
      state.SkipWithError("send failed");
    const Clock::time_point delivered = rig.Delivered().WaitFor(++target);
    micros.push_back(std::chrono::duration<double, std::micro>(delivered - sent).count());
  }
  state.SetItemsProcessed(state.iterations());
  ReportLatencies(state, micros);
}
BENCHMARK(BM_Pumps_Latency)->UseRealTime();

// --- the same bytes over a plain socket: the baselines ---

std::string FramedBytes(const std::string& payload) {
  // One data frame holding the envelope with the end bit clear, then an empty frame with the end
  // bit set: two header reads per message in ReadLoop.
  return Header(false, payload.size()) + payload + Header(true, 0);
}

void RawThroughput(benchmark::State& state, bool parse) {
  RawRig rig(parse);
  const std::string payload = FrameEventBytes();
  // The 64 framed messages are joined into one buffer, so a batch goes out in as few send calls as
  // the socket allows.
  std::string batch;
  for (int i = 0; i < kBatch; ++i)
    batch += FramedBytes(payload);
  // Each benchmark makes its own rig, so the count starts at zero.
  uint64_t target = 0;
  for (auto _ : state) {
    if (!rig.Send(batch))
      state.SkipWithError("send failed");
    target += kBatch;
    rig.Delivered().WaitFor(target);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(payload.size()));
}

void RawLatency(benchmark::State& state, bool parse) {
  RawRig rig(parse);
  const std::string bytes = FramedBytes(FrameEventBytes());
  uint64_t target = 0;
  std::vector<double> micros;
  for (auto _ : state) {
    const Clock::time_point sent = Clock::now();
    if (!rig.Send(bytes))
      state.SkipWithError("send failed");
    const Clock::time_point delivered = rig.Delivered().WaitFor(++target);
    micros.push_back(std::chrono::duration<double, std::micro>(delivered - sent).count());
  }
  state.SetItemsProcessed(state.iterations());
  ReportLatencies(state, micros);
}

void BM_RawSocket_Throughput(benchmark::State& state) { RawThroughput(state, false); }
void BM_RawSocketAndParse_Throughput(benchmark::State& state) { RawThroughput(state, true); }
void BM_RawSocket_Latency(benchmark::State& state) { RawLatency(state, false); }
void BM_RawSocketAndParse_Latency(benchmark::State& state) { RawLatency(state, true); }
// The emulator's socket read by a plain recv loop: the same sender as through the pumps.
class EmulatorReader {
public:
  // index_ is the emulator's connection count before this reader connects. Waiting for one more
  // connection ensures the emulator has the new one before anything is sent. index_ is then passed
  // to SendMessageBytes and CloseConnection.
  explicit EmulatorReader(bool parse) {
    PumpRig& rig = PumpRig::Get();
    index_ = rig.Service().ConnectionCount();
    raw_ = std::make_unique<RawRig>(parse, rig.SocketPath());
    if (!rig.Service().WaitForConnections(index_ + 1))
      std::abort();
  }
  bool Send(const std::string& payload) { return PumpRig::Get().Service().SendMessageBytes(0, payload, 0, index_); }
  Delivery& Delivered() { return raw_->Delivered(); }
  // The destructor body runs before raw_ is destroyed, so the emulator closes its side first and
  // RawRig's shutdown and join follow.
  ~EmulatorReader() { PumpRig::Get().Service().CloseConnection(index_); }

private:
  int index_ = 0;
  std::unique_ptr<RawRig> raw_;
};

// Like RawThroughput, but the bytes come from the emulator's SendMessageBytes, the sender used
// through the pumps, with one call per message.
void EmulatorRawThroughput(benchmark::State& state, bool parse) {
  EmulatorReader reader(parse);
  const std::string payload = FrameEventBytes();
  uint64_t target = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i)
      if (!reader.Send(payload))
        state.SkipWithError("send failed");
    target += kBatch;
    reader.Delivered().WaitFor(target);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(payload.size()));
}

void EmulatorRawLatency(benchmark::State& state, bool parse) {
  EmulatorReader reader(parse);
  const std::string payload = FrameEventBytes();
  uint64_t target = 0;
  std::vector<double> micros;
  for (auto _ : state) {
    const Clock::time_point sent = Clock::now();
    if (!reader.Send(payload))
      state.SkipWithError("send failed");
    const Clock::time_point delivered = reader.Delivered().WaitFor(++target);
    micros.push_back(std::chrono::duration<double, std::micro>(delivered - sent).count());
  }
  state.SetItemsProcessed(state.iterations());
  ReportLatencies(state, micros);
}

void BM_EmulatorToRawSocket_Throughput(benchmark::State& state) { EmulatorRawThroughput(state, false); }
void BM_EmulatorToRawSocketAndParse_Throughput(benchmark::State& state) { EmulatorRawThroughput(state, true); }
void BM_EmulatorToRawSocket_Latency(benchmark::State& state) { EmulatorRawLatency(state, false); }
void BM_EmulatorToRawSocketAndParse_Latency(benchmark::State& state) { EmulatorRawLatency(state, true); }
BENCHMARK(BM_EmulatorToRawSocket_Throughput)->UseRealTime();
BENCHMARK(BM_EmulatorToRawSocketAndParse_Throughput)->UseRealTime();
BENCHMARK(BM_EmulatorToRawSocket_Latency)->UseRealTime();
BENCHMARK(BM_EmulatorToRawSocketAndParse_Latency)->UseRealTime();

BENCHMARK(BM_RawSocket_Throughput)->UseRealTime();
BENCHMARK(BM_RawSocketAndParse_Throughput)->UseRealTime();
BENCHMARK(BM_RawSocket_Latency)->UseRealTime();
BENCHMARK(BM_RawSocketAndParse_Latency)->UseRealTime();

}  // namespace
