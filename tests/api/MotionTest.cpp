// Motion between frames and between one hand in two frames, and the motion probabilities
// measured over the delivered-frame history.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>
#include <vector>

#include "injectory/InjectoryError.h"
#include "protocol/Tarq.pb.h"
#include "tests/api/FrameTestSupport.h"

namespace {

using tarq_test::LinkScope;

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kHandId = 7;

// An accumulated motion state: translation, rotation (the basis vectors as columns) and log scale.
struct State {
  std::array<double, 3> translation{0, 0, 0};
  std::array<std::array<double, 3>, 3> bases{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};  // x, y, z basis
  double scale = 0;
};

State Turned(double degrees) {
  const double a = degrees * kPi / 180.0;
  State s;
  s.bases = {{{std::cos(a), std::sin(a), 0}, {-std::sin(a), std::cos(a), 0}, {0, 0, 1}}};
  return s;
}

// A rotation-like matrix with the given diagonal, for reaching chosen traces.
State Diagonal(double x, double y, double z) {
  State s;
  s.bases = {{{x, 0, 0}, {0, y, 0}, {0, 0, z}}};
  return s;
}

void Set(Tarq::Message::VectorD* v, const std::array<double, 3>& value) {
  v->set_x(value[0]);
  v->set_y(value[1]);
  v->set_z(value[2]);
}

template <class M>
void SetState(M& message, const State& state) {
  Set(message.mutable_translation(), state.translation);
  Set(message.mutable_rotation()->mutable_x_basis(), state.bases[0]);
  Set(message.mutable_rotation()->mutable_y_basis(), state.bases[1]);
  Set(message.mutable_rotation()->mutable_z_basis(), state.bases[2]);
  message.set_scale(state.scale);
}

// A frame whose own motion and whose hand kHandId's motion are both `state`.
Tarq::Frame Build(LinkScope& scope, int64_t id, int64_t timestamp, const State& state, bool withHand = true) {
  Tarq::Message::Frame message;
  message.set_id(id);
  message.set_timestamp(timestamp);
  SetState(message, state);
  if (withHand)
    SetState(*tarq_test::AddHand(message, kHandId), state);
  return scope.Build(message);
}

void ExpectVector(const Tarq::Vector& actual, const Tarq::Vector& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-5f) << actual.toString();
  EXPECT_NEAR(actual.y, expected.y, 1e-5f) << actual.toString();
  EXPECT_NEAR(actual.z, expected.z, 1e-5f) << actual.toString();
}

TEST(Motion, FrameAndHandMotionBetweenTwoStates) {
  struct Case {
    const char* name;
    State now;
    State since;
    Tarq::Vector translation;
    Tarq::Matrix rotation;
    Tarq::Vector axis;
    float frameAngle;
    float handAngle;
    float scale;
  };
  State moved;
  moved.translation = {10, 20, 30};
  State start;
  start.translation = {1, 2, 3};
  State grown;
  grown.scale = std::log(3.0);
  State small;
  small.scale = std::log(1.5);
  const Tarq::Matrix identity;
  const Tarq::Matrix quarterTurn(Tarq::Vector(0, 1, 0), Tarq::Vector(-1, 0, 0), Tarq::Vector(0, 0, 1));
  const Tarq::Matrix halfTurn(Tarq::Vector(1, 0, 0), Tarq::Vector(0, -1, 0), Tarq::Vector(0, 0, -1));
  const std::vector<Case> cases = {
      {"identity", State(), State(), Tarq::Vector(), identity, Tarq::Vector(), 0, 0, 1},
      {"90 degrees about z", Turned(90), State(), Tarq::Vector(), quarterTurn, Tarq::Vector(0, 0, -1),
       static_cast<float>(kPi / 2), static_cast<float>(kPi / 2), 1},
      {"both turned alike", Turned(90), Turned(90), Tarq::Vector(), identity, Tarq::Vector(), 0, 0, 1},
      {"30 degrees back", Turned(60), Turned(90), Tarq::Vector(),
       Tarq::Matrix(Tarq::Vector(std::cos(kPi / 6), -std::sin(kPi / 6), 0),
                    Tarq::Vector(std::sin(kPi / 6), std::cos(kPi / 6), 0), Tarq::Vector(0, 0, 1)),
       Tarq::Vector(0, 0, 1), static_cast<float>(kPi / 6), static_cast<float>(kPi / 6), 1},
      // A half turn has no axis; the frame reports its angle, the hand 0.
      {"180 degrees about x", Diagonal(1, -1, -1), State(), Tarq::Vector(), halfTurn, Tarq::Vector(),
       static_cast<float>(kPi), 0, 1},
      {"pure translation", moved, start, Tarq::Vector(9, 18, 27), identity, Tarq::Vector(), 0, 0, 1},
      {"scale", grown, small, Tarq::Vector(), identity, Tarq::Vector(), 0, 0, 2},
  };
  LinkScope scope;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tarq::Frame now = Build(scope, 2, 20000, c.now);
    const Tarq::Frame since = Build(scope, 1, 10000, c.since);
    const Tarq::Hand hand = now.hand(kHandId);
    ExpectVector(now.translation(since), c.translation);
    ExpectVector(hand.translation(since), c.translation);
    for (const Tarq::Matrix& m : {now.rotationMatrix(since), hand.rotationMatrix(since)}) {
      ExpectVector(m.xBasis, c.rotation.xBasis);
      ExpectVector(m.yBasis, c.rotation.yBasis);
      ExpectVector(m.zBasis, c.rotation.zBasis);
      EXPECT_EQ(m.origin, Tarq::Vector());
    }
    ExpectVector(now.rotationAxis(since), c.axis);
    ExpectVector(hand.rotationAxis(since), c.axis);
    EXPECT_NEAR(now.rotationAngle(since), c.frameAngle, 1e-5f);
    EXPECT_NEAR(hand.rotationAngle(since), c.handAngle, 1e-5f);
    // About an axis: the angle times the cosine to the rotation axis; nothing about a zero axis.
    EXPECT_NEAR(now.rotationAngle(since, Tarq::Vector(0, 0, 5)), c.frameAngle * c.axis.z, 1e-5f);
    EXPECT_NEAR(hand.rotationAngle(since, now.rotationAxis(since)), c.handAngle * c.axis.magnitudeSquared(), 1e-5f);
    EXPECT_EQ(now.rotationAngle(since, Tarq::Vector()), 0.0f);
    EXPECT_NEAR(now.scaleFactor(since), c.scale, 1e-5f);
    EXPECT_NEAR(hand.scaleFactor(since), c.scale, 1e-5f);
  }
}

TEST(Motion, RotationAngleNearTheEndsOfTheCosineRangeIsNeverNaN) {
  struct Case {
    const char* name;
    State now;
    float frameAngle;
    float handAngle;
  };
  const std::vector<Case> cases = {
      {"cosine 1", Diagonal(1, 1, 1), 0, 0},
      {"cosine just above 1", Diagonal(1, 1, 1.000001), 0, 0},
      {"cosine above 1 + 1e-6", Diagonal(1, 1, 1.00001), 0, 0},
      {"cosine 0.5", Diagonal(1, 1, 0), static_cast<float>(kPi / 3), static_cast<float>(kPi / 3)},
      {"cosine just above -1", Diagonal(1, -1, -0.999996), 3.1395927f, 3.1395927f},
      {"cosine -1", Diagonal(1, -1, -1), static_cast<float>(kPi), 0},
      {"cosine below -1", Diagonal(1, -1, -1.00001), static_cast<float>(kPi), 0},
  };
  LinkScope scope;
  const Tarq::Frame since = Build(scope, 1, 0, State());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tarq::Frame now = Build(scope, 2, 1, c.now);
    const float frameAngle = now.rotationAngle(since);
    const float handAngle = now.hand(kHandId).rotationAngle(since);
    ASSERT_FALSE(std::isnan(frameAngle));
    ASSERT_FALSE(std::isnan(handAngle));
    EXPECT_NEAR(frameAngle, c.frameAngle, 2e-4f);
    EXPECT_NEAR(handAngle, c.handAngle, 2e-4f);
  }
}

TEST(Motion, UnusablePairsGiveTheNeutralMotion) {
  LinkScope scope;
  State moved = Turned(45);
  moved.translation = {5, 5, 5};
  moved.scale = 1;
  const Tarq::Frame now = Build(scope, 9, 900, moved);
  const Tarq::Frame withoutHand = Build(scope, 1, 100, State(), false);
  const Tarq::Frame invalid = Tarq::Frame::invalid();
  struct Pair {
    const char* name;
    Tarq::Hand hand;
    Tarq::Frame since;
  };
  for (const Pair& p :
       {Pair{"since lacks the hand", now.hand(kHandId), withoutHand}, Pair{"invalid since", now.hand(kHandId), invalid},
        Pair{"invalid hand", Tarq::Hand::invalid(), now}}) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.hand.translation(p.since), Tarq::Vector());
    EXPECT_EQ(p.hand.rotationMatrix(p.since), Tarq::Matrix::identity());
    EXPECT_EQ(p.hand.rotationAxis(p.since), Tarq::Vector());
    EXPECT_EQ(p.hand.rotationAngle(p.since), 0.0f);
    EXPECT_EQ(p.hand.rotationAngle(p.since, Tarq::Vector(0, 0, 1)), 0.0f);
    EXPECT_EQ(p.hand.scaleFactor(p.since), 1.0f);
    EXPECT_EQ(p.hand.translationProbability(p.since), 0.0f);
    EXPECT_EQ(p.hand.rotationProbability(p.since), 0.0f);
    EXPECT_EQ(p.hand.scaleProbability(p.since), 0.0f);
  }
  for (const auto& [a, b] : {std::pair{now, invalid}, std::pair{invalid, now}}) {
    EXPECT_EQ(a.translation(b), Tarq::Vector());
    EXPECT_EQ(a.rotationMatrix(b), Tarq::Matrix::identity());
    EXPECT_EQ(a.rotationAxis(b), Tarq::Vector());
    EXPECT_EQ(a.rotationAngle(b), 0.0f);
    EXPECT_EQ(a.scaleFactor(b), 1.0f);
    EXPECT_EQ(a.translationProbability(b), 0.0f);
    EXPECT_EQ(a.rotationProbability(b), 0.0f);
    EXPECT_EQ(a.scaleProbability(b), 0.0f);
  }
  // The motion itself is still there against a usable frame.
  EXPECT_NEAR(now.scaleFactor(withoutHand), std::exp(1.0f), 1e-5f);
}

// Frames 1 to `count` of a steady motion: every 10 ms, translation speed `speed` along x, turning
// `degreesPerSecond` about z, and the log scale growing by `scaleRate` / 100 per second (the
// three features of the classification).
std::vector<Tarq::Frame> SteadyMotion(LinkScope& scope, int count, double speed, double degreesPerSecond,
                                      double scaleRate, int64_t firstId = 1, int64_t tick = 10000) {
  std::vector<Tarq::Frame> frames;
  for (int n = 0; n < count; ++n) {
    const double seconds = static_cast<double>(n) * static_cast<double>(tick) * 1e-6;
    State state = Turned(degreesPerSecond * seconds);
    state.translation = {speed * seconds, 0, 0};
    state.scale = scaleRate / 100.0 * seconds;
    frames.push_back(Build(scope, firstId + n, static_cast<int64_t>(n) * tick, state));
  }
  return frames;
}

std::array<float, 3> Probabilities(const Tarq::Frame& frame, const Tarq::Frame& since) {
  return {frame.translationProbability(since), frame.rotationProbability(since), frame.scaleProbability(since)};
}

std::array<float, 3> Probabilities(const Tarq::Hand& hand, const Tarq::Frame& since) {
  return {hand.translationProbability(since), hand.rotationProbability(since), hand.scaleProbability(since)};
}

void ExpectTriple(const std::array<float, 3>& actual, const std::array<float, 3>& expected) {
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_NEAR(actual[i], expected[i], 1e-5f) << i;
}

// -1: all three 0; otherwise the index of the clearly largest, the three adding up to 1.
void ExpectClassified(const std::array<float, 3>& p, int expected) {
  if (expected < 0) {
    ExpectTriple(p, {0, 0, 0});
    return;
  }
  EXPECT_NEAR(p[0] + p[1] + p[2], 1.0f, 1e-5f);
  EXPECT_GT(p[static_cast<std::size_t>(expected)], 0.9f) << p[0] << " " << p[1] << " " << p[2];
}

TEST(Motion, ProbabilitiesClassifyTheRecentMotion) {
  struct Case {
    const char* name;
    double speed, degreesPerSecond, scaleRate;
    int64_t tick;
    int expected;  // 0 translation, 1 rotation, 2 scale, -1 none
  };
  const std::vector<Case> cases = {
      {"translation", 418, 0, 0, 10000, 0},   {"rotation", 200, 240, 100, 10000, 1},
      {"scaling", 93, 35, 238, 10000, 2},     {"far from every model", 100000, 0, 0, 10000, -1},
      {"equal timestamps", 418, 0, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkScope scope;
    const std::vector<Tarq::Frame> frames =
        SteadyMotion(scope, 20, c.speed, c.degreesPerSecond, c.scaleRate, 1, c.tick);
    scope.Deliver(frames);
    const Tarq::Frame newest = frames[19];
    // Ten frames back: six pairs of the history, ten frames apart for frames, five for hands.
    ExpectClassified(Probabilities(newest, frames[9]), c.expected);
    ExpectClassified(Probabilities(newest.hand(kHandId), frames[9]), c.expected);
    // Against itself: pairs of history frames four apart, not (newest, newest).
    ExpectClassified(Probabilities(newest, newest), c.expected);
  }
}

TEST(Motion, OneSampleIsWeighedIntoTheWorkedProbabilities) {
  // No history and `since` nine frames back: the pair (this, since) alone, one second apart,
  // moved 50 along x, turned 20 degrees and grown by e^0.2, so the features are (50, 20, 20).
  // Its smallest model score is about 0.849, near enough; the weights give logits (1.8400,
  // -1.6150, -2.5150) and so the triple below.
  LinkScope scope;
  State moved = Turned(20);
  moved.translation = {50, 0, 0};
  moved.scale = 0.2;
  const Tarq::Frame since = Build(scope, 1, 0, State());
  const Tarq::Frame now = Build(scope, 10, 1000000, moved);
  const std::array<float, 3> expected{0.9574603f, 0.0302436f, 0.0122961f};
  for (const std::array<float, 3>& p : {Probabilities(now, since), Probabilities(now.hand(kHandId), since)}) {
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_NEAR(p[i], expected[i], 1e-4f) << i;
  }
}

TEST(Motion, ShortHistoriesFallBackToTheirOwnPairOrToNoMotion) {
  LinkScope scope;
  const std::vector<Tarq::Frame> frames = SteadyMotion(scope, 20, 418, 0, 0);
  const std::array<float, 3> third{1.0f / 3, 1.0f / 3, 1.0f / 3};
  // Empty history, since fewer than four frames back: no sample, the zero feature vector, which
  // scores alike against all models.
  ExpectTriple(Probabilities(frames[19], frames[17]), third);
  ExpectTriple(Probabilities(frames[19].hand(kHandId), frames[19]), third);
  // Empty history, since ten frames back: the pair (this, since) alone.
  ExpectClassified(Probabilities(frames[19], frames[9]), 0);
  ExpectClassified(Probabilities(frames[19].hand(kHandId), frames[9]), 0);
  // Three frames delivered, since one back: no frame pair four apart, but hands pair history
  // entries as little as two apart.
  scope.Deliver({frames[0], frames[1], frames[2]});
  ExpectTriple(Probabilities(frames[2], frames[1]), third);
  ExpectClassified(Probabilities(frames[2].hand(kHandId), frames[1]), 0);
  // Two frames: not even that.
  ExpectTriple(Probabilities(frames[1].hand(kHandId), frames[0]), third);
}

TEST(Motion, ExtremeIdsAndTimestampsDoNotOverflow) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    int64_t nowId, nowTime, sinceId, sinceTime;
  };
  // Id and timestamp differences beyond 64 bits, and a since key four below the smallest id.
  const std::vector<Case> cases = {
      {"now far above since", kMax, kMax, kMin, kMin},
      {"now far below since", kMin + 2, kMin, kMax, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkScope scope;
    State moved;
    moved.translation = {1, 0, 0};
    const Tarq::Frame since = Build(scope, c.sinceId, c.sinceTime, State());
    const Tarq::Frame now = Build(scope, c.nowId, c.nowTime, moved);
    scope.Deliver({since, now});
    for (const std::array<float, 3>& p : {Probabilities(now, since), Probabilities(now.hand(kHandId), since)}) {
      const float sum = p[0] + p[1] + p[2];
      EXPECT_TRUE(sum == 0.0f || std::fabs(sum - 1.0f) < 1e-5f) << sum;
    }
  }
}

TEST(Motion, ProbabilitiesAreKeptByTheIdOfTheEarlierFrame) {
  std::array<float, 3> frameFirst{};
  std::array<float, 3> handFirst{};
  Tarq::Frame newest;
  Tarq::Frame since;
  {
    LinkScope scope;
    const std::vector<Tarq::Frame> frames = SteadyMotion(scope, 20, 418, 0, 0);
    scope.Deliver(frames);
    newest = frames[19];
    since = frames[9];
    frameFirst = Probabilities(newest, since);
    handFirst = Probabilities(newest.hand(kHandId), since);
    ExpectClassified(frameFirst, 0);
    // The history moves on to a rotation; a different frame with the same id as `since` still
    // finds the values kept on the first call.
    scope.Deliver(SteadyMotion(scope, 60, 200, 240, 100, 21));
    const Tarq::Frame sameId = Build(scope, since.id(), 0, Turned(90));
    ExpectTriple(Probabilities(newest, sameId), frameFirst);
    ExpectTriple(Probabilities(newest.hand(kHandId), sameId), handFirst);
    // Another id is measured anew (here by the pair of the two frames alone, as the history no
    // longer holds them).
    ExpectClassified(Probabilities(newest, frames[8]), 0);
  }
  // Kept values need no link; new ones do.
  ExpectTriple(Probabilities(newest, since), frameFirst);
  ExpectTriple(Probabilities(newest.hand(kHandId), since), handFirst);
  if (!InjectedRef<Tarq::LinkController>()) {
    EXPECT_THROW((void)newest.translationProbability(newest), injectory_error);
  }
}

TEST(Motion, ConcurrentProbabilitiesWhileFramesAreDelivered) {
  LinkScope scope;
  const std::vector<Tarq::Frame> frames = SteadyMotion(scope, 300, 418, 0, 0);
  std::atomic<bool> done{false};
  const auto writer = [&] {
    ContextScope current(scope.context());
    for (const Tarq::Frame& frame : frames)
      scope.Deliver({frame});
    done = true;
  };
  const auto reader = [&] {
    ContextScope current(scope.context());
    long checks = 0;
    while (!done || checks == 0) {
      const Tarq::Frame newest = scope.link().GetFrame(0);
      const Tarq::Frame older = scope.link().GetFrame(6);
      for (int round = 0; round < 2; ++round) {
        for (const std::array<float, 3>& p : {Probabilities(newest, older), Probabilities(newest.hand(kHandId), older),
                                              Probabilities(newest, newest)}) {
          const float sum = p[0] + p[1] + p[2];
          if (!(sum == 0.0f || std::fabs(sum - 1.0f) < 1e-5f)) {
            ADD_FAILURE() << "probabilities add up to " << sum;
            return checks;
          }
          ++checks;
        }
      }
    }
    return checks;
  };
  tarq_test::RunWriterWithReaders(writer, reader);
}

}  // namespace
