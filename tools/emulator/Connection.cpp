/*
 * Holds one connection's FIFO send queue. Enqueue appends under queueMutex_ and wakes the sender
 * thread. SendLoop pops one Outgoing at a time, writes its items through writer_ and settles its
 * `done` promise. Shut clears open_, which makes SendLoop fail everything still queued and return,
 * and shuts the socket so the reader's blocking calls return too. Send is Enqueue plus a wait of
 * at most kDefaultWait for the outcome.
 */
#include "tools/emulator/Connection.h"

#include <sys/socket.h>

#include "tools/emulator/ServiceEmulator.h"

namespace tarq_emulator {

Connection::~Connection() {
  // Never joinable here: both threads are joined before the emulator lets a connection go.
  if (reader_.joinable())
    reader_.detach();
  if (sender_.joinable())
    sender_.detach();
}

void Connection::Shut() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // open_ is cleared while queueMutex_ is held, so a sender that has just tested the predicate
    // cannot miss this notify and sleep forever.
    open_.store(false);
  }
  queueCond_.notify_all();
  ::shutdown(fd_.get(), SHUT_RDWR);
}

bool Connection::Enqueue(Outgoing out, bool droppable) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Only droppable entries are refused at kMaxQueuedFrames (64) waiting. Any other entry is
    // accepted while the connection is open, however long the queue.
    if (open_.load() && !(droppable && queue_.size() >= kMaxQueuedFrames)) {
      queue_.push_back(std::move(out));
      queueCond_.notify_all();
      return true;
    }
  }
  // A refused entry settles its promise with false, so a Send waiting on it returns at once rather
  // than after kDefaultWait.
  if (out.done)
    out.done->set_value(false);
  return false;
}

bool Connection::Send(Outgoing out) {
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  out.done = done;
  Enqueue(std::move(out), false);
  // A timeout also yields false, even though the entry stays queued and may still be written
  // later.
  return result.wait_for(kDefaultWait) == std::future_status::ready && result.get();
}

void Connection::SendLoop() {
  for (;;) {
    Outgoing out;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      queueCond_.wait(lock, [this] { return !queue_.empty() || !open_.load(); });
      // open_ wins over a non-empty queue: once shut, every queued entry fails rather than being
      // written.
      if (!open_.load()) {
        for (auto& pending : queue_)
          if (pending.done)
            pending.done->set_value(false);
        queue_.clear();
        return;
      }
      out = std::move(queue_.front());
      queue_.pop_front();
    }
    if (out.before)
      out.before();
    bool ok = true;
    for (const auto& item : out.items) {
      if (item.raw)
        ok = writer_.WriteRaw(item.chunks[0].data(), item.chunks[0].size());
      else if (item.chunks.size() == 1)
        ok = writer_.WriteMessage(item.channel, item.chunks[0].data(), item.chunks[0].size(), item.maxChunk);
      else
        ok = writer_.WriteMessage(item.channel, item.chunks.data(), item.chunks.size());
      if (!ok)
        break;
    }
    if (ok && out.after)
      out.after();
    if (out.done)
      out.done->set_value(ok);
    // After one failed write, the connection is shut, so all later entries fail instead of being
    // written to a broken stream.
    if (!ok)
      Shut();
  }
}

}  // namespace tarq_emulator
