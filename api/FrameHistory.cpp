/*
 * Buffers frames between the event threads that queue them and the delivery pass that publishes
 * them. It also keeps the image and tracked-quad messages that attach to frames by sequence id,
 * and mutex_ guards all of this state. Queue fills pending_, and Collect moves pending frames into
 * history_, newest at index 0, and records whether the newest images changed since the previous
 * pass. Readers copy what they need under the lock and build handles after releasing it.
 */
#include "api/FrameHistory.h"

#include <utility>

#include "api/ImageImplementation.h"

namespace Tarq {

FrameHistory::Attachments FrameHistory::AttachmentsFor(uint64_t sequenceId, bool withImages) {
  MutexLock lock(mutex_);
  // Images are looked up only when requested; quads are always looked up.
  return Attachments{withImages ? images_.ForFrame(sequenceId) : nullptr, quads_.ForFrame(sequenceId)};
}

void FrameHistory::Queue(const Frame& frame, uint64_t connection) {
  MutexLock lock(mutex_);
  // At capacity the oldest pending frame is dropped, so a stalled delivery holds at most kCapacity
  // pending frames.
  if (pending_.size() >= kCapacity) {
    pending_.pop_front();
  }
  pending_.push_back(frame);
  // Only the newest frame's connection is kept, overwriting the value recorded for frames already
  // pending.
  pendingConnection_ = connection;
}

void FrameHistory::DropPending() {
  MutexLock lock(mutex_);
  pending_.clear();
}

bool FrameHistory::KeepImage(const MessagePtr& message) {
  MutexLock lock(mutex_);
  return KeepImageMessage(images_, message);
}

bool FrameHistory::KeepTrackedQuad(const MessagePtr& message) {
  MutexLock lock(mutex_);
  return KeepTrackedQuadMessage(quads_, message);
}

void FrameHistory::ForgetAttached() {
  MutexLock lock(mutex_);
  images_.clear();
  quads_.clear();
  newestImages_.reset();
  newestQuad_.reset();
  newestQuadId_ = 0;
}

bool FrameHistory::MovePendingToHistory() {
  // Locals are destroyed in reverse order of declaration, so the lock is released first and the
  // trimmed frames are freed outside mutex_.
  std::vector<Frame> ended;  // released after the lock
  MutexLock lock(mutex_);
  return MovePendingToHistoryLocked(ended);
}

bool FrameHistory::MovePendingToHistoryLocked(std::vector<Frame>& ended) {
  if (pending_.empty()) {
    return false;
  }
  // The pending buffer is oldest first: pushing each to the front leaves the newest at index 0.
  for (const Frame& frame : pending_) {
    history_.push_front(frame);
  }
  pending_.clear();
  // Frames trimmed from the old end move into `ended`, so they are released after the caller drops
  // the lock.
  while (history_.size() > kCapacity) {
    ended.push_back(history_.back());
    history_.pop_back();
  }
  return true;
}

FrameHistory::Pass FrameHistory::Collect(std::vector<Frame>& ended) {
  MutexLock lock(mutex_);
  Pass pass;
  // Connection 0 marks a pass with no new frames; it is read before the move empties pending_.
  pass.connection = pending_.empty() ? 0 : pendingConnection_;
  pass.frames = MovePendingToHistoryLocked(ended);
  // Images are flagged only when the newest message differs from the one the previous pass
  // recorded.
  if (!images_.empty() && images_.Newest() != newestImages_) {
    newestImages_ = images_.Newest();
    pass.images = true;
  }
  if (!quads_.empty() && quads_.Newest() != newestQuad_) {
    newestQuad_ = quads_.Newest();
    // The quad's sequence id is kept so that GetTrackedQuad can find the image message of the same
    // frame.
    newestQuadId_ = quads_.NewestSequenceId();
  }
  return pass;
}

void FrameHistory::Clear() {
  MutexLock lock(mutex_);
  // The attachments and the newest markers stay; ForgetAttached clears those.
  pending_.clear();
  history_.clear();
}

Frame FrameHistory::GetFrame(int history) const {
  MutexLock lock(mutex_);
  // Index 0 is the newest frame, and a negative or out-of-range index gives the invalid frame.
  if (history < 0 || static_cast<std::size_t>(history) >= history_.size()) {
    return Frame::invalid();
  }
  return history_[static_cast<std::size_t>(history)];
}

std::vector<Frame> FrameHistory::GetHistory() const {
  MutexLock lock(mutex_);
  return std::vector<Frame>(history_.begin(), history_.end());
}

ImageList FrameHistory::GetImages() const {
  MessagePtr newest;
  {
    MutexLock lock(mutex_);
    // Only the pointer is copied under the lock; the list is built after the lock is released.
    newest = newestImages_;
  }
  return MakeImageList(newest);
}

TrackedQuad FrameHistory::GetTrackedQuad() const {
  MessagePtr quad;
  MessagePtr image;
  {
    MutexLock lock(mutex_);
    quad = newestQuad_;
    // Pairs the newest quad with the image message kept for its sequence id.
    image = ImageMessageForQuad(images_, newestQuadId_);
  }
  return MakeTrackedQuad(std::move(quad), std::move(image));
}

}  // namespace Tarq
