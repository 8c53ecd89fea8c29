/*
 * Derives sequence ids from image and tracked-quad FlatBuffers events, and holds such messages in
 * an ordered map keyed by that id so a frame can later be matched to the message with its id.
 * KeepImageMessage and KeepTrackedQuadMessage read the id and hand the message to Keep. ForFrame,
 * Find and Newest look messages up, and only ForFrame trims older entries.
 */
#include "api/AttachedMessages.h"

#include <iterator>
#include <utility>

#include "protocol/Tarq_generated.h"

namespace Tarq {

namespace {

// Null when the message has no root or the root carries no event.
const EventTable* EventOf(const FlatBuffersMessage& message) {
  const MessageTable* root = message.GetRoot();
  return root != nullptr ? root->event() : nullptr;
}

// Zero means no id. Any other value is reinterpreted as unsigned, so -1 becomes
// 18446744073709551615 and sorts above every positive id.
std::optional<uint64_t> NonZero(int64_t id) {
  if (id == 0) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(id);
}

}  // namespace

std::optional<uint64_t> ImageSequenceId(const FlatBuffersMessage& message) {
  const EventTable* event = EventOf(message);
  const ImageFrameTable* frame = event != nullptr ? event->image_frame() : nullptr;
  if (frame == nullptr || !TableHasField(*frame, ImageFrameTable::VT_FRAME_ID)) {
    return std::nullopt;
  }
  return NonZero(frame->frame_id());
}

std::optional<uint64_t> TrackedQuadSequenceId(const FlatBuffersMessage& message) {
  const EventTable* event = EventOf(message);
  const TrackedQuadEventTable* frame = event != nullptr ? event->tracked_quad() : nullptr;
  // Besides a present frame id, the int64_0 field must be present and non-zero, else the quad has
  // no id.
  if (frame == nullptr || !TableHasField(*frame, TrackedQuadEventTable::VT_INT64_0) || frame->int64_0() == 0 ||
      !TableHasField(*frame, TrackedQuadEventTable::VT_FRAME_ID)) {
    return std::nullopt;
  }
  return NonZero(frame->frame_id());
}

void AttachedMessages::Keep(uint64_t sequenceId, MessagePtr message) {
  // An id below the largest held empties the map first: holding 10..40 and keeping 5 leaves only
  // 5. An id equal to the largest just replaces its message.
  if (!messages_.empty() && sequenceId < messages_.rbegin()->first) {
    messages_.clear();
  }
  messages_[sequenceId] = std::move(message);
  // Trimming after inserting keeps at most kCapacity - 1 entries: with 59 held, a 60th drops the
  // smallest, leaving 59.
  if (messages_.size() >= kCapacity) {
    messages_.erase(messages_.begin());
  }
}

AttachedMessages::MessagePtr AttachedMessages::ForFrame(uint64_t sequenceId) {
  const auto found = messages_.find(sequenceId);
  if (found != messages_.end()) {
    // Erasing up to found removes only smaller ids and leaves that iterator valid, so
    // found->second can still be returned.
    messages_.erase(messages_.begin(), found);
    return found->second;
  }
  // Without an exact match nothing is dropped, and the message with the largest id is the
  // fallback.
  return Newest();
}

AttachedMessages::MessagePtr AttachedMessages::Find(uint64_t sequenceId) const {
  const auto found = messages_.find(sequenceId);
  return found != messages_.end() ? found->second : nullptr;
}

AttachedMessages::MessagePtr AttachedMessages::Newest() const {
  return messages_.empty() ? nullptr : messages_.rbegin()->second;
}

// The two Keep...Message functions never store id 0, so through them 0 here means empty.
uint64_t AttachedMessages::NewestSequenceId() const { return messages_.empty() ? 0 : messages_.rbegin()->first; }

bool KeepImageMessage(AttachedMessages& images, AttachedMessages::MessagePtr message) {
  const std::optional<uint64_t> id = message != nullptr ? ImageSequenceId(*message) : std::nullopt;
  if (!id) {
    return false;
  }
  images.Keep(*id, std::move(message));
  return true;
}

bool KeepTrackedQuadMessage(AttachedMessages& quads, AttachedMessages::MessagePtr message) {
  const std::optional<uint64_t> id = message != nullptr ? TrackedQuadSequenceId(*message) : std::nullopt;
  if (!id) {
    return false;
  }
  quads.Keep(*id, std::move(message));
  return true;
}

AttachedMessages::MessagePtr ImageMessageForQuad(const AttachedMessages& images, uint64_t quadSequenceId) {
  // Find drops nothing, so matching a quad leaves the held images in place for their frames.
  if (AttachedMessages::MessagePtr held = images.Find(quadSequenceId)) {
    return held;
  }
  return images.Newest();
}

}  // namespace Tarq
