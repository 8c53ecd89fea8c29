#pragma once
// Building frames in tests: a link controller in a child context of the global one, current
// while the scope lives, and small message builders.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/FrameHandles.h"
#include "api/LinkController.h"
#include "api/Tarq.h"
#include "injectory/CoreContext.h"
#include "protocol/Tarq.pb.h"
#include "tests/protocol/SampleMessages.h"

namespace tarq_test {

struct FrameTestContext {};

// A link controller that is never started, reachable from the calling thread while this lives.
class LinkScope {
public:
  LinkScope()
      : context_(GlobalCoreContext::Instance()->Create<FrameTestContext>()),
        link_(context_->Inject<Tarq::LinkController>()),
        scope_(context_) {}
  LinkScope(const LinkScope&) = delete;
  LinkScope& operator=(const LinkScope&) = delete;

  Tarq::LinkController& link() { return *link_; }
  // For other threads to make current.
  const std::shared_ptr<CoreContext>& context() const { return context_; }

  // Enables the gesture types named by their resource names ("Gestures:Circle", ...).
  void EnableGestures(const std::set<std::string>& names) { link_->UpdateGestureMask(names); }
  void EnableAllGestures() {
    EnableGestures({"Gestures:Swipe", "Gestures:Circle", "Gestures:ScreenTap", "Gestures:KeyTap"});
  }

  // A frame built from a copy of `message`, as the link builds one.
  Tarq::Frame Build(Tarq::Message::Frame message) {
    const std::shared_ptr<Tarq::FrameImplementation> frame = Tarq::FrameImplementation::Create(message);
    return Tarq::MakeFrame(frame.get());
  }

  // Delivers `frames` (oldest first) into the history in one pass.
  void Deliver(const std::vector<Tarq::Frame>& frames) {
    for (const Tarq::Frame& frame : frames) {
      link_->QueueFrame(frame);
    }
    link_->MovePendingToHistory();
  }

private:
  std::shared_ptr<CoreContext> context_;
  std::shared_ptr<Tarq::LinkController> link_;
  ContextScope scope_;
};

inline Tarq::Message::Hand* AddHand(Tarq::Message::Frame& frame, int32_t id) {
  Tarq::Message::Hand* hand = frame.add_hands();
  hand->set_id(id);
  return hand;
}

// A finger (kind 0) of field 4 with its tip at (x, 0, z).
inline Tarq::Message::Pointable* AddFinger(Tarq::Message::Frame& frame, int32_t id, int32_t handId, float x = 0,
                                           float z = 0) {
  Tarq::Message::Pointable* p = frame.add_pointables();
  p->set_id(id);
  p->set_hand_id(handId);
  p->set_pointable_kind(Tarq::Message::Pointable::FINGER);
  SetVector(p->mutable_movement()->mutable_position(), x, 0, z);
  SetVector(p->mutable_movement()->mutable_direction(), 0, 0, -1);
  return p;
}

inline Tarq::Message::Gesture* AddGesture(Tarq::Message::Frame& frame, int32_t id, Tarq::Message::Gesture::Type type) {
  Tarq::Message::Gesture* g = frame.add_gestures();
  g->set_id(id);
  g->set_type(type);
  g->set_state(Tarq::Message::Gesture::STATE_1);
  return g;
}

// The ids of a list's elements, in list order.
template <class List>
std::vector<int64_t> Ids(const List& list) {
  std::vector<int64_t> ids;
  for (int i = 0; i < list.count(); ++i) {
    ids.push_back(list[i].id());
  }
  return ids;
}

// Runs `writer` beside three threads running `reader` (each returns how many checks it made, which
// must be some); a hang of any of them fails the run instead of stalling it.
template <class Writer, class Reader>
void RunWriterWithReaders(Writer writer, Reader reader) {
  std::vector<std::future<long>> readers;
  for (int i = 0; i < 3; ++i)
    readers.push_back(std::async(std::launch::async, reader));
  auto writing = std::async(std::launch::async, writer);
  // Watchdog: a hang fails the run instead of stalling it.
  if (writing.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "writer hung";
    std::abort();
  }
  for (auto& r : readers) {
    if (r.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "reader hung";
      std::abort();
    }
    EXPECT_GT(r.get(), 0);
  }
}

}  // namespace tarq_test
