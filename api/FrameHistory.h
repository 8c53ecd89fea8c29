#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "api/AttachedMessages.h"
#include "api/Tarq.h"
#include "injectory/Mutex.h"

class FlatBuffersMessage;

namespace Tarq {

// The link's frames between intake and listeners: frames built and not yet delivered (the
// pending buffer), the delivered-frame history, the image and tracked-quad messages kept until
// their frames arrive, and the newest image and tracked-quad messages a delivery pass reported.
//
// Lock: mutex_ guards all of it; every member takes it for one short step and takes no other lock
// of the link while holding it. It is a leaf of the link's locks: the link may hold its controller
// and connection mutexes around these calls, never the other way round. A message or frame dropped
// under it may give its buffers back to the session's buffer pool, whose monitor mutex is a leaf
// of its own.
//
// Threads that enter: the protobuf event thread (frames and their attachments), the FlatBuffers
// event thread (images, tracked quads), the delivery thread (passes), the session's dispatch
// thread (attachments dropped at a disconnection), and application threads (history, images,
// tracked quad; emptied when the link stops).
class FrameHistory {
public:
  // Capacity of the history and of the pending buffer.
  static constexpr std::size_t kCapacity = 60;

  using MessagePtr = AttachedMessages::MessagePtr;

  // The messages a new frame carries.
  struct Attachments {
    MessagePtr image;
    MessagePtr quad;
  };
  // What a delivery pass found to report.
  struct Pass {
    bool frames = false;  // pending frames entered the history
    bool images = false;  // a newer image message is now the newest reported
    // The connection the newest of those frames arrived on (its serial; see Queue).
    uint64_t connection = 0;
  };

  // The history's mutex, for the lock order the link declares against it; only the members
  // below take it.
  Mutex& mutex() const TARQ_RETURN_CAPABILITY(mutex_) { return mutex_; }

  // --- intake ---

  // The image (only when `withImages`) and tracked-quad messages for the frame with
  // `sequenceId`, dropping the older ones no later frame can use.
  Attachments AttachmentsFor(uint64_t sequenceId, bool withImages) TARQ_EXCLUDES(mutex_);
  // Appends `frame`, which arrived on connection `connection` (the connection's serial: serials
  // only grow, so the frame queued last came on the newest connection among those pending), to
  // the pending buffer; when it already holds kCapacity frames the oldest is dropped.
  void Queue(const Frame& frame, uint64_t connection) TARQ_EXCLUDES(mutex_);
  // Drops every pending frame.
  void DropPending() TARQ_EXCLUDES(mutex_);
  // Keeps an image (tracked-quad) message under its sequence id; false, keeping nothing, when it
  // has no usable one.
  bool KeepImage(const MessagePtr& message) TARQ_EXCLUDES(mutex_);
  bool KeepTrackedQuad(const MessagePtr& message) TARQ_EXCLUDES(mutex_);
  // Drops the kept image and tracked-quad messages and forgets the newest reported ones.
  void ForgetAttached() TARQ_EXCLUDES(mutex_);

  // --- delivery ---

  // Moves every pending frame to the front of the history, the newest first, and drops the
  // oldest history entries beyond kCapacity. True when any frame moved.
  bool MovePendingToHistory() TARQ_EXCLUDES(mutex_);
  // One delivery pass: the pending frames enter the history, and the kept image and tracked-quad
  // messages with the largest sequence ids become the newest reported ones. The entries that
  // leave the history are appended to `ended`, for the caller to release once it holds no lock
  // the intake needs: ending a frame gives its parts back for reuse, which takes long enough to
  // hold up the next frame's intake.
  Pass Collect(std::vector<Frame>& ended) TARQ_EXCLUDES(mutex_);
  // Empties the pending buffer and the history (the link stopped).
  void Clear() TARQ_EXCLUDES(mutex_);

  // --- readers ---

  // History entry `history`, 0 the newest; the invalid frame when out of range.
  Frame GetFrame(int history) const TARQ_EXCLUDES(mutex_);
  // The whole history, newest first, as one consistent copy.
  std::vector<Frame> GetHistory() const TARQ_EXCLUDES(mutex_);
  // The camera images of the newest image message a pass reported; empty when none.
  ImageList GetImages() const TARQ_EXCLUDES(mutex_);
  // The newest reported tracked quad, with the image message held under its sequence id (else
  // the newest held); the invalid tracked quad when none was reported.
  TrackedQuad GetTrackedQuad() const TARQ_EXCLUDES(mutex_);

private:
  bool MovePendingToHistoryLocked(std::vector<Frame>& ended) TARQ_REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::deque<Frame> history_ TARQ_GUARDED_BY(mutex_);       // newest first
  std::deque<Frame> pending_ TARQ_GUARDED_BY(mutex_);       // oldest first
  uint64_t pendingConnection_ TARQ_GUARDED_BY(mutex_) = 0;  // the newest pending frame's connection
  AttachedMessages images_ TARQ_GUARDED_BY(mutex_);
  AttachedMessages quads_ TARQ_GUARDED_BY(mutex_);
  MessagePtr newestImages_ TARQ_GUARDED_BY(mutex_);
  MessagePtr newestQuad_ TARQ_GUARDED_BY(mutex_);
  uint64_t newestQuadId_ TARQ_GUARDED_BY(mutex_) = 0;
};

}  // namespace Tarq
