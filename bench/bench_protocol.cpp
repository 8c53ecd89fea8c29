// Parsing and serialising the envelope of a realistic two-hand frame event, as the channel's
// receive and send paths do it.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/EnvelopeCodec.h"
#include "protocol/Tarq.pb.h"
#include "tests/protocol/SampleMessages.h"

namespace {

std::string FrameEventBytes() {
  ::Tarq::Message::Message envelope;
  TarqTest::MakeFrameEvent(envelope);
  std::string bytes;
  EnvelopeCodec::Serialize(envelope, bytes);
  return bytes;
}

void BM_ParseFrameEvent(benchmark::State& state) {
  const std::string bytes = FrameEventBytes();
  ::Tarq::Message::Message envelope;  // reused, like a receive loop that keeps its message
  for (auto _ : state) {
    if (!EnvelopeCodec::Parse(bytes.data(), bytes.size(), envelope)) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(envelope);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseFrameEvent);

void BM_ParseFrameEventFresh(benchmark::State& state) {
  const std::string bytes = FrameEventBytes();
  for (auto _ : state) {
    ::Tarq::Message::Message envelope;  // a new message per envelope, as the channel hands them on
    if (!EnvelopeCodec::Parse(bytes.data(), bytes.size(), envelope)) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(envelope);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseFrameEventFresh);

void BM_SerializeFrameEvent(benchmark::State& state) {
  ::Tarq::Message::Message envelope;
  TarqTest::MakeFrameEvent(envelope);
  std::string out;
  for (auto _ : state) {
    if (!EnvelopeCodec::Serialize(envelope, out)) {
      state.SkipWithError("serialise failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SerializeFrameEvent);

}  // namespace
