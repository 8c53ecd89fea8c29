// The recipe by which every service connection is equipped, rebuilt with test doubles: a session
// bolt and an event receiver at the top, three micro-bolts in a client context, and a connection
// context created with its endpoint bound to a connected socket.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

#include "injectory/AutoInjectable.h"
#include "injectory/Autowired.h"
#include "injectory/Bolt.h"
#include "injectory/JunctionBox.h"
#include "injectory/UniqueFd.h"
#include "tests/injectory/ContextTestUtil.h"

using namespace tarq_test;

namespace recipe {

struct ClientMarker {};      // the session's client context
struct ConnectionMarker {};  // one per connection

// Shared by constructors that take no parameters, so each object can record when it is built; the
// test points it at its own log before any injection and checks the order of the entries.
Log* g_log = nullptr;

struct Pool : CoreObject {
  Pool() { g_log->Add("pool"); }
};

// Not a CoreObject, as a socket endpoint is not: held wrapped.
class Endpoint {
public:
  // The log entry shows whether the pool was already filled at construction: the test expects
  // plain "endpoint", so the pool field is still pending when the endpoint is built.
  explicit Endpoint(UniqueFd fd) : fd(std::move(fd)) { g_log->Add(pool ? "endpoint with pool" : "endpoint"); }
  virtual ~Endpoint() = default;
  UniqueFd fd;
  Autowired<Pool> pool;  // pending until the pool's micro-bolt runs
};

template <int N>
struct Pump : CoreObject, CoreRunnable {
  Pump() {
    g_log->Add("pump" + std::to_string(N));
    // The endpoint comes from the creation chain, so it is already a member when each pump's
    // micro-bolt builds the pump.
    EXPECT_TRUE(endpoint) << "the endpoint exists before any bolt runs";
  }
  bool OnStart() override {
    g_log->Add("start pump" + std::to_string(N));
    return true;
  }
  Autowired<Endpoint> endpoint;
};

class ConnectionEvents {
public:
  virtual ~ConnectionEvents() = default;
  virtual void OnConnected(int fd) {}
};

struct Session : CoreObject, Bolt<ConnectionMarker> {
  // Runs for each new ConnectionMarker context. The test expects its "session" entry after those
  // of the client's micro-bolts, and the event to carry the endpoint's descriptor, or -1 if no
  // endpoint is found.
  void ContextCreated() override {
    auto ctx = CoreContext::GetCurrent();
    EXPECT_EQ(ctx->GetMarkerType(), typeid(ConnectionMarker));
    EXPECT_NE(ctx->GetState(), ContextState::Running) << "told before the context starts";
    g_log->Add("session");
    std::shared_ptr<Endpoint> ep;
    ctx->FindByType(ep, true);
    // Keeps the connection alive; the test clears this before shutting down so that the context
    // and its endpoint can be released.
    connection = ctx;
    // The box is held weakly, so once it is gone no event is fired.
    if (auto box = events.lock())
      box->Fire(&ConnectionEvents::OnConnected, ep ? ep->fd.get() : -1);
  }
  std::weak_ptr<JunctionBox<ConnectionEvents>> events;
  std::shared_ptr<CoreContext> connection;
};

struct Link : CoreObject, ConnectionEvents {
  void OnConnected(int fd) override { connectedFd = fd; }
  // Starts at -2 so that "never called" differs from -1, the value sent when there is no endpoint.
  std::atomic<int> connectedFd{-2};
};

TEST(ConnectionRecipe, EquipsEachConnectionInOrder) {
  Log log;
  g_log = &log;
  auto top = NewRoot();
  auto session = top->Inject<Session>();
  auto link = top->Inject<Link>();
  // The box is taken from the top context so the event reaches Link, which was injected there.
  session->events = GetJunctionBox<ConnectionEvents>(*top);
  top->Start();

  auto client = top->Create<ClientMarker>();
  client->Inject<MicroBolt<Pool, ConnectionMarker>>();
  client->Inject<MicroBolt<Pump<1>, ConnectionMarker>>();
  client->Inject<MicroBolt<Pump<2>, ConnectionMarker>>();
  client->Start();
  // The micro-bolts act only when a ConnectionMarker context is created, so creating the client
  // logs nothing.
  EXPECT_TRUE(log.Entries().empty()) << "no connection context yet";

  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  UniqueFd peer(fds[1]);
  std::shared_ptr<CoreContext> connection;
  {
    ContextScope scope(client);
    // The chain builds the Endpoint from fds[0] as the context is created, which is why "endpoint"
    // is logged before any bolt entry.
    AutoInjectableChain chain(new AutoInjectableExpression<Endpoint, UniqueFd>(UniqueFd(fds[0])));
    connection = CoreContext::GetCurrent()->CreateChild(&CoreContextT<ConnectionMarker>::Factory, nullptr, chain);
  }
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"endpoint", "pool", "pump1", "pump2", "session"}));
  EXPECT_EQ(link->connectedFd.load(), fds[0]) << "the session's event reached the link";

  std::shared_ptr<Endpoint> endpoint;
  connection->FindByType(endpoint, true);
  ASSERT_NE(endpoint, nullptr);
  std::shared_ptr<Pool> pool;
  connection->FindByType(pool, true);
  EXPECT_EQ(endpoint->pool.get(), pool) << "the endpoint's pending field was filled by the micro-bolt";

  // CanRun: its ancestors are running but it has not been started.
  EXPECT_EQ(connection->GetState(), ContextState::CanRun);
  connection->Start();
  EXPECT_EQ(log.Entries().size(), 7u);
  // Entries 5 and 6 follow the five creation entries.
  EXPECT_EQ(log.Entries()[5], "start pump2") << "runnables start with the context, newest first";
  EXPECT_EQ(log.Entries()[6], "start pump1");

  session->connection.reset();
  top->Shutdown(true);
  EXPECT_TRUE(connection->WaitFor(std::chrono::seconds(5)));
  EXPECT_EQ(connection->GetState(), ContextState::Shutdown);
  // Once the last references are gone, the endpoint's UniqueFd closes fds[0], so fcntl fails with
  // EBADF. The peer closes fds[1] when the test ends.
  endpoint.reset();
  connection.reset();
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1) << "the endpoint closed its socket with its context";
  EXPECT_EQ(errno, EBADF);
}

}  // namespace recipe
