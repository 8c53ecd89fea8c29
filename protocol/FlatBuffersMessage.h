#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "protocol/RawBuffer.h"

// The generated tables are only named here; callers that read them include
// "protocol/Tarq_generated.h" themselves.
struct ImageTable;
struct MessageTable;

// Where the pixels of an image or mask table are: a pointer into the message and the
// number of bytes available there (at least width x height x bytes_per_pixel), or a null
// pointer and 0 when the message holds no such pixels.
struct PixelData {
  const unsigned char* data = nullptr;
  uint32_t length = 0;
};

// Whether a slot of a generated table is present in its vtable. The generated accessors
// read an absent scalar as its default; callers that must tell "absent" from "default"
// (a frame id that must be sent, a width field that may be missing) ask here.
template <typename TableT>
bool TableHasField(const TableT& table, flatbuffers::voffset_t field) {
  // Generated tables derive privately from flatbuffers::Table; only a C-style cast may name
  // that inaccessible base, and it converts as a derived-to-base cast would.
  return ((const flatbuffers::Table&)table).CheckField(field);
}

// One message of the FlatBuffers channel: a list of byte buffers whose last buffer holds
// the FlatBuffers tables (root: MessageTable) and whose earlier buffers hold pixel data
// that image and mask tables refer to by position.
//
// The root is verified once and cached; the cache is published atomically, so the
// message may be read from several threads once it has been handed on.
class FlatBuffersMessage {
public:
  using Buffer = MessageBuffers::RawBuffer<unsigned char>;
  using BufferList = std::vector<std::shared_ptr<Buffer>>;

  // Verification limits: nesting depth of tables and number of tables in one message.
  static constexpr flatbuffers::uoffset_t kMaxDepth = 64;
  static constexpr flatbuffers::uoffset_t kMaxTables = 1000000;

  explicit FlatBuffersMessage(BufferList&& buffers);
  ~FlatBuffersMessage();
  FlatBuffersMessage(const FlatBuffersMessage&) = delete;
  FlatBuffersMessage& operator=(const FlatBuffersMessage&) = delete;

  BufferList& GetBuffers() { return buffers_; }
  const BufferList& GetBuffers() const { return buffers_; }

  // The verified root table, or null when there is no buffer or the last buffer does not
  // verify. A failed verification is not cached: a later call verifies again.
  const MessageTable* GetRoot() const;

  // The builder of a message being assembled for sending, created on first use with a
  // 1024-byte initial buffer. Not synchronised: one thread assembles a message.
  flatbuffers::FlatBufferBuilder& GetBuilder();

  // The pixels of `image`: its `data` vector when present and not empty, otherwise the
  // out-of-band buffer at `position` (the camera index of an image entry, the id of a
  // mask) when that position is before the last buffer. Pixels are handed out only when
  // width, height and bytes per pixel are non-negative and the bytes available cover
  // width x height x bytes_per_pixel; otherwise the result is empty. `image` must point
  // into this message's verified tables (or be null).
  PixelData GetPixels(const ImageTable* image, int32_t position) const;

private:
  std::shared_ptr<flatbuffers::FlatBufferBuilder> builder_;
  BufferList buffers_;
  mutable std::atomic<const MessageTable*> root_{nullptr};
};
