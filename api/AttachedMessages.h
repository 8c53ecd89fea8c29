#pragma once
// The image and tracked-quad messages the link keeps until the frames they belong to arrive, and
// the rules by which they are kept and attached. Not part of the public interface.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "protocol/FlatBuffersMessage.h"

namespace Tarq {

// The sequence id an image message is kept under: the image-frame table's id, read as unsigned.
// Nothing when the message does not verify, the table or the id is absent, or the id is 0.
std::optional<uint64_t> ImageSequenceId(const FlatBuffersMessage& message);
// The same for a tracked-quad message, whose table must also carry a present, non-zero marker.
std::optional<uint64_t> TrackedQuadSequenceId(const FlatBuffersMessage& message);

// Received messages of one kind by sequence id, in unsigned order. Not synchronised: the owner
// guards it (the link, with its link mutex).
class AttachedMessages {
public:
  using MessagePtr = std::shared_ptr<FlatBuffersMessage>;

  // One more than the most entries kept after Keep: the capacity of the frame history.
  static constexpr std::size_t kCapacity = 60;

  // Keeps `message` under `sequenceId`, replacing one held under that id. A sequence id below
  // the largest held means the service started counting again: everything held is dropped
  // first. When kCapacity entries are then held, the smallest one is dropped.
  void Keep(uint64_t sequenceId, MessagePtr message);

  // The message for the frame with `sequenceId` (frame field `sequence_id`): the one held under
  // it, dropping every smaller one (it stays held); otherwise the one with the largest id, when
  // any is held; otherwise none.
  MessagePtr ForFrame(uint64_t sequenceId);

  // The message held under `sequenceId`, or none; nothing is dropped.
  MessagePtr Find(uint64_t sequenceId) const;
  // The message with the largest sequence id and that id, or none and 0.
  MessagePtr Newest() const;
  uint64_t NewestSequenceId() const;

  bool empty() const { return messages_.empty(); }
  std::size_t size() const { return messages_.size(); }
  void clear() { messages_.clear(); }

private:
  std::map<uint64_t, MessagePtr> messages_;
};

// What the link's FlatBuffers event intake does with an image (tracked-quad) event while frames
// are delivered: keeps it in `images` (`quads`) under its sequence id. False, keeping nothing,
// when the message has no usable sequence id (see ImageSequenceId, TrackedQuadSequenceId).
bool KeepImageMessage(AttachedMessages& images, AttachedMessages::MessagePtr message);
bool KeepTrackedQuadMessage(AttachedMessages& quads, AttachedMessages::MessagePtr message);

// The image message a tracked quad is shown with: the one held under the quad's sequence id,
// else the newest held, else none.
AttachedMessages::MessagePtr ImageMessageForQuad(const AttachedMessages& images, uint64_t quadSequenceId);

}  // namespace Tarq
