// What the flat export layer adds to a call: the exception guard, the text copy through the string
// callback, the serialise-twice path the C# side uses and a walk through a whole frame, each
// against the same members called directly from C++.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "api/FrameHandles.h"
#include "api/LinkController.h"
#include "api/Tarq.h"
#include "csharp/Exports.h"
#include "injectory/CoreContext.h"
#include "protocol/Tarq.pb.h"
#include "tests/protocol/SampleMessages.h"

namespace {

// The C# side's marshaller copies the text into memory it frees later.
char* CopyText(const char* text) { return strdup(text); }

void BM_FrameText_Direct(benchmark::State& state) {
  const Tarq::Frame frame;
  for (auto _ : state) {
    const char* text = frame.toCString();
    char* copy = strdup(text);
    Tarq::Interface::deleteCString(text);
    benchmark::DoNotOptimize(copy);
    free(copy);
  }
}
BENCHMARK(BM_FrameText_Direct);

void BM_FrameText_Export(benchmark::State& state) {
  SWIGRegisterStringCallback_Tarq(CopyText);
  void* frame = CSharp_new_Frame();
  for (auto _ : state) {
    char* text = CSharp_Frame_ToString(frame);
    benchmark::DoNotOptimize(text);
    free(text);
  }
  CSharp_delete_Frame(frame);
}
BENCHMARK(BM_FrameText_Export);

// Baseline: one serialisation and a copy of its bytes.
void BM_FrameBytes_Direct(benchmark::State& state) {
  const Tarq::Frame frame;
  std::vector<unsigned char> buffer(4096);
  for (auto _ : state) {
    unsigned int length = 0;
    const char* bytes = frame.serializeCString(length);
    std::memcpy(buffer.data(), bytes, length);
    Tarq::Interface::deleteCString(bytes);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_FrameBytes_Direct);

// The C# side asks the length, then the bytes: two serialisations.
void BM_FrameBytes_Export(benchmark::State& state) {
  void* frame = CSharp_new_Frame();
  std::vector<unsigned char> buffer(4096);
  for (auto _ : state) {
    const unsigned int length = CSharp_Frame_SerializeLength_get(frame);
    benchmark::DoNotOptimize(length);
    CSharp_Frame_SerializeWithArg(frame, buffer.data());
    benchmark::DoNotOptimize(buffer.data());
  }
  CSharp_delete_Frame(frame);
}
BENCHMARK(BM_FrameBytes_Export);

// ---- Walking one realistic frame: both hands, each hand's palm, each finger's tip and the next
// joint of each of its four bones, with every position's three components read. The C# side makes
// one export call per step, 373 per walk: per bone 7 (bone, joint, 3 components, 2 frees), per
// finger 6 more (finger, tip, 3 components, free) and its own free, per hand 8 more (hand, palm,
// 3 components, free, finger list, count) and 2 frees, and 3 for the hand list. The baseline is
// the same walk through the C++ API.

struct WalkContext {};

// A frame of two hands with five fingers of four bones each, built through a link made current
// for the benchmark's thread.
class WalkFixture {
public:
  WalkFixture() : context_(GlobalCoreContext::Instance()->Create<WalkContext>()), scope_(context_) {
    context_->Inject<Tarq::LinkController>();
    ::Tarq::Message::Frame message;
    tarq_test::MakeTwoHandFrame(message);
    frame_ = Tarq::MakeFrame(Tarq::FrameImplementation::Create(message).get());
  }
  const Tarq::Frame& frame() const { return frame_; }

private:
  std::shared_ptr<CoreContext> context_;
  ContextScope scope_;
  Tarq::Frame frame_;
};

float Sum(const Tarq::Vector& v) { return v.x + v.y + v.z; }

float WalkDirect(const Tarq::Frame& frame) {
  float sum = 0.0f;
  const Tarq::HandList hands = frame.hands();
  for (int h = 0; h < hands.count(); ++h) {
    const Tarq::Hand hand = hands[h];
    sum += Sum(hand.palmPosition());
    const Tarq::FingerList fingers = hand.fingers();
    for (int f = 0; f < fingers.count(); ++f) {
      const Tarq::Finger finger = fingers[f];
      sum += Sum(finger.tipPosition());
      for (int b = 0; b < 4; ++b) {
        sum += Sum(finger.bone(static_cast<Tarq::Bone::Type>(b)).nextJoint());
      }
    }
  }
  return sum;
}

// The components of an exported vector, read as the C# side reads them; the vector is freed.
float SumExported(void* vector) {
  const float sum = CSharp_Vector_x_get(vector) + CSharp_Vector_y_get(vector) + CSharp_Vector_z_get(vector);
  CSharp_delete_Vector(vector);
  return sum;
}

float WalkExports(void* frame) {
  float sum = 0.0f;
  void* hands = CSharp_Frame_Hands_get(frame);
  const int handCount = CSharp_HandList_Count_get(hands);
  for (int h = 0; h < handCount; ++h) {
    void* hand = CSharp_HandList__operator_get(hands, h);
    sum += SumExported(CSharp_Hand_PalmPosition_get(hand));
    void* fingers = CSharp_Hand_Fingers_get(hand);
    const int fingerCount = CSharp_FingerList_Count_get(fingers);
    for (int f = 0; f < fingerCount; ++f) {
      void* finger = CSharp_FingerList__operator_get(fingers, f);
      sum += SumExported(CSharp_Pointable_TipPosition_get(finger));
      for (int b = 0; b < 4; ++b) {
        void* bone = CSharp_Finger_Bone(finger, b);
        sum += SumExported(CSharp_Bone_NextJoint_get(bone));
        CSharp_delete_Bone(bone);
      }
      CSharp_delete_Finger(finger);
    }
    CSharp_delete_FingerList(fingers);
    CSharp_delete_Hand(hand);
  }
  CSharp_delete_HandList(hands);
  return sum;
}

void BM_FrameWalk_Direct(benchmark::State& state) {
  const WalkFixture fixture;
  for (auto _ : state) {
    benchmark::DoNotOptimize(WalkDirect(fixture.frame()));
  }
}
BENCHMARK(BM_FrameWalk_Direct);

void BM_FrameWalk_Export(benchmark::State& state) {
  const WalkFixture fixture;
  void* frame = const_cast<Tarq::Frame*>(&fixture.frame());
  if (WalkExports(frame) != WalkDirect(fixture.frame())) {
    state.SkipWithError("the walks read different values");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(WalkExports(frame));
  }
  state.counters["calls"] = 373;
}
BENCHMARK(BM_FrameWalk_Export);

}  // namespace
