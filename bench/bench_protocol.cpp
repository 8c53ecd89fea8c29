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
  tarq_test::MakeFrameEvent(envelope);
  std::string bytes;
  EnvelopeCodec::Serialize(envelope, bytes);
  return bytes;
}

// `reuse`: one message kept across envelopes, like a receive loop that keeps its message; otherwise
// a new message per envelope, as the channel hands each one on.
void BM_ParseFrameEvent(benchmark::State& state, bool reuse) {
  const std::string bytes = FrameEventBytes();
  ::Tarq::Message::Message kept;
  for (auto _ : state) {
    ::Tarq::Message::Message fresh;
    ::Tarq::Message::Message& envelope = reuse ? kept : fresh;
    if (!EnvelopeCodec::Parse(bytes.data(), bytes.size(), envelope)) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(envelope);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_ParseFrameEvent, reused_message, true);
BENCHMARK_CAPTURE(BM_ParseFrameEvent, fresh_message, false);

void BM_SerializeFrameEvent(benchmark::State& state) {
  ::Tarq::Message::Message envelope;
  tarq_test::MakeFrameEvent(envelope);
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
