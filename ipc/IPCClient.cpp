#include "ipc/IPCClient.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "injectory/AutoInjectable.h"
#include "injectory/CoreContext.h"
#include "injectory/UniqueFd.h"
#include "ipc/IPCEndpointUnix.h"

static_assert(sizeof(sockaddr_un::sun_path) == IPCClientUnix::kMaxSocketPath + 1,
              "a socket path and its terminating zero fill sun_path");

namespace {

constexpr const char* kDefaultSocketDirectory = "/run/tarqd/";

// Builds the connection's endpoint inside the new connection context. The descriptor stays owned
// until then, so a context that is never made (its parent already shut down) closes it here.
class EndpointExpression : public AutoInjectableExpressionBase {
public:
  explicit EndpointExpression(UniqueFd fd) : fd_(std::move(fd)) {}

  void Perform(std::vector<std::shared_ptr<CoreObject>>* created) override {
    auto endpoint = CoreContext::GetCurrent()->Inject<IPCEndpointUnix>(fd_.release());
    if (created && endpoint)
      created->push_back(std::static_pointer_cast<CoreObject>(endpoint));
  }

private:
  UniqueFd fd_;
};

bool IsShutDown(ContextState state) { return state == ContextState::Shutdown || state == ContextState::Abandoned; }

// A socket for one connection attempt. Non-blocking while connecting, so that an attempt never
// waits on a service whose backlog is full: the stop-aware pause between attempts is the only
// wait.
UniqueFd NewConnectSocket() { return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)); }

bool MakeBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// IPCClient

IPCClient* IPCClient::Create(const char* name) { return new IPCClientUnix(name ? name : ""); }

IPCClient::IPCClient() : BasicThread("IPCClient") {}

IPCClient::~IPCClient() = default;

size_t IPCClient::GetConnectionCount() const { return connections_.load(std::memory_order_acquire); }

size_t IPCClient::GetFailedAttemptCount() const { return failedAttempts_.load(std::memory_order_acquire); }

void IPCClient::CountConnection() { connections_.fetch_add(1, std::memory_order_acq_rel); }

void IPCClient::CountFailedAttempt() { failedAttempts_.fetch_add(1, std::memory_order_acq_rel); }

void IPCClient::Run() {
  while (!ShouldStop()) {
    current_ = Connect();
    if (!current_)
      return;
    current_->Start();
    current_->Wait();
    current_.reset();
    SleepFor(kReconnectPause);
  }
}

// ---------------------------------------------------------------------------------------------
// IPCClientUnix

IPCClientUnix::IPCClientUnix(const char* name) : name_(name ? name : "") {}

IPCClientUnix::~IPCClientUnix() = default;

std::string IPCClientUnix::ReadSocketDirectory() {
  const char* value = std::getenv("TARQ_SOCKET_DIR");
  if (!value || !*value)
    return kDefaultSocketDirectory;
  std::string dir(value);
  if (dir.back() != '/')
    dir.push_back('/');
  return dir;
}

const std::string& IPCClientUnix::SocketDirectory() {
  static const std::string directory = ReadSocketDirectory();
  return directory;
}

std::string IPCClientUnix::SocketPathFor(const std::string& name) {
  std::string path = !name.empty() && name.front() == '/' ? name : SocketDirectory() + name;
  if (path.size() > kMaxSocketPath)
    throw std::length_error("The service socket path \"" + path + "\" is " + std::to_string(path.size()) +
                            " bytes long; a Unix socket path holds at most " + std::to_string(kMaxSocketPath) +
                            " bytes");
  return path;
}

void IPCClientUnix::WithdrawPendingSocket() {
  MutexLock lock(pendingLock_);
  pendingSocket_ = -1;
}

std::shared_ptr<CoreContext> IPCClientUnix::Connect() {
  if (path_.empty())
    path_ = SocketPathFor(name_);  // a path that cannot fit ends the client: no attempt could succeed

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.data(), path_.size());

  UniqueFd socket;
  // Every way out of the loop takes the socket back from publication before it is closed.
  struct Withdraw {
    IPCClientUnix* client;
    ~Withdraw() { client->WithdrawPendingSocket(); }
  } withdraw{this};

  for (;;) {
    if (ShouldStop())
      return nullptr;
    if (!socket) {
      socket = NewConnectSocket();
      MutexLock lock(pendingLock_);
      pendingSocket_ = socket.get();
    }
    if (ShouldStop())
      return nullptr;

    if (socket && ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      WithdrawPendingSocket();
      if (ShouldStop())
        return nullptr;
      // A peer that fails the check, or a connection that cannot be wrapped, counts as a failed
      // attempt: the socket is dropped and the client tries again after the usual pause.
      if (MakeBlocking(socket.get()) && IPCEndpointUnix::PeerTrusted(socket.get())) {
        std::shared_ptr<CoreContext> parent = CoreContext::GetCurrent();
        std::shared_ptr<CoreContext> context;
        try {
          AutoInjectableChain chain(new EndpointExpression(std::move(socket)));
          context = parent->CreateChild(&CoreContextT<IPCContextClient>::Factory, nullptr, chain);
          context->Start();
          CountConnection();
          return context;
        } catch (...) {
          // A context whose start failed part way may have threads running on the connection:
          // it is ended here, or it would carry on beside the next one.
          if (context)
            EndConnectionContext(context);
          if (ShouldStop() || IsShutDown(parent->GetState()))
            return nullptr;
        }
      }
      socket.reset();  // the next pass makes and publishes a new one
    } else if (socket && errno == ECONNREFUSED) {
      // The socket file exists but nobody listens: the next attempt gets a new socket, published
      // before the old one is closed. Any other failure (no socket file yet, a full backlog)
      // leaves the socket usable.
      UniqueFd next = NewConnectSocket();
      {
        MutexLock lock(pendingLock_);
        pendingSocket_ = next.get();
      }
      socket = std::move(next);
    }
    CountFailedAttempt();
    if (SleepFor(kRetryInterval))
      return nullptr;
  }
}

void IPCClientUnix::OnStopRequested() {
  {
    MutexLock lock(pendingLock_);
    // Only shut down: the connection thread owns the descriptor and closes it, so this never
    // reaches a descriptor number that has been closed and reused meanwhile.
    if (pendingSocket_ >= 0)
      ::shutdown(pendingSocket_, SHUT_RDWR);
  }
  std::shared_ptr<CoreContext> own = GetContext();
  if (!own)
    return;
  for (const std::shared_ptr<CoreContext>& context : ContextTreeWalk(own)) {
    if (context->GetMarkerType() == typeid(IPCContextClient))
      EndConnectionContext(context);
  }
}

void IPCClientUnix::EndConnectionContext(const std::shared_ptr<CoreContext>& context) {
  try {
    InjectedRef<IPCEndpoint> endpoint(context);
    if (endpoint)
      endpoint->Close();
    // The connection ends here even when no pump is there to end it, so that Run's wait for it
    // returns.
    context->Shutdown(false, StopMode::Graceful);
  } catch (...) {
    // Nothing more can be done for a context that cannot be shut down.
  }
}
