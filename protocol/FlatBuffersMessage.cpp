#include "protocol/FlatBuffersMessage.h"

#include <utility>

#include "protocol/Tarq_generated.h"

FlatBuffersMessage::FlatBuffersMessage(BufferList&& buffers) : buffers_(std::move(buffers)) {
  // A moved-from vector may hold anything; the caller's list is left empty.
  buffers.clear();
}

FlatBuffersMessage::~FlatBuffersMessage() = default;

const MessageTable* FlatBuffersMessage::GetRoot() const {
  if (const MessageTable* cached = root_.load(std::memory_order_acquire))
    return cached;
  if (buffers_.empty())
    return nullptr;
  const Buffer* last = buffers_.back().get();
  if (last == nullptr || last->data == nullptr)
    return nullptr;
  // The verifier works on signed 32-bit offsets; a larger buffer cannot be a valid message.
  if (last->size >= FLATBUFFERS_MAX_BUFFER_SIZE)
    return nullptr;

  flatbuffers::Verifier::Options options;
  options.max_depth = kMaxDepth;
  options.max_tables = kMaxTables;
  flatbuffers::Verifier verifier(last->data, last->size, options);
  if (!VerifyMessageTableBuffer(verifier))
    return nullptr;

  const MessageTable* root = GetMessageTable(last->data);
  // Concurrent first calls verify the same bytes and store the same pointer.
  root_.store(root, std::memory_order_release);
  return root;
}

flatbuffers::FlatBufferBuilder& FlatBuffersMessage::GetBuilder() {
  if (!builder_)
    builder_ = std::make_shared<flatbuffers::FlatBufferBuilder>(1024);
  return *builder_;
}

namespace {

// Bytes an image of the given size needs, or -1 when a dimension is negative or the
// product does not fit in 64 bits.
int64_t RequiredBytes(int32_t width, int32_t height, int32_t bytesPerPixel) {
  if (width < 0 || height < 0 || bytesPerPixel < 0)
    return -1;
  int64_t pixels = int64_t{width} * int64_t{height};  // < 2^62
  int64_t bytes = 0;
  if (__builtin_mul_overflow(pixels, int64_t{bytesPerPixel}, &bytes))
    return -1;
  return bytes;
}

}  // namespace

PixelData FlatBuffersMessage::GetPixels(const ImageTable* image, int32_t position) const {
  if (image == nullptr)
    return {};
  const int64_t required = RequiredBytes(image->width(), image->height(), image->bytes_per_pixel());
  if (required < 0)
    return {};

  PixelData found;
  const auto* inline_pixels = image->data();
  if (inline_pixels != nullptr && inline_pixels->size() != 0) {
    found = {inline_pixels->data(), inline_pixels->size()};
  } else {
    // The last buffer holds the tables themselves and is never pixel data.
    if (position < 0 || static_cast<size_t>(position) + 1 >= buffers_.size())
      return {};
    const Buffer* buffer = buffers_[static_cast<size_t>(position)].get();
    if (buffer == nullptr || buffer->data == nullptr)
      return {};
    found = {buffer->data, buffer->size};
  }
  if (static_cast<int64_t>(found.length) < required)
    return {};
  return found;
}
