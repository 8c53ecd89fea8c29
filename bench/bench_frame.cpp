// Building a frame object from a realistic frame message (2 hands, 10 fingers with 4 bones each,
// 2 tools, 4 gestures, an interaction box), beside parsing the same bytes alone: the difference
// is what the object model costs over the parse.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "api/FrameHandles.h"
#include "api/LinkController.h"
#include "api/Tarq.h"
#include "injectory/CoreContext.h"
#include "protocol/Tarq.pb.h"
#include "tests/protocol/SampleMessages.h"

namespace {

struct BenchContext {};

// A link with every gesture type enabled, made current for the benchmark's thread.
class LinkFixture {
public:
  LinkFixture() : context_(GlobalCoreContext::Instance()->Create<BenchContext>()), scope_(context_) {
    context_->Inject<Tarq::LinkController>()->UpdateGestureMask(
        {"Gestures:Swipe", "Gestures:Circle", "Gestures:ScreenTap", "Gestures:KeyTap"});
  }

private:
  std::shared_ptr<CoreContext> context_;
  ContextScope scope_;
};

::Tarq::Message::Frame RealisticFrame() {
  ::Tarq::Message::Frame frame;
  tarq_test::MakeTwoHandFrame(frame);  // two hands, ten fingers, one tool, two gestures, a box
  ::Tarq::Message::Pointable* tool = frame.add_pointables();
  tool->set_id(91);
  tool->set_hand_id(2);
  tarq_test::SetMovement(tool->mutable_movement(), 6.0f);
  tool->set_pointable_kind(::Tarq::Message::Pointable::TOOL);
  for (const auto type : {::Tarq::Message::Gesture::SCREEN_TAP, ::Tarq::Message::Gesture::KEY_TAP}) {
    ::Tarq::Message::Gesture* tap = frame.add_gestures();
    tap->set_id(static_cast<int>(type) + 20);
    tap->set_type(type);
    tap->set_state(::Tarq::Message::Gesture::STATE_3);
    tap->set_progress(1.0f);
    tarq_test::SetVector(tap->mutable_position(), 1.0f, 180.0f, -5.0f);
    tarq_test::SetVector(tap->mutable_direction(), 0.0f, -1.0f, 0.0f);
    tap->add_pointable_ids(11);
  }
  return frame;
}

// Baseline: the message bytes parsed alone, into a fresh message as the link receives each one.
void BM_ParseFrameMessage(benchmark::State& state) {
  const std::string body = RealisticFrame().SerializeAsString();
  for (auto _ : state) {
    ::Tarq::Message::Frame message;
    if (!message.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseFrameMessage);

// The link's road: the same parse, then the frame object built from the message and a handle on it.
void BM_ParseAndBuildFrame(benchmark::State& state) {
  const LinkFixture link;
  const std::string body = RealisticFrame().SerializeAsString();
  for (auto _ : state) {
    ::Tarq::Message::Frame message;
    if (!message.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
      state.SkipWithError("parse failed");
      break;
    }
    const Tarq::Frame frame = Tarq::MakeFrame(Tarq::FrameImplementation::Create(message).get());
    benchmark::DoNotOptimize(frame.reference());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseAndBuildFrame);

// The public road from packed bytes: Frame::deserializeCString.
void BM_DeserializeFrame(benchmark::State& state) {
  const LinkFixture link;
  const std::string body = RealisticFrame().SerializeAsString();
  std::string packed("\x73\x01", 2);
  for (std::size_t n = body.size();; n >>= 7) {
    packed.push_back(static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0)));
    if (n < 0x80)
      break;
  }
  packed += body;
  Tarq::Frame frame;
  for (auto _ : state) {
    frame.deserializeCString(packed.data(), static_cast<unsigned int>(packed.size()));
    benchmark::DoNotOptimize(frame.reference());
  }
  if (frame.hands().count() != 2 || frame.fingers().count() != 10 || frame.tools().count() != 2 ||
      frame.gestures().count() != 4 || !frame.interactionBox().isValid()) {
    state.SkipWithError("frame not as expected");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DeserializeFrame);

}  // namespace
