// Frames from the service to listeners and the history, end to end against the service emulator:
// the order of the first pass, coalescing, polling, focus and background decisions, images and
// tracked quads, reconnection, and a stress run with listeners and gestures changing meanwhile.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/ControllerImplementation.h"
#include "api/FrontmostForTesting.h"
#include "protocol/ConfigConversions.h"
#include "protocol/Tarq.pb.h"
#include "protocol/Tarq_generated.h"
#include "tests/api/FrameTestSupport.h"
#include "tests/api/LinkTestSupport.h"
#include "tools/emulator/FlatBuffersEvents.h"

namespace {

using Tarq::Controller;
using tarq_test::Eventually;
using tarq_test::kLinkWatchdog;
using tarq_test::RecordingListener;

Tarq::Message::Frame FrameWithId(int64_t id, int64_t sequenceId = 0) {
  Tarq::Message::Frame frame;
  frame.set_id(id);
  if (sequenceId != 0)
    frame.set_sequence_id(sequenceId);
  return frame;
}

// A frame event as the service sends it, naming `pid` as frontmost (0: none named).
Tarq::Message::Event FrameEvent(int64_t id, uint32_t pid, bool pauseBackground = false) {
  Tarq::Message::Event event;
  event.set_type(Tarq::Message::Event::FRAME);
  *event.mutable_frame() = FrameWithId(id);
  if (pid != 0)
    event.set_frontmost_pid(pid);
  if (pauseBackground)
    event.set_pause_background(true);
  return event;
}

std::vector<int64_t> HistoryIds(const Controller& controller, int count) {
  std::vector<int64_t> ids;
  for (int i = 0; i < count; ++i)
    ids.push_back(controller.frame(i).id());
  return ids;
}

class DeliveryTest : public tarq_test::LinkTest {
protected:
  // Starts the service and waits until `listener` heard a streaming device.
  void Connect(RecordingListener& listener) {
    StartService();
    ASSERT_TRUE(listener.WaitFor("connect"));
  }
  // Returns once every protobuf event sent before has been taken in by the link: the device list
  // changes with a view angle only this call sends, and the link handles events in order.
  void EventFence(const Controller& controller) {
    Tarq::Message::Device device = tarq_emulator::DefaultDevice();
    const float angle = 1.0f + static_cast<float>(++fences_) * 0.01f;
    device.set_horizontal_view_angle(angle);
    ASSERT_TRUE(emulator_->SendDevicesChanged({device}));
    ASSERT_TRUE(Eventually([&] {
      const Tarq::DeviceList devices = controller.devices();
      return devices.count() == 1 && devices[0].horizontalViewAngle() == angle;
    }));
  }
  int fences_ = 0;
};

TEST_F(DeliveryTest, FirstFrameIsReportedAfterTheConnectionOnTheDeliveryThread) {
  RecordingListener listener;
  Controller controller(listener);
  Connect(listener);
  ASSERT_TRUE(emulator_->SendFrame(FrameWithId(42)));
  ASSERT_TRUE(listener.WaitFor("frame"));
  EXPECT_EQ(listener.Names(),
            (std::vector<std::string>{"init", "serviceConnect", "deviceChange", "connect", "focusGained", "frame"}));
  EXPECT_EQ(controller.frame(0).id(), 42);
  EXPECT_FALSE(controller.frame(1).isValid());
  // A frame naming no frontmost process counts as in front.
  EXPECT_TRUE(controller.hasFocus());
  // Which thread ran each callback: onInit the constructing thread, the service connection the
  // session's, everything about devices and frames the delivery thread.
  for (const tarq_test::Heard& heard : listener.All()) {
    SCOPED_TRACE(heard.what);
    EXPECT_EQ(heard.controller, &controller);
    if (heard.what == "init")
      EXPECT_EQ(heard.thread, std::this_thread::get_id());
    else if (heard.what == "serviceConnect")
      EXPECT_NE(heard.threadName, "TarqDeliver");
    else
      EXPECT_EQ(heard.threadName, "TarqDeliver");
  }
}

// What a listener throws stays on the delivery thread: a throwing focus callback still lets that
// listener hear the frame; any other throwing callback ends that listener's pass; other listeners
// hear everything.
TEST_F(DeliveryTest, ThrowingCallbacksCostOnlyTheRestOfTheirListenersPass) {
  RecordingListener focusThrower;
  RecordingListener deviceThrower;
  RecordingListener bystander;
  focusThrower.hook = [](const std::string& what, const Controller&) {
    if (what == "focusGained")
      throw std::runtime_error("focus");
  };
  deviceThrower.hook = [](const std::string& what, const Controller&) {
    if (what == "deviceChange")
      throw 7;
  };
  Controller controller(focusThrower);
  controller.addListener(deviceThrower);
  controller.addListener(bystander);
  StartService();
  ASSERT_TRUE(bystander.WaitFor("connect"));
  ASSERT_TRUE(emulator_->SendFrame(FrameWithId(7)));
  for (RecordingListener* listener : {&focusThrower, &deviceThrower, &bystander})
    ASSERT_TRUE(listener->WaitFor("frame"));
  const std::vector<std::string> everything{"init",    "serviceConnect", "deviceChange",
                                            "connect", "focusGained",    "frame"};
  EXPECT_EQ(focusThrower.Names(), everything);
  EXPECT_EQ(bystander.Names(), everything);
  // The device change and the connection come in one pass: the throw skips the connection only.
  EXPECT_EQ(deviceThrower.Names(),
            (std::vector<std::string>{"init", "serviceConnect", "deviceChange", "focusGained", "frame"}));
  EXPECT_EQ(controller.frame(0).id(), 7);
}

TEST_F(DeliveryTest, FramesArrivingDuringOnFrameComeInOnePassNewestFirst) {
  struct Case {
    const char* what;
    int held;                    // frames sent while the first onFrame is held
    std::vector<int64_t> front;  // frame(0), frame(1), ... afterwards
    int historySize;             // valid entries afterwards
  };
  const std::vector<Case> cases = {
      {"four frames", 4, {5, 4, 3, 2, 1}, 5},
      {"more than the history holds", 69, {70, 69, 68}, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingListener listener;
    std::promise<void> release;
    std::shared_future<void> latch = release.get_future().share();
    std::atomic<bool> held{false};
    listener.hook = [&](const std::string& what, const Controller&) {
      if (what == "frame" && !held.exchange(true))
        latch.wait_for(kLinkWatchdog);
    };
    {
      Controller controller(listener);
      Connect(listener);
      ASSERT_TRUE(emulator_->SendFrame(FrameWithId(1)));
      ASSERT_TRUE(listener.WaitFor("frame"));
      for (int id = 2; id <= c.held + 1; ++id)
        ASSERT_TRUE(emulator_->SendFrame(FrameWithId(id)));
      EventFence(controller);
      release.set_value();
      ASSERT_TRUE(listener.WaitFor("frame", 2));
      EXPECT_EQ(HistoryIds(controller, static_cast<int>(c.front.size())), c.front);
      int valid = 0;
      int64_t previous = INT64_MAX;
      for (; valid < 61 && controller.frame(valid).isValid(); ++valid) {
        EXPECT_LT(controller.frame(valid).id(), previous);  // history order, newest first
        previous = controller.frame(valid).id();
      }
      EXPECT_EQ(valid, c.historySize);
      // One more frame: a pass of its own, so the held frames took exactly one.
      ASSERT_TRUE(emulator_->SendFrame(FrameWithId(1000)));
      ASSERT_TRUE(listener.WaitFor("frame", 3));
      EXPECT_EQ(listener.Count("frame"), 3u);
    }
    // The next case starts a new link against a new service.
    TearDown();
    SetUp();
  }
}

TEST_F(DeliveryTest, HistoryIsPolledWithoutListenerAndHandsOutliveTheirEntry) {
  Controller controller;
  StartService();
  ASSERT_TRUE(Eventually([&] { return controller.isConnected(); }));
  Tarq::Message::Frame first = FrameWithId(1);
  tarq_test::AddHand(first, 7)->set_palm_width(77.5f);
  ASSERT_TRUE(emulator_->SendFrame(first));
  ASSERT_TRUE(Eventually([&] { return controller.frame(0).id() == 1; }));
  const Tarq::Hand hand = controller.frame(0).hands()[0];
  // Sixty newer frames push the first one out of the history.
  for (int id = 2; id <= 61; ++id) {
    ASSERT_TRUE(emulator_->SendFrame(FrameWithId(id)));
    if (id % 20 == 0)
      EventFence(controller);
  }
  ASSERT_TRUE(Eventually([&] { return controller.frame(0).id() == 61; }));
  EXPECT_EQ(controller.frame(59).id(), 2);
  EXPECT_FALSE(controller.frame(60).isValid());
  ASSERT_TRUE(hand.isValid());
  EXPECT_EQ(hand.id(), 7);
  EXPECT_EQ(hand.palmWidth(), 77.5f);
  EXPECT_EQ(hand.frame().id(), 1);
}

TEST_F(DeliveryTest, SharedListenerIsCalledOncePerControllerWithThatController) {
  RecordingListener listener;
  Controller first(listener);
  Controller second(listener);
  Connect(listener);
  ASSERT_TRUE(emulator_->SendFrame(FrameWithId(9)));
  ASSERT_TRUE(listener.WaitFor("frame", 2));
  std::multiset<const Controller*> named;
  for (const tarq_test::Heard& heard : listener.All())
    if (heard.what == "frame")
      named.insert(heard.controller);
  EXPECT_EQ(named, (std::multiset<const Controller*>{&first, &second}));
}

// A listener that heard the connection through one controller, joined a second one (hearing only
// onInit there) and then left the first still hears frames through the second.
TEST_F(DeliveryTest, SharedListenerLeavingOneControllerStillHearsFramesThroughTheOther) {
  RecordingListener listener;
  Controller first(listener);
  Connect(listener);
  Controller second;
  ASSERT_TRUE(second.addListener(listener));
  ASSERT_TRUE(first.removeListener(listener));
  ASSERT_TRUE(emulator_->SendFrame(FrameWithId(9)));
  ASSERT_TRUE(listener.WaitFor("frame"));
  EXPECT_EQ(listener.All().back().controller, &second);
  EXPECT_EQ(listener.Count("serviceConnect"), 1u);
}

// Which frames reach the application depending on the frontmost process and the policy granted.
TEST_F(DeliveryTest, FocusAndBackgroundDecideDelivery) {
  constexpr uint32_t kOwn = 1000001;  // the detector's idea of this process
  constexpr uint32_t kForeign = 1000002;
  RecordingListener listener;
  Controller controller(listener);
  Tarq::SetFrontmostDetectorForTesting(controller, [](uint32_t pid) { return pid == kOwn; });
  // The link outlives this test: later tests in the process get the platform's detector back.
  struct Restore {
    const Controller& controller;
    ~Restore() { Tarq::SetFrontmostDetectorForTesting(controller, nullptr); }
  } restore{controller};
  Connect(listener);
  struct Case {
    const char* what;
    uint32_t policy;
    uint32_t pid;
    bool pauseBackground;
    bool delivered;
  };
  const std::vector<Case> cases = {
      {"own process in front", 0, kOwn, false, true},
      {"another process in front", 0, kForeign, false, false},
      {"another process, background frames", 0x1, kForeign, false, true},
      {"another process, background frames, paused", 0x1, kForeign, true, false},
      {"another process, background frames with pause and resume", 0x1 | 0x8000, kForeign, true, true},
      {"own process, background frames, paused", 0x1, kOwn, true, true},
  };
  int64_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller.setPolicyFlags(static_cast<Controller::PolicyFlag>(c.policy));
    ASSERT_TRUE(Eventually([&] { return static_cast<uint32_t>(controller.policyFlags()) == c.policy; }));
    const std::size_t frames = listener.Count("frame");
    ASSERT_TRUE(emulator_->SendEvent(FrameEvent(++id, c.pid, c.pauseBackground)));
    const int64_t tested = id;
    // A frame naming no process is always delivered and shows where the tested one went.
    ASSERT_TRUE(emulator_->SendEvent(FrameEvent(++id, 0)));
    ASSERT_TRUE(Eventually([&] { return controller.frame(0).id() == id; }));
    ASSERT_TRUE(listener.WaitFor("frame", frames + 1));
    EXPECT_EQ(controller.frame(1).id() == tested, c.delivered);
    EXPECT_TRUE(controller.hasFocus());
  }
}

// No device streaming stops delivery as a loss of focus does: listeners hear the focus lost, and
// once a device streams again the focus gained, with the gesture defaults pushed again.
TEST_F(DeliveryTest, FocusIsLostWhileNoDeviceStreamsAndGainedWhenOneDoesAgain) {
  // The service holds a circle radius of its own, which the first delivered frame replaces with
  // the client's default.
  Tarq::Message::ConfigSettings serviceRadius;
  ConfigSettingsToMessage({{"Gesture.Circle.MinRadius", Value(9.0)}}, serviceRadius);
  emulator_->SetSettings(serviceRadius);
  tarq_emulator::RequestMatch pushes;
  pushes.type = Tarq::Message::Request::SET_CONFIG;
  pushes.predicate = [](const tarq_emulator::LoggedRequest& logged) {
    for (const auto& setting : logged.request.set_config().settings())
      if (setting.key() == "Gesture.Circle.MinRadius")
        return true;
    return false;
  };
  RecordingListener listener;
  Controller controller(listener);
  Connect(listener);
  ASSERT_TRUE(emulator_->SendFrame(FrameWithId(1)));
  ASSERT_TRUE(listener.WaitFor("focusGained"));
  ASSERT_TRUE(emulator_->WaitForRequestCount(pushes, 1, kLinkWatchdog));

  // The service takes its own radius back, then its device stops streaming while frames go on.
  ASSERT_TRUE(emulator_->SendConfigChanged(serviceRadius));
  Tarq::Message::Device device = tarq_emulator::DefaultDevice();
  device.set_is_streaming(false);
  ASSERT_TRUE(emulator_->SendDevicesChanged({device}));
  ASSERT_TRUE(emulator_->SendFrame(FrameWithId(2)));
  ASSERT_TRUE(listener.WaitFor("focusLost"));
  EXPECT_FALSE(controller.isConnected());

  device.set_is_streaming(true);
  ASSERT_TRUE(emulator_->SendDevicesChanged({device}));
  ASSERT_TRUE(emulator_->SendFrame(FrameWithId(3)));
  ASSERT_TRUE(listener.WaitFor("focusGained", 2));
  ASSERT_TRUE(listener.WaitFor("frame", 2));
  EXPECT_EQ(HistoryIds(controller, 2), (std::vector<int64_t>{3, 1}));
  ASSERT_TRUE(emulator_->WaitForRequestCount(pushes, 2, kLinkWatchdog));

  std::vector<std::string> heard;
  for (const std::string& name : listener.Names())
    if (name == "connect" || name == "disconnect" || name.rfind("focus", 0) == 0 || name == "frame")
      heard.push_back(name);
  EXPECT_EQ(heard, (std::vector<std::string>{"connect", "focusGained", "frame", "disconnect", "focusLost", "connect",
                                             "focusGained", "frame"}));
}

// Images and tracked quads join the frame with their sequence id; images() and trackedQuad()
// show the newest; a new connection starts without the old one's.
TEST_F(DeliveryTest, ImagesAndTrackedQuadsFollowTheirFrames) {
  RecordingListener listener;
  Controller controller(listener);
  Connect(listener);
  controller.setPolicy(Controller::POLICY_IMAGES);
  ASSERT_TRUE(Eventually([&] { return controller.isPolicySet(Controller::POLICY_IMAGES); }));
  std::vector<tarq_emulator::CameraImage> cameras(1);
  cameras[0].pixels.assign(static_cast<std::size_t>(cameras[0].width * cameras[0].height), 3);
  tarq_emulator::TrackedQuadUpdate quad;
  quad.visible = true;
  quad.width = 10;
  quad.height = 20;
  // Images and quads are kept only while frames are delivered.
  ASSERT_TRUE(emulator_->SendImages(4, cameras));
  ASSERT_TRUE(emulator_->SendFrame(FrameWithId(1, 4)));
  ASSERT_TRUE(listener.WaitFor("frame"));
  EXPECT_TRUE(controller.frame(0).images().isEmpty());
  for (int64_t sequence : {5, 6, 7}) {
    ASSERT_TRUE(emulator_->SendImages(sequence, cameras));
    quad.sequence_id = sequence;
    ASSERT_TRUE(emulator_->SendTrackedQuad(quad));
  }
  ASSERT_TRUE(listener.WaitFor("images"));
  ASSERT_TRUE(Eventually([&] {
    return !controller.images().isEmpty() && controller.images()[0].sequenceId() == 7 &&
           controller.trackedQuad().isValid() && controller.trackedQuad().images().count() == 1 &&
           controller.trackedQuad().images()[0].sequenceId() == 7;
  }));
  const std::size_t frames = listener.Count("frame");
  ASSERT_TRUE(emulator_->SendFrame(FrameWithId(2, 6)));
  ASSERT_TRUE(listener.WaitFor("frame", frames + 1));
  const Tarq::Frame frame = controller.frame(0);
  ASSERT_EQ(frame.images().count(), 1);
  EXPECT_EQ(frame.images()[0].sequenceId(), 6);
  EXPECT_TRUE(frame.trackedQuad().isValid());
  EXPECT_EQ(frame.trackedQuad().images()[0].sequenceId(), 6);
  EXPECT_EQ(controller.images()[0].sequenceId(), 7);

  // The service goes away and comes back: the first frame of the new connection finds nothing kept.
  const std::size_t connects = listener.Count("serviceConnect");
  ASSERT_TRUE(emulator_->CloseConnection());
  ASSERT_TRUE(listener.WaitFor("serviceConnect", connects + 1));
  ASSERT_TRUE(listener.WaitFor("connect", 2));
  const std::size_t before = listener.Count("frame");
  ASSERT_TRUE(emulator_->SendFrame(FrameWithId(3, 7)));
  ASSERT_TRUE(listener.WaitFor("frame", before + 1));
  EXPECT_EQ(controller.frame(0).id(), 3);
  EXPECT_TRUE(controller.frame(0).images().isEmpty());
  EXPECT_FALSE(controller.frame(0).trackedQuad().isValid());
  EXPECT_TRUE(controller.images().isEmpty());
  EXPECT_FALSE(controller.trackedQuad().isValid());
}

// A tracked quad whose orientation leaves a basis out is delivered, with that basis zero.
TEST_F(DeliveryTest, TrackedQuadWithoutABasisIsDeliveredWithThatBasisZero) {
  RecordingListener listener;
  Controller controller(listener);
  Connect(listener);
  ASSERT_TRUE(emulator_->SendFrame(FrameWithId(1)));
  ASSERT_TRUE(listener.WaitFor("frame"));  // delivering: tracked quads are kept from now on

  tarq_emulator::FlatBuffersMessageBuilder out;
  flatbuffers::FlatBufferBuilder& fbb = out.Builder();
  const auto y = CreateVector3Table(fbb, 0, 1, 0);
  const auto z = CreateVector3Table(fbb, 0, 0, 1);
  const auto start = fbb.StartTable();  // no x basis
  fbb.AddOffset(Matrix3Table::VT_Y_BASIS, y);
  fbb.AddOffset(Matrix3Table::VT_Z_BASIS, z);
  const flatbuffers::Offset<Matrix3Table> orientation(fbb.EndTable(start));
  const auto quad = CreateQuadTable(fbb, 10.0, 20.0, 640, 480, true, orientation);
  const auto update = CreateTrackedQuadEventTable(fbb, 1, 21, 0, quad);
  EventTableBuilder event(fbb);
  event.add_type(tarq_emulator::kTrackedQuadEventKind);
  event.add_tracked_quad(update);
  ASSERT_TRUE(emulator_->SendFlatBuffers(out.FinishEvent(event.Finish())));
  ASSERT_TRUE(Eventually([&] { return controller.trackedQuad().isValid(); }));
  ASSERT_TRUE(emulator_->SendFrame(FrameWithId(2, 21)));
  ASSERT_TRUE(listener.WaitFor("frame", 2));

  const Tarq::Matrix expected(Tarq::Vector(), Tarq::Vector(0, 1, 0), Tarq::Vector(0, 0, 1));
  for (const Tarq::TrackedQuad& delivered : {controller.frame(0).trackedQuad(), controller.trackedQuad()}) {
    ASSERT_TRUE(delivered.isValid());
    EXPECT_EQ(delivered.width(), 10.0f);
    EXPECT_EQ(delivered.orientation(), expected);
  }
  EXPECT_TRUE(controller.isServiceConnected());
  EXPECT_EQ(emulator_->ConnectionCount(), 1);
}

// The service closes the connection, or sends bytes that do not frame: the link connects again
// and frames flow again.
TEST_F(DeliveryTest, DeliveryResumesAfterReconnection) {
  RecordingListener listener;
  Controller controller(listener);
  Connect(listener);
  tarq_emulator::StreamOptions stream;
  stream.fps = 200;
  emulator_->StartStreaming(stream);
  struct Break {
    const char* what;
    std::function<bool()> act;
  };
  const std::vector<Break> breaks = {
      {"the service closes", [&] { return emulator_->CloseConnection(); }},
      {"the service sends garbage", [&] { return emulator_->SendRaw(std::string(64, '\x5a')); }},
  };
  for (const Break& b : breaks) {
    SCOPED_TRACE(b.what);
    ASSERT_TRUE(listener.WaitFor("frame", listener.Count("frame") + 3));
    const std::size_t lost = listener.Count("serviceDisconnect");
    const std::size_t connects = listener.Count("serviceConnect");
    ASSERT_TRUE(b.act());
    ASSERT_TRUE(listener.WaitFor("serviceDisconnect", lost + 1));
    ASSERT_TRUE(listener.WaitFor("serviceConnect", connects + 1));
    const std::size_t frames = listener.Count("frame");
    ASSERT_TRUE(listener.WaitFor("frame", frames + 3));
    EXPECT_TRUE(controller.isConnected());
  }
  emulator_->StopStreaming();
}

// Frames still wait for delivery when the service goes away, and a listener joins meanwhile: from
// the onServiceDisconnect of a listener that heard the lost connection, from an application thread
// while the loss waits for the library's lock, or leaving and joining again from that
// onServiceDisconnect. The listener that heard the lost connection still hears those frames; the
// one that joined hears no frame before its next onServiceConnect, and the next connection's frames
// after it. Each round loses the connection once.
TEST_F(DeliveryTest, AListenerJoiningAfterTheLossHearsNoFrameBeforeItsServiceConnect) {
  enum class Join { kFromCallback, kFromApplication, kAgainFromCallback };
  struct Case {
    const char* how;
    Join join;
  };
  const Case cases[] = {
      {"from onServiceDisconnect", Join::kFromCallback},
      {"from an application thread", Join::kFromApplication},
      {"again from onServiceDisconnect, having heard the lost connection", Join::kAgainFromCallback},
  };
  constexpr int kRounds = 4;
  RecordingListener steady;  // stays: counts the connections
  Controller controller(steady);
  Connect(steady);
  const Tarq::ControllerMutex& lock =
      Tarq::implementationOf<Tarq::ControllerImplementation>(controller).Link().controllerMutex();
  int64_t id = 0;
  for (const Case& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(c.how) + ", round " + std::to_string(round));
      const std::size_t connections = steady.Count("serviceConnect");
      const std::size_t streaming = steady.Count("connect");
      RecordingListener heard;    // heard the connection that is lost
      RecordingListener joining;  // joins once it is lost
      std::promise<void> release;
      std::shared_future<void> latch = release.get_future().share();
      bool released = false;
      std::atomic<bool> held{false};
      std::thread adder;
      // A failed assertion ends the round early: the held pass is let go and the listeners leave
      // the controller before they are destroyed.
      struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
      } cleanup{[&] {
        if (!released)
          release.set_value();
        if (adder.joinable())
          adder.join();
        controller.removeListener(heard);
        controller.removeListener(joining);
      }};
      heard.hook = [&](const std::string& what, const Controller&) {
        if (what == "frame" && !held.exchange(true))
          latch.wait_for(kLinkWatchdog);  // the delivery loop, holding the lock, waits here
        if (what == "serviceDisconnect" && c.join != Join::kFromApplication) {
          if (c.join == Join::kAgainFromCallback) {
            EXPECT_TRUE(controller.removeListener(joining));
          }
          EXPECT_TRUE(controller.addListener(joining));
        }
      };
      ASSERT_TRUE(controller.addListener(heard));
      if (c.join == Join::kAgainFromCallback) {
        ASSERT_TRUE(controller.addListener(joining));
      }
      ASSERT_TRUE(emulator_->SendFrame(FrameWithId(++id)));
      ASSERT_TRUE(heard.WaitFor("frame"));
      // Taken in while the first pass is held: they wait for the next one.
      for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(emulator_->SendFrame(FrameWithId(++id)));
      EventFence(controller);
      const int64_t pended = id;
      // The loss reaches the link and waits for the lock the held pass has: the lock is fair, so
      // the loss (and the application's addListener) go before the next pass.
      ASSERT_TRUE(emulator_->CloseConnection());
      ASSERT_TRUE(Eventually([&] { return lock.WaitersForTesting() >= 1; }));
      if (c.join == Join::kFromApplication) {
        adder = std::thread([&] { EXPECT_TRUE(controller.addListener(joining)); });
        ASSERT_TRUE(Eventually([&] { return lock.WaitersForTesting() >= 2; }));
      }
      release.set_value();
      released = true;
      if (adder.joinable())
        adder.join();
      ASSERT_TRUE(heard.WaitFor("serviceDisconnect"));
      ASSERT_TRUE(heard.WaitFor("frame", 2));  // the frames that pended, after the loss
      EXPECT_EQ(controller.frame(0).id(), pended);

      // The next connection: the joined listener hears its frames.
      ASSERT_TRUE(steady.WaitFor("serviceConnect", connections + 1));
      ASSERT_TRUE(steady.WaitFor("connect", streaming + 1));
      const std::size_t frames = joining.Count("frame");
      ASSERT_TRUE(emulator_->SendFrame(FrameWithId(++id)));
      ASSERT_TRUE(joining.WaitFor("frame", frames + 1));

      // From its (last) onInit on, nothing of frames before its onServiceConnect.
      const std::vector<std::string> names = joining.Names();
      const auto joined = std::find(names.rbegin(), names.rend(), "init").base();
      const auto told = std::find(joined, names.end(), "serviceConnect");
      EXPECT_EQ(std::find(joined, told, "frame"), told) << testing::PrintToString(names);
      EXPECT_EQ(std::find(joined, told, "images"), told) << testing::PrintToString(names);
      EXPECT_TRUE(controller.removeListener(heard));
      EXPECT_TRUE(controller.removeListener(joining));
      if (HasFailure())
        return;
    }
  }
}

}  // namespace
