// Received FlatBuffers messages come from another process: whatever bytes arrive, verifying
// them and then reading every table the client reads must stay inside the buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "protocol/FlatBuffersMessage.h"
#include "protocol/Tarq_generated.h"

namespace {

// At least one byte is allocated, so an empty input still gives a real array, while the size and
// capacity passed on stay 0.
std::shared_ptr<FlatBuffersMessage::Buffer> Copy(const uint8_t* bytes, size_t size) {
  auto* data = new unsigned char[size == 0 ? 1 : size];
  if (size != 0)
    std::memcpy(data, bytes, size);
  return std::make_shared<FlatBuffersMessage::Buffer>(data, uint32_t(size), uint32_t(size), true);
}

// Every read is stored into a volatile, so the compiler cannot drop the reads whose bounds are
// being exercised.
volatile uint64_t sink;
volatile double fsink;  // floating reads, kept apart: a NaN has no integer value

void Touch(const PixelData& pixels) {
  // This sums every byte the pixel view claims to have, so a length that overruns its buffer is
  // read in full.
  uint64_t sum = 0;
  for (uint32_t i = 0; i < pixels.length; ++i)
    sum += pixels.data[i];
  sink = sum;
}

void TouchVector3(const Vector3Table* v) {
  if (v != nullptr)
    fsink = v->x() + v->y() + v->z();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses how many of the next bytes form a pixel buffer before the tables.
  size_t pixelBytes = size != 0 ? data[0] : 0;
  if (size != 0) {
    ++data;
    --size;
  }
  if (pixelBytes > size)
    pixelBytes = size;
  FlatBuffersMessage::BufferList buffers;
  // Buffer 0 holds the pixel bytes and buffer 1 holds the rest of the input.
  buffers.push_back(Copy(data, pixelBytes));
  buffers.push_back(Copy(data + pixelBytes, size - pixelBytes));
  FlatBuffersMessage message(std::move(buffers));

  const MessageTable* root = message.GetRoot();
  // The run stops when there is no root or no event.
  if (root == nullptr || root->event() == nullptr)
    return 0;
  const EventTable* event = root->event();
  sink = uint64_t(event->type());
  if (const ImageFrameTable* frame = event->image_frame()) {
    sink = uint64_t(frame->frame_id());
    if (const auto* images = frame->images()) {
      for (const RawImageTable* entry : *images) {
        if (const CalibrationTable* calibration = entry->calibration()) {
          if (const auto* record = calibration->record())
            sink = record->size() ? record->Get(record->size() - 1) : 0;
        }
        sink = uint64_t(entry->format());
        fsink = entry->offset_x() + entry->scale_y();
        // Both the image reference and the camera index come from the unverified table bytes, so
        // GetPixels gets arbitrary values to look up.
        Touch(message.GetPixels(entry->image(), entry->camera_index()));
      }
    }
  }
  if (const TrackedQuadEventTable* update = event->tracked_quad()) {
    sink = uint64_t(update->int64_0()) + uint64_t(update->frame_id());
    if (const QuadTable* quad = update->quad()) {
      sink = uint64_t(quad->resolution_x()) + quad->visible();
      fsink = quad->width() + quad->height();
      if (const Matrix3Table* m = quad->orientation()) {
        TouchVector3(m->x_basis());
        TouchVector3(m->y_basis());
        TouchVector3(m->z_basis());
      }
      TouchVector3(quad->position());
    }
    if (const auto* masks = update->masks()) {
      for (const MaskTable* mask : *masks) {
        sink = uint64_t(mask->offset_x()) + uint64_t(mask->offset_y());
        // The mask id is passed where an image passes its camera index, so it reaches GetPixels
        // unchecked in the same way.
        Touch(message.GetPixels(mask->image(), mask->id()));
      }
    }
  }
  if (const BugReportTable* report = event->bug_report()) {
    sink = report->active();
    fsink = report->progress() + report->duration();
  }
  return 0;
}
