// Motion between two frames, or one hand in two frames, and the classification of recent motion
// as translation, rotation or scaling.
//
// Lock order: the frames' and the hands' probability mutexes (FrameImplementation and
// HandImplementation::probabilitiesMutex_) are each taken alone, only around one cache lookup or
// one cache store; the link's history is read (under the history's own lock) with neither held,
// and so is every computation.

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "api/FrameHandles.h"
#include "api/LinkFrames.h"
#include "injectory/CoreContext.h"
#include "protocol/Tarq.pb.h"

namespace Tarq {

namespace {

using Triple = std::array<float, 3>;
constexpr Triple kNoProbabilities{0.0f, 0.0f, 0.0f};

// The accumulated motion of a frame or hand: translation, rotation with the basis vectors as
// columns, and log scale.
struct Accumulated {
  std::array<double, 3> translation;
  std::array<std::array<double, 3>, 3> rotation;  // [row][column]
  double scale;
};

Accumulated AccumulatedOf(const FrameImplementation& frame) {
  const Message::Frame& message = frame.message();
  Accumulated motion{
      {message.translation().x(), message.translation().y(), message.translation().z()}, {}, message.scale()};
  const Message::MatrixD& rotation = message.rotation();
  const Message::VectorD* columns[3] = {&rotation.x_basis(), &rotation.y_basis(), &rotation.z_basis()};
  for (std::size_t column = 0; column < 3; ++column) {
    motion.rotation[0][column] = columns[column]->x();
    motion.rotation[1][column] = columns[column]->y();
    motion.rotation[2][column] = columns[column]->z();
  }
  return motion;
}

Accumulated AccumulatedOf(const HandImplementation& hand) {
  return Accumulated{hand.translation_, hand.rotation_, hand.scale_};
}

Vector TranslationBetween(const Accumulated& a, const Accumulated& b) {
  return Vector(static_cast<float>(a.translation[0] - b.translation[0]),
                static_cast<float>(a.translation[1] - b.translation[1]),
                static_cast<float>(a.translation[2] - b.translation[2]));
}

float ScaleFactorBetween(const Accumulated& a, const Accumulated& b) {
  return static_cast<float>(std::exp(a.scale - b.scale));
}

// RA times the transpose of RB; its columns become the bases.
Matrix RotationBetween(const Accumulated& a, const Accumulated& b) {
  float r[3][3];
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (std::size_t k = 0; k < 3; ++k) {
        sum += a.rotation[i][k] * b.rotation[j][k];
      }
      r[i][j] = static_cast<float>(sum);
    }
  }
  return Matrix(Vector(r[0][0], r[1][0], r[2][0]), Vector(r[0][1], r[1][1], r[2][1]),
                Vector(r[0][2], r[1][2], r[2][2]));
}

// The cosine of the rotation angle, from the trace.
float CosineOf(const Matrix& r) { return (r.xBasis.x + r.yBasis.y + r.zBasis.z - 1.0f) * 0.5f; }

constexpr float kCosineLow = -0.999999f;
constexpr float kCosineHigh = 1.000001f;

// Rounding can push the cosine of a (nearly) unrotated pair just past 1: acos would give NaN.
float ClampedAcos(float ct) { return std::acos(ct < -1.0f ? -1.0f : (ct > 1.0f ? 1.0f : ct)); }

Vector AxisOf(const Matrix& r) {
  const float ct = CosineOf(r);
  if (ct < kCosineLow || ct > kCosineHigh) {
    return Vector();
  }
  const Vector u(r.zBasis.y - r.yBasis.z, r.xBasis.z - r.zBasis.x, r.yBasis.x - r.xBasis.y);
  const float squared = u.x * u.x + u.y * u.y + u.z * u.z;
  if (squared <= EPSILON) {
    return Vector();
  }
  return u * (1.0f / std::sqrt(squared));
}

// The frame and hand versions treat the ends of the cosine range differently.
float FrameAngleOf(const Matrix& r) {
  const float ct = CosineOf(r);
  return std::fabs(ct - 1.0f) < 1e-06f ? 0.0f : ClampedAcos(ct);
}

float HandAngleOf(const Matrix& r) {
  const float ct = CosineOf(r);
  return ct >= kCosineLow && ct <= kCosineHigh ? ClampedAcos(ct) : 0.0f;
}

float AngleAbout(float angle, const Matrix& r, const Vector& axis) { return angle * AxisOf(r).dot(axis.normalized()); }

const FrameImplementation& FrameOf(const Frame& frame) { return implementationOf<FrameImplementation>(frame); }
const HandImplementation& HandOf(const Hand& hand) { return implementationOf<HandImplementation>(hand); }

// The hand of `since` that pairs with `hand`, or null when there is no usable pair.
const HandImplementation* PartnerOf(const HandImplementation& hand, const Frame& since) {
  if (hand.id_ == -1 || !since.isValid()) {
    return nullptr;
  }
  return FrameOf(since).FindHand(hand.id_);
}

// ---------------------------------------------------------------------------------------------
// Classification.

struct MotionModel {
  std::array<float, 3> centre;
  std::array<std::array<float, 3>, 3> matrix;
};

// Translation, rotation and scaling models over the features (translation speed, angular speed,
// scale rate).
constexpr std::array<MotionModel, 3> kModels{{
    {{418.298f, 24.8549f, 20.141f},
     {{{2.94128e-05f, 5.60524e-06f, -1.00169e-05f},
       {5.60524e-06f, 0.000656354f, -0.000584808f},
       {-1.0017e-05f, -0.000584808f, 0.000951004f}}}},
    {{225.264f, 240.536f, 107.695f},
     {{{0.000177845f, -7.64341e-05f, 5.53718e-06f},
       {-7.64341e-05f, 0.000102002f, -3.54288e-05f},
       {5.53718e-06f, -3.54288e-05f, 0.000166783f}}}},
    {{93.3594f, 35.3875f, 238.611f},
     {{{0.000117625f, -0.00010988f, 2.93749e-05f},
       {-0.00010988f, 0.00144395f, -0.000154041f},
       {2.93749e-05f, -0.000154041f, 8.09593e-05f}}}},
}};

// Row per feature, column per output (translation, rotation, scale).
constexpr std::array<std::array<float, 3>, 3> kWeights{{
    {0.0588f, -0.0563f, -0.0863f},
    {-0.0331f, 0.1524f, -0.0269f},
    {-0.0219f, -0.0924f, 0.1169f},
}};

constexpr int kPairLag = 4;
constexpr int kSampleCount = 6;
constexpr float kThreshold = 0.15f;
constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kSecondsPerTick = 1e-06f;
constexpr float kScaleRateFactor = 100.0f;

float ScoreAgainst(const MotionModel& model, const std::array<float, 3>& x) {
  const std::array<float, 3> d{model.centre[0] - x[0], model.centre[1] - x[1], model.centre[2] - x[2]};
  float q = 0.0f;
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      q += d[i] * model.matrix[i][j] * d[j];
    }
  }
  return std::atan(std::sqrt(q)) / 3.1415927f + 0.5f;
}

Triple Classify(const std::array<float, 3>& x) {
  // Equal timestamps divide by zero: a feature vector that is not finite fits no model.
  for (const float feature : x) {
    if (!std::isfinite(feature)) {
      return kNoProbabilities;
    }
  }
  float smallest = ScoreAgainst(kModels[0], x);
  for (std::size_t m = 1; m < kModels.size(); ++m) {
    const float score = ScoreAgainst(kModels[m], x);
    if (score < smallest) {
      smallest = score;
    }
  }
  if (!(2.0f * (1.0f - smallest) >= kThreshold)) {
    return kNoProbabilities;
  }
  std::array<float, 3> logits{};
  for (std::size_t out = 0; out < 3; ++out) {
    logits[out] = x[0] * kWeights[0][out] + x[1] * kWeights[1][out] + x[2] * kWeights[2][out];
  }
  const float largest = std::max(logits[0], std::max(logits[1], logits[2]));
  Triple e{};
  float sum = 0.0f;
  for (std::size_t out = 0; out < 3; ++out) {
    e[out] = std::exp(logits[out] - largest);
    sum += e[out];
  }
  if (!(sum <= FLT_MAX && sum >= -FLT_MAX)) {
    return kNoProbabilities;
  }
  return Triple{e[0] / sum, e[1] / sum, e[2] / sum};
}

// The running sum of feature samples.
class Features {
public:
  // One sample of the motion between a and b (a frame or a hand in two frames) over the time
  // between their frames.
  void Add(const Accumulated& a, const Accumulated& b, float angle, const FrameImplementation& frameA,
           const FrameImplementation& frameB) {
    const __int128 ticks =
        static_cast<__int128>(frameA.message().timestamp()) - static_cast<__int128>(frameB.message().timestamp());
    const float dt = static_cast<float>(ticks) * kSecondsPerTick;
    sum_[0] += TranslationBetween(a, b).magnitude() / dt;
    sum_[1] += angle * kDegreesPerRadian / dt;
    sum_[2] += std::fabs(std::log(ScaleFactorBetween(a, b))) * kScaleRateFactor / dt;
    ++count_;
  }

  void AddFrames(const FrameImplementation& a, const FrameImplementation& b) {
    const Accumulated motionA = AccumulatedOf(a);
    const Accumulated motionB = AccumulatedOf(b);
    Add(motionA, motionB, FrameAngleOf(RotationBetween(motionA, motionB)), a, b);
  }

  void AddHands(const HandImplementation& a, const FrameImplementation& frameA, const HandImplementation& b,
                const FrameImplementation& frameB) {
    const Accumulated motionA = AccumulatedOf(a);
    const Accumulated motionB = AccumulatedOf(b);
    Add(motionA, motionB, HandAngleOf(RotationBetween(motionA, motionB)), frameA, frameB);
  }

  std::array<float, 3> Mean() const {
    if (count_ == 0) {
      return {0.0f, 0.0f, 0.0f};
    }
    const float n = static_cast<float>(count_);
    return {sum_[0] / n, sum_[1] / n, sum_[2] / n};
  }

private:
  std::array<float, 3> sum_{0.0f, 0.0f, 0.0f};
  int count_ = 0;
};

// Whether the frame ids lie at least the pair lag apart (later minus earlier), without overflow.
bool LagApart(int64_t later, int64_t earlier) {
  return static_cast<__int128>(later) - static_cast<__int128>(earlier) >= kPairLag;
}

// The history key searched for the earlier end of the pairs.
int64_t SinceKey(int64_t frameId, int64_t sinceId) {
  if (LagApart(frameId, sinceId)) {
    return sinceId;
  }
  return frameId < std::numeric_limits<int64_t>::min() + kPairLag ? std::numeric_limits<int64_t>::min()
                                                                  : frameId - kPairLag;
}

// The frame at `index` of the history, or null beyond it.
const FrameImplementation* EntryAt(const std::vector<Frame>& history, std::size_t index) {
  if (index >= history.size() || !history[index].isValid()) {
    return nullptr;
  }
  return &FrameOf(history[index]);
}

// The first index whose frame id is at most `id`; the search ends at the first invalid entry.
std::size_t FirstAtMost(const std::vector<Frame>& history, int64_t id) {
  std::size_t index = 0;
  while (index < history.size() && history[index].isValid() && history[index].id() > id) {
    ++index;
  }
  return index;
}

// The delivered-frame history as one consistent copy: read once, under the link's lock, so that
// a delivery pass moving the history cannot mix two states into one computation.
std::vector<Frame> HistorySnapshot() {
  InjectedRef<LinkFrames> link;
  return link->GetHistory();
}

bool FindProbabilities(const std::map<int64_t, Triple>& cache, int64_t sinceId, Triple& out) {
  const auto found = cache.find(sinceId);
  if (found == cache.end()) {
    return false;
  }
  out = found->second;
  return true;
}

bool CachedProbabilities(const FrameImplementation& frame, int64_t sinceId, Triple& out)
    TARQ_EXCLUDES(FrameImplementation::probabilitiesMutex_) {
  MutexLock lock(FrameImplementation::probabilitiesMutex_);
  return FindProbabilities(frame.probabilities_, sinceId, out);
}

bool CachedProbabilities(const HandImplementation& hand, int64_t sinceId, Triple& out)
    TARQ_EXCLUDES(HandImplementation::probabilitiesMutex_) {
  MutexLock lock(HandImplementation::probabilitiesMutex_);
  return FindProbabilities(hand.probabilities_, sinceId, out);
}

Triple StoreProbabilities(const FrameImplementation& frame, int64_t sinceId, const Triple& value)
    TARQ_EXCLUDES(FrameImplementation::probabilitiesMutex_) {
  MutexLock lock(FrameImplementation::probabilitiesMutex_);
  frame.probabilities_[sinceId] = value;
  return value;
}

Triple StoreProbabilities(const HandImplementation& hand, int64_t sinceId, const Triple& value)
    TARQ_EXCLUDES(HandImplementation::probabilitiesMutex_) {
  MutexLock lock(HandImplementation::probabilitiesMutex_);
  hand.probabilities_[sinceId] = value;
  return value;
}

Triple FrameProbabilities(const FrameImplementation& frame, const Frame& since) {
  if (!frame.IsValid() || !since.isValid()) {
    return kNoProbabilities;
  }
  const FrameImplementation& earlier = FrameOf(since);
  const int64_t sinceId = earlier.Id();
  Triple cached;
  if (CachedProbabilities(frame, sinceId, cached)) {
    return cached;
  }
  const int64_t frameId = frame.Id();
  const std::vector<Frame> history = HistorySnapshot();
  const std::size_t i1 = FirstAtMost(history, frameId);
  const std::size_t i2 = FirstAtMost(history, SinceKey(frameId, sinceId));
  Features features;
  for (std::size_t k = 0; k < kSampleCount; ++k) {
    const FrameImplementation* p1 = EntryAt(history, i1 + k);
    const FrameImplementation* p2 = EntryAt(history, i2 + k);
    if (p1 != nullptr && p2 != nullptr) {
      features.AddFrames(*p1, *p2);
    } else if (k > 0) {
      break;
    } else if (LagApart(frameId, sinceId)) {
      features.AddFrames(frame, earlier);
    } else {
      break;
    }
  }
  return StoreProbabilities(frame, sinceId, Classify(features.Mean()));
}

Triple HandProbabilities(const HandImplementation& hand, const Frame& since) {
  const HandImplementation* partner = PartnerOf(hand, since);
  if (partner == nullptr) {
    return kNoProbabilities;
  }
  const FrameImplementation& earlier = FrameOf(since);
  const int64_t sinceId = earlier.Id();
  Triple cached;
  if (CachedProbabilities(hand, sinceId, cached)) {
    return cached;
  }
  const FrameImplementation& frame = *hand.frame_;
  const int64_t frameId = frame.Id();
  const int64_t sinceKey = SinceKey(frameId, sinceId);
  const std::vector<Frame> history = HistorySnapshot();
  const std::size_t i1 = FirstAtMost(history, frameId);

  // The last run of consecutive history entries after index 0 that hold the hand, walking back
  // from the newest while the entries are newer than the since key.
  std::size_t last = 0;
  std::size_t run = 0;
  for (std::size_t j = 0; j < history.size() && history[j].isValid() && history[j].id() > sinceKey;) {
    ++j;
    const FrameImplementation* entry = EntryAt(history, j);
    if (entry != nullptr && entry->FindHand(hand.id_) != nullptr) {
      run = j == last + 1 ? run + 1 : 1;
      last = j;
    }
  }
  run = std::min<std::size_t>(run, kSampleCount);
  std::size_t i2 = last + 1 - run;
  if (i2 < i1 + kPairLag / 2) {
    i2 = i1 + kPairLag / 2;
  }

  Features features;
  for (std::size_t k = 0; k < kSampleCount; ++k) {
    const FrameImplementation* p1 = EntryAt(history, i1 + k);
    const FrameImplementation* p2 = EntryAt(history, i2 + k);
    const HandImplementation* h1 = p1 != nullptr ? p1->FindHand(hand.id_) : nullptr;
    const HandImplementation* h2 = p2 != nullptr ? p2->FindHand(hand.id_) : nullptr;
    if (h1 != nullptr && h2 != nullptr) {
      features.AddHands(*h1, *p1, *h2, *p2);
    } else if (k > 0) {
      break;
    } else if (LagApart(frameId, sinceId)) {
      features.AddHands(hand, frame, *partner, earlier);
    } else {
      break;
    }
  }
  return StoreProbabilities(hand, sinceId, Classify(features.Mean()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Frame.

Vector Frame::translation(const Frame& since) const {
  if (!isValid() || !since.isValid())
    return Vector();
  return TranslationBetween(AccumulatedOf(FrameOf(*this)), AccumulatedOf(FrameOf(since)));
}

Matrix Frame::rotationMatrix(const Frame& since) const {
  if (!isValid() || !since.isValid())
    return Matrix::identity();
  return RotationBetween(AccumulatedOf(FrameOf(*this)), AccumulatedOf(FrameOf(since)));
}

Vector Frame::rotationAxis(const Frame& since) const {
  if (!isValid() || !since.isValid())
    return Vector();
  return AxisOf(rotationMatrix(since));
}

float Frame::rotationAngle(const Frame& since) const {
  if (!isValid() || !since.isValid())
    return 0.0f;
  return FrameAngleOf(rotationMatrix(since));
}

float Frame::rotationAngle(const Frame& since, const Vector& axis) const {
  if (!isValid() || !since.isValid())
    return 0.0f;
  const Matrix r = rotationMatrix(since);
  return AngleAbout(FrameAngleOf(r), r, axis);
}

float Frame::scaleFactor(const Frame& since) const {
  if (!isValid() || !since.isValid())
    return 1.0f;
  return ScaleFactorBetween(AccumulatedOf(FrameOf(*this)), AccumulatedOf(FrameOf(since)));
}

float Frame::translationProbability(const Frame& since) const { return FrameProbabilities(FrameOf(*this), since)[0]; }
float Frame::rotationProbability(const Frame& since) const { return FrameProbabilities(FrameOf(*this), since)[1]; }
float Frame::scaleProbability(const Frame& since) const { return FrameProbabilities(FrameOf(*this), since)[2]; }

// ---------------------------------------------------------------------------------------------
// Hand.

Vector Hand::translation(const Frame& since) const {
  const HandImplementation& hand = HandOf(*this);
  const HandImplementation* partner = PartnerOf(hand, since);
  return partner != nullptr ? TranslationBetween(AccumulatedOf(hand), AccumulatedOf(*partner)) : Vector();
}

Matrix Hand::rotationMatrix(const Frame& since) const {
  const HandImplementation& hand = HandOf(*this);
  const HandImplementation* partner = PartnerOf(hand, since);
  return partner != nullptr ? RotationBetween(AccumulatedOf(hand), AccumulatedOf(*partner)) : Matrix::identity();
}

Vector Hand::rotationAxis(const Frame& since) const {
  const HandImplementation& hand = HandOf(*this);
  return PartnerOf(hand, since) != nullptr ? AxisOf(rotationMatrix(since)) : Vector();
}

float Hand::rotationAngle(const Frame& since) const {
  const HandImplementation& hand = HandOf(*this);
  return PartnerOf(hand, since) != nullptr ? HandAngleOf(rotationMatrix(since)) : 0.0f;
}

float Hand::rotationAngle(const Frame& since, const Vector& axis) const {
  const HandImplementation& hand = HandOf(*this);
  if (PartnerOf(hand, since) == nullptr)
    return 0.0f;
  const Matrix r = rotationMatrix(since);
  return AngleAbout(HandAngleOf(r), r, axis);
}

float Hand::scaleFactor(const Frame& since) const {
  const HandImplementation& hand = HandOf(*this);
  const HandImplementation* partner = PartnerOf(hand, since);
  return partner != nullptr ? ScaleFactorBetween(AccumulatedOf(hand), AccumulatedOf(*partner)) : 1.0f;
}

float Hand::translationProbability(const Frame& since) const { return HandProbabilities(HandOf(*this), since)[0]; }
float Hand::rotationProbability(const Frame& since) const { return HandProbabilities(HandOf(*this), since)[1]; }
float Hand::scaleProbability(const Frame& since) const { return HandProbabilities(HandOf(*this), since)[2]; }

}  // namespace Tarq
