// The link against the service emulator: connection with and without a service, reconnection,
// stop and restart, and what the link asks of the service on each connection.

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/ControllerImplementation.h"
#include "api/LinkController.h"
#include "injectory/CoreContext.h"
#include "protocol/Tarq.pb.h"
#include "tests/api/LinkTestSupport.h"

namespace tarq_test {
namespace {

using Tarq::Controller;
using Tarq::Message::Request;

const std::set<std::string> kDefaultNames = {"FingerPoints", "PalmPoints", "Motions", "InteractionBox"};

// The request the service logged first on `connection` and each required one after it, all
// stamped with the session id granted there; each waited for at most `wait`.
void ExpectConnectionRequests(const tarq_emulator::ServiceEmulator& service, int connection,
                              std::chrono::milliseconds wait = kLinkWatchdog) {
  tarq_emulator::RequestMatch match;
  match.connection = connection;
  for (Request::Type type : {Request::SUBSCRIBE, Request::GET_CONFIG, Request::GET_DEVICES}) {
    match.type = type;
    ASSERT_TRUE(service.WaitForRequest(match, wait)) << Request::Type_Name(type);
  }
  tarq_emulator::RequestMatch all;
  all.connection = connection;
  const std::vector<tarq_emulator::LoggedRequest> requests = service.Requests(all);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().type, Request::AUTHENTICATE);
  const uint32_t session = service.SessionId(connection);
  ASSERT_NE(session, 0u);
  std::set<std::string> subscribed;
  for (const tarq_emulator::LoggedRequest& request : requests) {
    if (request.type == Request::AUTHENTICATE)
      continue;
    EXPECT_TRUE(request.has_session_id && request.session_id == session) << Request::Type_Name(request.type);
    if (request.type == Request::SUBSCRIBE) {
      EXPECT_TRUE(request.request.subscribe().enable());
      subscribed.insert(request.request.subscribe().resources().begin(), request.request.subscribe().resources().end());
    }
    if (request.type == Request::GET_CONFIG) {
      EXPECT_EQ(request.request.get_config().keys_size(), 0);  // every setting
    }
  }
  EXPECT_EQ(subscribed, kDefaultNames);
}

uint64_t HandshakeUuid(const tarq_emulator::ServiceEmulator& service, int connection) {
  tarq_emulator::RequestMatch match;
  match.type = Request::AUTHENTICATE;
  match.connection = connection;
  const auto requests = service.Requests(match);
  return requests.empty() ? 0 : requests.front().request.authenticate().uuid();
}

const Heard* Find(const std::vector<Heard>& heard, const std::string& what, std::size_t nth = 0) {
  for (const Heard& entry : heard) {
    if (entry.what == what && nth-- == 0)
      return &entry;
  }
  return nullptr;
}

// The controller is made with no service; the service then starts, drops the connection, goes
// away while the link stops, and comes back for a later controller.
TEST_F(LinkTest, ConnectsWhenTheServiceAppearsAgainAfterEachLossAndAfterARestart) {
  RecordingListener listener;
  auto controller = std::make_unique<Controller>(listener);
  {
    const std::vector<Heard> heard = listener.All();
    ASSERT_EQ(heard.size(), 1u);  // onInit, before the constructor returned, on this thread
    EXPECT_EQ(heard[0].what, "init");
    EXPECT_EQ(heard[0].thread, std::this_thread::get_id());
    EXPECT_EQ(heard[0].controller, controller.get());
  }
  EXPECT_FALSE(controller->isServiceConnected());
  EXPECT_FALSE(controller->isConnected());
  EXPECT_EQ(controller->devices().count(), 0);

  StartService();
  ASSERT_TRUE(listener.WaitFor("serviceConnect"));
  ExpectConnectionRequests(*emulator_, 0);
  EXPECT_TRUE(controller->isServiceConnected());

  // The device of GET_DEVICES streams: onConnect comes from the delivery thread.
  ASSERT_TRUE(listener.WaitFor("connect"));
  EXPECT_TRUE(controller->isConnected());
  const Tarq::DeviceList devices = controller->devices();
  ASSERT_EQ(devices.count(), 1);
  EXPECT_TRUE(devices[0].isStreaming());
  {
    const std::vector<Heard> heard = listener.All();
    const Heard* serviceConnect = Find(heard, "serviceConnect");
    const Heard* connect = Find(heard, "connect");
    ASSERT_TRUE(serviceConnect && connect);
    EXPECT_NE(serviceConnect->thread, std::this_thread::get_id());
    EXPECT_NE(serviceConnect->thread, connect->thread);
    EXPECT_EQ(connect->threadName, "TarqDeliver");
    EXPECT_EQ(serviceConnect->controller, controller.get());
  }

  // The service drops the connection: the session reconnects with the same identity and asks for
  // everything again.
  ASSERT_TRUE(emulator_->CloseConnection(0));
  ASSERT_TRUE(listener.WaitFor("serviceDisconnect"));
  ASSERT_TRUE(listener.WaitFor("serviceConnect", 2));
  ExpectConnectionRequests(*emulator_, 1);
  EXPECT_EQ(HandshakeUuid(*emulator_, 1), HandshakeUuid(*emulator_, 0));
  EXPECT_NE(HandshakeUuid(*emulator_, 0), 0u);
  {
    const std::vector<Heard> heard = listener.All();
    std::vector<std::string> order;
    for (const Heard& entry : heard) {
      if (entry.what == "disconnect" || entry.what == "serviceDisconnect")
        order.push_back(entry.what);
    }
    // A listener that heard a device connect hears it go before the service does.
    EXPECT_EQ(order, (std::vector<std::string>{"disconnect", "serviceDisconnect"}));
    EXPECT_EQ(Find(heard, "serviceConnect", 1)->thread, Find(heard, "serviceConnect", 0)->thread);
  }

  // The link stops while connected; a controller made afterwards does not report that
  // connection, and connects anew once the service is back.
  emulator_->StopListening();
  controller.reset();
  EXPECT_EQ(listener.Names().back(), "exit");
  RecordingListener later;
  Controller second(later);
  EXPECT_FALSE(second.isServiceConnected());
  EXPECT_FALSE(second.isConnected());
  EXPECT_EQ(second.devices().count(), 0);
  EXPECT_FALSE(second.frame(0).isValid());
  emulator_->Stop();
  StartService();
  ASSERT_TRUE(later.WaitFor("serviceConnect"));
  ASSERT_TRUE(later.WaitFor("connect"));
  ExpectConnectionRequests(*emulator_, 0);
  EXPECT_TRUE(second.isConnected());
  EXPECT_EQ(listener.Count("serviceConnect"), 2u);  // the first listener left with its controller
}

// The service answers as soon as the link starts: the connection may be announced before the
// constructor has finished, and must still subscribe the controller's resources and reach its
// listener exactly once.
TEST_F(LinkTest, AConnectionRightAfterTheStartStillSubscribesAndTellsTheListener) {
  StartService();
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int connection = emulator_->ConnectionCount();
    RecordingListener listener;
    {
      Controller controller(listener);
      ASSERT_TRUE(listener.WaitFor("serviceConnect"));
      ASSERT_TRUE(Fence(controller));  // everything the connection asked for is logged by now
      ExpectConnectionRequests(*emulator_, connection, std::chrono::milliseconds(0));
    }
    EXPECT_EQ(listener.Count("serviceConnect"), 1u);
  }
}

// A listener added while the service is connected hears onInit, onServiceConnect and onConnect
// before addListener returns; a second add is refused; a listener of another controller gets only
// onInit; removal gives onExit.
TEST_F(LinkTest, ListenerAddedToAConnectedControllerHearsTheConnectionAtOnce) {
  StartService();
  RecordingListener first;
  Controller controller(first);
  ASSERT_TRUE(first.WaitFor("connect"));
  // The connection's device notifications are reported by the delivery thread, which may come
  // after `first` heard the connection from addListener: wait for that report, or it would reach
  // `added` too. The device change comes with it, and the report holds the lock addListener takes.
  ASSERT_TRUE(first.WaitFor("deviceChange"));

  RecordingListener added;
  ASSERT_TRUE(controller.addListener(added));
  EXPECT_EQ(added.Names(), (std::vector<std::string>{"init", "serviceConnect", "connect"}));
  for (const Heard& heard : added.All())
    EXPECT_EQ(heard.thread, std::this_thread::get_id());
  EXPECT_FALSE(controller.addListener(added));
  EXPECT_EQ(added.All().size(), 3u);

  Controller other;
  ASSERT_TRUE(other.addListener(added));
  EXPECT_EQ(added.Names().back(), "init");
  EXPECT_EQ(added.All().size(), 4u);

  EXPECT_TRUE(controller.removeListener(added));
  EXPECT_FALSE(controller.removeListener(added));
  EXPECT_EQ(added.Names().back(), "exit");
  EXPECT_EQ(added.All().back().controller, &controller);
  EXPECT_TRUE(other.removeListener(added));
  EXPECT_EQ(added.All().back().controller, &other);
}

// Frames keep arriving while the link stops: a frame the intake was building when the link
// stopped must not wait in the pending buffer to be delivered as the next run's first frame.
TEST_F(LinkTest, AStopLeavesNoFrameBehindForTheNextRun) {
  StartService();
  tarq_emulator::StreamOptions stream;
  stream.fps = 2000;
  stream.scene.hands = 2;
  emulator_->StartStreaming(stream);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      RecordingListener listener;
      Controller controller(listener);
      ASSERT_TRUE(listener.WaitFor("frame", 3));
    }
    const auto stopped = GlobalCoreContext::Instance()->FindUpwardByType<Tarq::LinkController>();
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->MovePendingToHistory());
    EXPECT_TRUE(stopped->GetHistory().empty());
    if (HasFailure())
      break;
  }
}

// A controller made on an implementation takes it over: it reads it, registers it with the link
// as Controller() does, and destroys it with its last handle. A null one gets a new one.
TEST_F(LinkTest, ControllerOnAnImplementationTakesItOverAndRegistersIt) {
  class Counted : public Tarq::ControllerImplementation {
  public:
    explicit Counted(std::atomic<int>& destroyed) : destroyed_(destroyed) {}
    ~Counted() override { ++destroyed_; }

  private:
    std::atomic<int>& destroyed_;
  };
  StartService();
  std::atomic<int> destroyed{0};
  auto* implementation = new Counted(destroyed);
  {
    RecordingListener listener;
    Controller controller(implementation);
    EXPECT_EQ(controller.reference(), static_cast<Tarq::Interface::Implementation*>(implementation));
    EXPECT_TRUE(controller.addListener(listener));
    ASSERT_TRUE(listener.WaitFor("connect"));
    Tarq::Message::Frame frame;
    frame.set_id(7);
    ASSERT_TRUE(emulator_->SendFrame(frame));
    ASSERT_TRUE(listener.WaitFor("frame"));
    EXPECT_EQ(controller.frame(0).id(), 7);
    {
      const Controller copy(controller);
      EXPECT_EQ(copy.reference(), controller.reference());
    }
    EXPECT_EQ(destroyed.load(), 0);
  }
  EXPECT_EQ(destroyed.load(), 1);

  RecordingListener listener;
  Controller fresh(static_cast<Tarq::ControllerImplementation*>(nullptr));
  EXPECT_NE(fresh.reference(), nullptr);
  EXPECT_TRUE(fresh.addListener(listener));
  ASSERT_TRUE(listener.WaitFor("connect"));
  EXPECT_TRUE(fresh.isConnected());
}

}  // namespace
}  // namespace tarq_test
