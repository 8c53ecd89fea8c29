#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "protocol/FlatBuffersMessage.h"

// Only named here; the code that builds the tables includes "protocol/Tarq_generated.h".
struct EventTable;
struct MessageTable;

// Builders of the service's FlatBuffers events (camera images, tracked quads, bug-report state)
// as the buffer list that travels on the FlatBuffers channel: pixel buffers out of band first,
// in attachment order, and the buffer with the tables last. The list can be sent by the
// emulator or wrapped in a FlatBuffersMessage directly, as a receiver would hold it.
namespace tarq_emulator {

// Event kinds of the FlatBuffers event table, and the envelope type of an event.
inline constexpr int16_t kFlatBuffersEventEnvelope = 102;
inline constexpr int16_t kImageEventKind = 416;
inline constexpr int16_t kTrackedQuadEventKind = 417;
inline constexpr int16_t kBugReportEventKind = 418;

// Assembles one FlatBuffers message: tables through Builder(), pixel buffers through Attach().
// Not synchronised: one thread assembles a message.
class FlatBuffersMessageBuilder {
public:
  FlatBuffersMessageBuilder() : builder_(1024) {}

  flatbuffers::FlatBufferBuilder& Builder() { return builder_; }

  // Adds an out-of-band buffer and returns its position in the list (0, 1, ...), the index by
  // which an image or mask table refers to it.
  int32_t Attach(std::vector<unsigned char> bytes);

  // Finishes the message with `root` (no file identifier, no size prefix) and returns the
  // attachments followed by the table buffer. The builder is spent afterwards.
  FlatBuffersMessage::BufferList Finish(flatbuffers::Offset<MessageTable> root);

  // Wraps an event table in the root table of an event envelope (type 102) and finishes.
  FlatBuffersMessage::BufferList FinishEvent(flatbuffers::Offset<EventTable> event);

private:
  flatbuffers::FlatBufferBuilder builder_;
  std::vector<std::vector<unsigned char>> attachments_;
};

// One camera image of an image event.
struct CameraImage {
  int32_t camera_index = 0;  // also the position of the out-of-band pixel buffer
  int32_t width = 640;
  int32_t height = 240;
  int32_t bytes_per_pixel = 1;
  int16_t format = 0;  // 0 one-byte pixels, 4 four-byte pixels
  float offset_x = 0, offset_y = 0, scale_x = 1, scale_y = 1;
  std::vector<unsigned char> pixels;       // width x height x bytes_per_pixel bytes, normally
  std::vector<unsigned char> calibration;  // the 156-byte record; empty: no calibration table
  bool pixels_in_table = false;            // true: pixels inside the image table instead of out of band
};

// An image event: the camera images of the tracking frame whose sequence id is `sequenceId`.
// Out-of-band pixels are attached in camera-index order, so camera_index must equal the
// attachment position: images must be given with camera indexes 0, 1, ... for out-of-band pixels.
FlatBuffersMessage::BufferList MakeImageEvent(int64_t sequenceId, const std::vector<CameraImage>& images);

// One mask of a tracked-quad event.
struct QuadMask {
  int32_t id = 0;  // also the position of the out-of-band pixel buffer
  int32_t offset_x = 0, offset_y = 0;
  int32_t width = 0, height = 0;
  std::vector<unsigned char> pixels;
  bool pixels_in_table = false;
};

// A tracked-quad update.
struct TrackedQuadUpdate {
  int64_t marker = 1;  // must be non-zero for a receiver to keep the update
  int64_t sequence_id = 0;
  double width = 0, height = 0;
  int32_t resolution_x = 0, resolution_y = 0;
  bool visible = false;
  std::optional<std::array<std::array<double, 3>, 3>> orientation;  // x, y and z basis
  std::optional<std::array<double, 3>> position;
  std::vector<QuadMask> masks;  // out-of-band masks need ids 0, 1, ... in order
};
FlatBuffersMessage::BufferList MakeTrackedQuadEvent(const TrackedQuadUpdate& update);

// A bug-report state event.
FlatBuffersMessage::BufferList MakeBugReportEvent(bool active, float progress, float duration);

// Deep copy of a buffer list, for sending the same message more than once or holding it as a
// received FlatBuffersMessage after sending.
FlatBuffersMessage::BufferList CopyBuffers(const FlatBuffersMessage::BufferList& buffers);

}  // namespace tarq_emulator
