#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "injectory/UniqueFd.h"
#include "tools/emulator/Framing.h"

namespace tarq_emulator {

// Messages queued for one connection, written by its sender thread in order; `before` runs just
// before the first is written, `after` once all of them went out, `done` learns the outcome.
struct Outgoing {
  struct Item {
    int channel = kProtobufChannel;
    std::vector<std::string> chunks;  // one data frame each (or cut into maxChunk bytes when one)
    std::size_t maxChunk = 0;
    bool raw = false;  // chunks[0] goes out exactly as it is
  };
  std::vector<Item> items;
  std::function<void()> before;
  std::function<void()> after;
  std::shared_ptr<std::promise<bool>> done;
};

// One accepted connection: its socket, reader and sender threads and send queue. The socket is
// closed when the last holder lets go, so a writer never touches a reused descriptor. A client
// that stops reading holds up only its own sender; the frame stream drops its frames for that
// client once kMaxQueuedFrames are waiting.
//
// Lock order: the emulator's state mutex may be held when queueMutex_ is taken, never the other
// way round; the writer's mutex is taken by the sender thread alone, with no other lock held.
struct Connection {
  static constexpr std::size_t kMaxQueuedFrames = 64;

  Connection(int index, int fd) : index_(index), fd_(fd), writer_(fd) {}
  ~Connection();

  // Ends the stream both ways; the reader and the sender wake up and leave, and whatever was
  // still queued fails.
  void Shut();
  // False when the connection is closed, or when `droppable` and the queue is full.
  bool Enqueue(Outgoing out, bool droppable);
  // Enqueues and waits for the outcome.
  bool Send(Outgoing out);
  // The sender thread: writes what is queued, in order, until the connection is shut.
  void SendLoop();

  const int index_;
  UniqueFd fd_;
  FrameWriter writer_;
  std::thread reader_;
  std::thread sender_;
  std::atomic<bool> open_{true};
  std::atomic<bool> done_{false};  // the reader has left
  std::weak_ptr<Connection> self_;
  std::mutex queueMutex_;
  std::condition_variable queueCond_;
  std::deque<Outgoing> queue_;
};

}  // namespace tarq_emulator
