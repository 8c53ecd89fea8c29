// Receiving image-sized messages (two 300 KB pieces and a small table, as the FlatBuffers channel
// carries camera frames) through the endpoint over a socketpair, beside a plain recv loop of the
// very same bytes in the same binary. Allocations made by the reading thread are counted through
// a replaced global operator new.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "injectory/CoreContext.h"
#include "injectory/UniqueFd.h"
#include "ipc/IPCEndpointUnix.h"

namespace {

// Totals over every allocation in the process made through the replaced operator new. Benchmarks
// read them before and after their loop and report the difference.
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_allocatedBytes{0};

void* CountedAllocate(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
  // A zero-size request asks malloc for one byte. A null from malloc becomes std::bad_alloc,
  // because operator new must throw rather than return null.
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return CountedAllocate(size); }
void* operator new[](size_t size) { return CountedAllocate(size); }
// Each delete form frees with free, matching the malloc in CountedAllocate; the sized forms ignore
// the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr size_t kImage = 300 * 1024;
constexpr size_t kTable = 1024;

void PutFrame(std::vector<unsigned char>& out, int channel, bool end, size_t size, unsigned char fill) {
  // Byte 2 packs the channel above the end bit: channel 1 gives 2 for a data frame and 3 for the
  // end frame. size copies of fill follow the header.
  const unsigned char header[8] = {0x64,
                                   0x37,
                                   static_cast<unsigned char>((channel << 1) | (end ? 1 : 0)),
                                   8,
                                   static_cast<unsigned char>(size >> 24),
                                   static_cast<unsigned char>(size >> 16),
                                   static_cast<unsigned char>(size >> 8),
                                   static_cast<unsigned char>(size)};
  out.insert(out.end(), header, header + 8);
  out.insert(out.end(), size, fill);
}

// One message as framed on the wire, written by hand.
std::vector<unsigned char> MessageBytes() {
  // Three data frames on channel 1, then an empty end frame: 4 × 8 header bytes + 1024 + 2 ×
  // 307200 = 615456 bytes per message.
  std::vector<unsigned char> out;
  PutFrame(out, 1, false, kTable, 0x11);
  PutFrame(out, 1, false, kImage, 0x22);
  PutFrame(out, 1, false, kImage, 0x33);
  PutFrame(out, 1, true, 0, 0);
  return out;
}

// Writes the message bytes over and over until the reading side goes away.
class Feeder {
public:
  // bytes_ is declared before thread_, so it is filled before the thread starts reading it.
  explicit Feeder(int fd) : bytes_(MessageBytes()), thread_([this, fd] { Run(fd); }) {}
  ~Feeder() { thread_.join(); }
  size_t MessageSize() const { return bytes_.size(); }

private:
  // Ends only when a send fails, that is, once the reading side is shut down or closed. ~Feeder
  // joins this thread, so that must happen before a Feeder leaves scope.
  void Run(int fd) {
    for (;;) {
      size_t done = 0;
      while (done < bytes_.size()) {
        const ssize_t sent = ::send(fd, bytes_.data() + done, bytes_.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
          return;
        done += static_cast<size_t>(sent);
      }
    }
  }
  const std::vector<unsigned char> bytes_;
  std::thread thread_;
};

struct Pair {
  UniqueFd reader, writer;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      std::abort();
    reader.reset(fds[0]);
    writer.reset(fds[1]);
  }
};

struct BenchMarker {};

void ReportAllocations(benchmark::State& state, uint64_t allocations, uint64_t bytes) {
  const double n = static_cast<double>(state.iterations());
  state.counters["allocs_per_msg"] = benchmark::Counter(n > 0 ? static_cast<double>(allocations) / n : 0);
  state.counters["alloc_bytes_per_msg"] = benchmark::Counter(n > 0 ? static_cast<double>(bytes) / n : 0);
}

// Baseline: the same bytes through a plain recv loop into one reused buffer.
void BM_PlainRecv(benchmark::State& state) {
  Pair pair;
  const int fd = pair.reader.get();
  std::vector<unsigned char> sink(1 << 20);
  size_t messageSize;
  {
    // The reading end is shut down before this block ends, so the feeder's send fails and
    // ~Feeder's join returns.
    Feeder feeder(pair.writer.get());
    messageSize = feeder.MessageSize();
    // Snapshot taken after the feeder exists, so its byte vector and thread are not counted.
    const uint64_t allocations = g_allocations.load(), bytes = g_allocatedBytes.load();
    for (auto _ : state) {
      // Each iteration drains exactly one message's byte count, so iterations stay aligned with
      // messages however recv splits the stream.
      size_t left = messageSize;
      while (left > 0) {
        const ssize_t got = ::recv(fd, sink.data(), std::min(left, sink.size()), 0);
        if (got <= 0) {
          state.SkipWithError("recv failed");
          break;
        }
        left -= static_cast<size_t>(got);
      }
      benchmark::DoNotOptimize(sink.data());
    }
    ReportAllocations(state, g_allocations.load() - allocations, g_allocatedBytes.load() - bytes);
    ::shutdown(fd, SHUT_RDWR);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * messageSize));
}
BENCHMARK(BM_PlainRecv)->UseRealTime();

// The endpoint: whole messages through ReadMessage, large pieces in pooled buffers.
void BM_ReadMessage(benchmark::State& state) {
  Pair pair;
  auto context = GlobalCoreContext::Instance()->Create<BenchMarker>();
  std::shared_ptr<IPCEndpointUnix> endpoint;
  {
    ContextScope scope(context);
    context->Inject<MessageBuffers::RawBufferPool<unsigned char>>();
    // release hands the reading descriptor to the endpoint, so Pair no longer closes it. The
    // endpoint is built inside the scope of the context holding the buffer pool.
    endpoint = std::make_shared<IPCEndpointUnix>(pair.reader.release());
  }
  auto channel = endpoint->OpenChannel(1, IPCChannelMode::Read);
  size_t messageSize;
  {
    Feeder feeder(pair.writer.get());
    messageSize = feeder.MessageSize();
    for (int i = 0; i < 4; ++i)
      channel->ReadMessage();  // the pool learns the image size
    // Snapshot taken after the warm-up reads, so their allocations are left out.
    const uint64_t allocations = g_allocations.load(), bytes = g_allocatedBytes.load();
    for (auto _ : state) {
      auto message = channel->ReadMessage();
      // 3 is the number of non-empty frames MessageBytes writes; any other count ends the run.
      if (message.size() != 3) {
        state.SkipWithError("message lost");
        break;
      }
      benchmark::DoNotOptimize(message.data());
    }
    ReportAllocations(state, g_allocations.load() - allocations, g_allocatedBytes.load() - bytes);
    // Closed before the block ends, because the feeder stops only when a send fails and ~Feeder
    // joins its thread.
    endpoint->Close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * messageSize));
  // The channel and endpoint are dropped before their context shuts down.
  channel.reset();
  endpoint.reset();
  context->Shutdown(false);
}
BENCHMARK(BM_ReadMessage)->UseRealTime();

}  // namespace
