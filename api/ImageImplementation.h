#pragma once
// The records behind images, masks and tracked quads, and the lists made from received
// FlatBuffers messages. Not part of the public interface.

#include <cstdint>
#include <memory>

#include "api/Tarq.h"
#include "calibration/DeviceCalibration.h"
#include "injectory/Mutex.h"
#include "protocol/FlatBuffersMessage.h"

// Only named here; the code that reads the tables includes "protocol/Tarq_generated.h".
struct CalibrationTable;
struct ImageTable;
struct MaskTable;
struct RawImageTable;

namespace Tarq {

// One camera image, read in place from its message, which it keeps alive. Immutable after
// construction except for the distortion, built on first use.
//
// Lock order: distortionMutex_, then the process-wide distortion cache's mutex (a leaf).
class ImageImplementation : public Interface::Implementation {
public:
  // The 64 x 64 grid of image positions of the rays of slopes -4 to 4, with the calibration it
  // was made from. Shared, read-only, by every image with the same calibration and geometry.
  struct Distortion {
    static constexpr int32_t kWidth = 128;  // floats per row: x and y of 64 rays
    static constexpr int32_t kHeight = 64;

    Distortion();

    std::unique_ptr<float[]> buffer;
    int32_t width = kWidth;
    int32_t height = kHeight;
    DeviceCalibration calibration;
  };

  // `table` must point into `message`'s verified tables; a null message or table gives the
  // invalid image (id -1).
  ImageImplementation(std::shared_ptr<FlatBuffersMessage> message, const RawImageTable* table, int64_t sequenceId);
  ~ImageImplementation() override;
  ImageImplementation(const ImageImplementation&) = delete;
  ImageImplementation& operator=(const ImageImplementation&) = delete;

  // The distortion, built (or found among those already built) on the first call; concurrent
  // first calls build it once. Throws calibration_exception when it cannot be built, leaving
  // nothing behind, so that the next call tries again.
  const Distortion& GetDistortion() const;

  int64_t sequenceId_;
  int32_t id_;
  int32_t camera_;
  std::shared_ptr<FlatBuffersMessage> message_;
  const ImageTable* pixelTable_;
  const unsigned char* data_;
  uint32_t dataLength_;
  int32_t format_;
  const CalibrationTable* calibrationTable_;
  float offsetX_;
  float offsetY_;
  float scaleX_;
  float scaleY_;

private:
  std::shared_ptr<const Distortion> BuildDistortion() const;

  mutable Mutex distortionMutex_;
  mutable std::shared_ptr<const Distortion> distortion_ TARQ_GUARDED_BY(distortionMutex_);
};

// One mask of a tracked quad, read in place from its message, which it keeps alive. Immutable.
class MaskImplementation : public Interface::Implementation {
public:
  // A null message or table gives the invalid mask (id -1).
  MaskImplementation(std::shared_ptr<FlatBuffersMessage> message, const MaskTable* table, int64_t sequenceId);
  ~MaskImplementation() override;
  MaskImplementation(const MaskImplementation&) = delete;
  MaskImplementation& operator=(const MaskImplementation&) = delete;

  int64_t sequenceId_;
  int32_t id_;
  int32_t offsetX_;
  int32_t offsetY_;
  std::shared_ptr<FlatBuffersMessage> message_;
  const ImageTable* pixelTable_;
  const unsigned char* data_;
  uint32_t dataLength_;
};

// A tracked quad: its values read once from the tracked-quad message, and both messages kept
// for the masks and images. Immutable.
class TrackedQuadImplementation : public Interface::Implementation {
public:
  TrackedQuadImplementation(std::shared_ptr<FlatBuffersMessage> quadMessage,
                            std::shared_ptr<FlatBuffersMessage> imageMessage);
  ~TrackedQuadImplementation() override;
  TrackedQuadImplementation(const TrackedQuadImplementation&) = delete;
  TrackedQuadImplementation& operator=(const TrackedQuadImplementation&) = delete;

  std::shared_ptr<FlatBuffersMessage> quadMessage_;
  std::shared_ptr<FlatBuffersMessage> imageMessage_;
  bool valid_ = false;
  float width_ = 0.0f;
  float height_ = 0.0f;
  int32_t resolutionX_ = 0;
  int32_t resolutionY_ = 0;
  bool visible_ = false;
  Matrix orientation_;
  Vector position_;
};

// Lists more than this long are refused whole (an empty list), never shortened.
constexpr int kMaxListedImages = 16;

// The images of an image message, in the message's order, each with the message's sequence id;
// empty for an empty owner, a broken path to the images or more than kMaxListedImages.
ImageList MakeImageList(const std::shared_ptr<FlatBuffersMessage>& imageMessage);
// The masks of a tracked-quad message, by the same rule.
MaskList MakeMaskList(const std::shared_ptr<FlatBuffersMessage>& quadMessage);
// The invalid quad for an empty quad owner; otherwise a quad over both messages (invalid when
// the quad table cannot be reached).
TrackedQuad MakeTrackedQuad(std::shared_ptr<FlatBuffersMessage> quadMessage,
                            std::shared_ptr<FlatBuffersMessage> imageMessage);

}  // namespace Tarq
