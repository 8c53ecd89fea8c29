// The session's queues and counters, driven directly (no connection).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "protocol/FlatBuffersMessage.h"
#include "protocol/Tarq.pb.h"
#include "protocol/Tarq_generated.h"
#include "support/ProcessIdentity.h"
#include "tests/ipc/SessionTestUtil.h"

namespace {

using tarq_test::SessionHome;
using Envelope = Tarq::Message::Message;

std::shared_ptr<Envelope> Response(uint32_t requestId) {
  auto m = std::make_shared<Envelope>();
  m->set_type(Envelope::RESPONSE);
  m->mutable_response()->set_type(Tarq::Message::Response::PING);
  m->mutable_response()->set_status(0);
  m->mutable_response()->set_request_id(requestId);
  return m;
}

std::shared_ptr<Envelope> Event(uint32_t marker) {
  auto m = std::make_shared<Envelope>();
  m->set_type(Envelope::EVENT);
  m->mutable_event()->set_type(Tarq::Message::Event::FRAME);
  m->mutable_event()->set_frontmost_pid(marker);
  return m;
}

std::shared_ptr<FlatBuffersMessage> FlatMessage(std::vector<std::vector<uint8_t>> buffers) {
  FlatBuffersMessage::BufferList list;
  for (const auto& bytes : buffers) {
    auto* data = new unsigned char[bytes.empty() ? 1 : bytes.size()];
    if (!bytes.empty())
      std::memcpy(data, bytes.data(), bytes.size());
    list.push_back(std::make_shared<FlatBuffersMessage::Buffer>(data, static_cast<uint32_t>(bytes.size()),
                                                                static_cast<uint32_t>(bytes.size()), true));
  }
  return std::make_shared<FlatBuffersMessage>(std::move(list));
}

// A root of the given type, with or without an (empty) event table.
std::vector<uint8_t> FlatRoot(int16_t type, bool withEvent) {
  flatbuffers::FlatBufferBuilder fbb;
  flatbuffers::Offset<EventTable> event;
  if (withEvent) {
    EventTableBuilder eb(fbb);
    eb.add_type(418);
    event = eb.Finish();
  }
  MessageTableBuilder root(fbb);
  root.add_type(type);
  if (withEvent)
    root.add_event(event);
  fbb.Finish(root.Finish());
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

TEST(SessionQueues, RequestIdsAreConsecutiveAndSkipZero) {
  struct Case {
    uint32_t counter;
    std::vector<uint32_t> ids;
  };
  const Case cases[] = {
      {0, {1, 2, 3}},
      {4294967293u, {4294967294u, 4294967295u, 1, 2}},
      {4294967295u, {1, 2}},
  };
  SessionHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counter);
    ResourceClientTestAccess::SetRequestCounter(home.session(), c.counter);
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < c.ids.size(); ++i)
      ids.push_back(ResourceClientTestAccess::NextRequestId(home.session()));
    EXPECT_EQ(ids, c.ids);
  }
}

// Responses nobody waits for are kept only until two newer ones push them out.
TEST(SessionQueues, ThirdUnmatchedResponsePushesOutTheFirst) {
  SessionHome home;
  auto& session = home.session();
  ResourceClientTestAccess::SetRunning(session, true);
  for (uint32_t id : {11u, 12u, 13u})
    session.HandleMessage(Response(id));
  EXPECT_EQ(ResourceClientTestAccess::QueuedResponses(session), 2u);
  EXPECT_FALSE(ResourceClientTestAccess::TakeResponse(session, 11));
  EXPECT_TRUE(ResourceClientTestAccess::TakeResponse(session, 13)) << "matched by id, not by position";
  EXPECT_TRUE(ResourceClientTestAccess::TakeResponse(session, 12));
  EXPECT_EQ(ResourceClientTestAccess::QueuedResponses(session), 0u);

  // Other envelope types never reach the response queue or the event ring.
  auto request = std::make_shared<Envelope>();
  request->set_type(Envelope::REQUEST);
  session.HandleMessage(request);
  session.HandleMessage(nullptr);
  EXPECT_EQ(ResourceClientTestAccess::QueuedResponses(session), 0u);
  session.Interrupt();
  std::shared_ptr<Envelope> out;
  EXPECT_FALSE(session.PopEvent(out));
}

TEST(SessionQueues, SixtyFirstUnpoppedEventOverwritesTheOldest) {
  SessionHome home;
  auto& session = home.session();
  for (uint32_t i = 1; i <= 61; ++i)
    session.HandleMessage(Event(i));
  // Not running: queued entries are still handed out, and a pop on the emptied ring returns at
  // once instead of blocking, so a ring that kept too few entries fails here rather than hangs.
  ResourceClientTestAccess::SetRunning(session, false);
  std::vector<uint32_t> popped;
  std::shared_ptr<Envelope> out;
  while (session.PopEvent(out))
    popped.push_back(out->event().frontmost_pid());
  ASSERT_EQ(popped.size(), 60u);
  EXPECT_EQ(popped.front(), 2u);
  EXPECT_EQ(popped.back(), 61u);
  for (size_t i = 1; i < popped.size(); ++i)
    EXPECT_EQ(popped[i], popped[i - 1] + 1);

  // The same bound on the FlatBuffers ring.
  const auto root = FlatRoot(102, true);
  std::vector<std::shared_ptr<FlatBuffersMessage>> sent;
  for (int i = 0; i < 61; ++i) {
    sent.push_back(FlatMessage({root}));
    session.HandleFlatBuffersMessage(sent.back());
  }
  std::vector<std::shared_ptr<FlatBuffersMessage>> flatPopped;
  std::shared_ptr<FlatBuffersMessage> flatOut;
  while (session.PopFlatBuffersEvent(flatOut))
    flatPopped.push_back(flatOut);
  EXPECT_EQ(flatPopped, std::vector<std::shared_ptr<FlatBuffersMessage>>(sent.begin() + 1, sent.end()));
}

TEST(SessionQueues, OnlyVerifiedFlatBuffersEventsAreQueued) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> buffers;
    bool queued;
  };
  const auto good = FlatRoot(102, true);
  auto damaged = good;
  damaged[3] = 0x7f;  // the root offset now points far outside the buffer
  const Case cases[] = {
      {"event with its table", {good}, true},
      {"pixel buffer before the tables", {{1, 2, 3, 4}, good}, true},
      {"root type 101 (response)", {FlatRoot(101, true)}, false},
      {"no event table", {FlatRoot(102, false)}, false},
      {"newest buffer does not verify", {damaged}, false},
      {"tables not in the newest buffer", {good, {1, 2, 3, 4}}, false},
      {"no buffer at all", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SessionHome home;
    auto& session = home.session();
    ResourceClientTestAccess::SetRunning(session, true);
    auto message = FlatMessage(c.buffers);
    session.HandleFlatBuffersMessage(message);
    ResourceClientTestAccess::SetRunning(session, false);  // an empty ring now answers at once
    std::shared_ptr<FlatBuffersMessage> out;
    EXPECT_EQ(session.PopFlatBuffersEvent(out), c.queued);
    if (c.queued) {
      EXPECT_EQ(out, message);
    }
  }
}

// Blocked pops on both rings wake and return false when the session is interrupted.
TEST(SessionQueues, InterruptWakesBlockedPops) {
  SessionHome home;
  auto& session = home.session();
  ResourceClientTestAccess::SetRunning(session, true);
  auto events = std::async(std::launch::async, [&] {
    std::shared_ptr<Envelope> out;
    return session.PopEvent(out);
  });
  auto flat = std::async(std::launch::async, [&] {
    std::shared_ptr<FlatBuffersMessage> out;
    return session.PopFlatBuffersEvent(out);
  });
  // Shows the pops really block while running.
  EXPECT_EQ(events.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  session.Interrupt();
  ASSERT_EQ(events.wait_for(tarq_test::kWatchdog), std::future_status::ready);
  ASSERT_EQ(flat.wait_for(tarq_test::kWatchdog), std::future_status::ready);
  EXPECT_FALSE(events.get());
  EXPECT_FALSE(flat.get());
  EXPECT_FALSE(session.IsRunning());
}

// A push wakes a pop that sleeps on the empty ring and lets a busy one find the entry by itself: a
// producer that alternates single events (the popper sleeps before each) with bursts (it does not)
// gets every event through both rings, in order; a lost wake-up hangs a popper and trips the watchdog.
TEST(SessionQueues, EveryPushReachesASleepingOrBusyPop) {
  constexpr int kEvents = 4000;
  constexpr int kBurst = 40;  // below the ring's size: nothing is overwritten
  SessionHome home;
  auto& session = home.session();
  ResourceClientTestAccess::SetRunning(session, true);
  const auto good = FlatRoot(102, true);

  std::mutex mutex;
  std::condition_variable changed;
  int eventsPopped = 0, flatPopped = 0;
  bool eventsInOrder = true;
  auto events = std::async(std::launch::async, [&] {
    for (int i = 0; i < kEvents; ++i) {
      std::shared_ptr<Envelope> out;
      if (!session.PopEvent(out))
        return;
      std::lock_guard<std::mutex> lock(mutex);
      eventsInOrder = eventsInOrder && out->event().frontmost_pid() == static_cast<uint32_t>(i);
      ++eventsPopped;
      changed.notify_all();
    }
  });
  auto flat = std::async(std::launch::async, [&] {
    for (int i = 0; i < kEvents; ++i) {
      std::shared_ptr<FlatBuffersMessage> out;
      if (!session.PopFlatBuffersEvent(out))
        return;
      std::lock_guard<std::mutex> lock(mutex);
      ++flatPopped;
      changed.notify_all();
    }
  });
  bool delivered = true;
  for (int sent = 0; sent < kEvents && delivered;) {
    const int count = (sent / kBurst) % 2 == 0 ? 1 : std::min(kBurst, kEvents - sent);
    for (int i = 0; i < count; ++i) {
      session.HandleMessage(Event(static_cast<uint32_t>(sent + i)));
      session.HandleFlatBuffersMessage(FlatMessage({good}));
    }
    sent += count;
    std::unique_lock<std::mutex> lock(mutex);
    delivered =
        changed.wait_for(lock, tarq_test::kWatchdog, [&] { return eventsPopped == sent && flatPopped == sent; });
  }
  if (!delivered)
    session.Interrupt();  // frees the poppers so that the failure is reported, not hung
  ASSERT_EQ(events.wait_for(tarq_test::kWatchdog), std::future_status::ready);
  ASSERT_EQ(flat.wait_for(tarq_test::kWatchdog), std::future_status::ready);
  EXPECT_TRUE(delivered) << "events " << eventsPopped << ", FlatBuffers " << flatPopped << " of " << kEvents;
  EXPECT_TRUE(eventsInOrder);
}

// Without a connection a request fails at once (no one-second wait), and a policy request still
// records what was asked for.
TEST(SessionQueues, RequestsWithoutAConnectionFailAtOnce) {
  SessionHome home;
  auto& session = home.session();
  ResourceClientTestAccess::SetRunning(session, true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(session.SetPolicyFlags(0x8001));
  EXPECT_EQ(session.GetRequestedPolicyFlags(), 0x8001u);
  EXPECT_EQ(session.GetPolicyFlags(), 0u);
  std::vector<DeviceInfo> devices;
  EXPECT_FALSE(session.GetDevices(devices));
  EXPECT_FALSE(session.UpdateResourceNames("FingerPoints", true));
  auto request = std::make_shared<Envelope>();
  std::shared_ptr<Envelope> response;
  EXPECT_FALSE(session.SendRequest(request, response)) << "not a REQUEST envelope";
  EXPECT_FALSE(session.SendRequest(nullptr, response));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(session.GetSessionId(), 0u);
}

TEST(SessionQueues, HandshakeMapAndClientId) {
  SessionHome first, second;
  const auto map = first.session().AuthenticationParameters();
  const ProcessIdentity identity;
  std::set<std::string> keys;
  for (const auto& [key, value] : map)
    keys.insert(key);
  std::set<std::string> expected{"old_version", "pid", "protocol_version", "uuid", "version"};
  if (!identity.app.empty())
    expected.insert("app");
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(map.at("old_version").IsInt32());
  EXPECT_EQ(map.at("old_version").ToInt32(), 99999);
  EXPECT_EQ(map.at("protocol_version").ToString(), "1.4.1+29154");
  EXPECT_EQ(map.at("version").ToString(), "2.2.6+29154");
  EXPECT_EQ(map.at("pid").ToInt32(), identity.pid);
  ASSERT_TRUE(map.at("uuid").IsUInt64());
  EXPECT_EQ(map.at("uuid").ToString(), std::to_string(first.session().GetUuid()));
  if (!identity.app.empty()) {
    EXPECT_EQ(map.at("app").ToString(), identity.app);
  }

  EXPECT_NE(first.session().GetUuid(), second.session().GetUuid());
  EXPECT_EQ(first.session().GetUuid(), first.session().GetUuid());
}

}  // namespace
