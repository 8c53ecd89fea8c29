#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "injectory/BasicThread.h"
#include "injectory/Mutex.h"
#include "ipc/IPCContext.h"

class CoreContext;

// The connection thread ("IPCClient"): connects to the tracking service, retrying until it
// accepts, wraps each connection in a connection context (marker IPCContextClient) holding the
// connection's endpoint, runs that context until it ends, pauses, and connects again.
//
// The pool and the message pumps of each connection are added to the connection context by the
// micro-bolts its owner registers in the client context; bolts listening for IPCContextClient are
// told of every new connection context.
//
// Nothing escapes the thread: a connection context that cannot be made is torn down and the
// attempt retried. The one exception is a socket path that does not fit a Unix socket address,
// which no retry can mend: it leaves Run (the context's exception filters see it) and the client
// context is shut down.
class IPCClient : public BasicThread {
public:
  // Pause between failed connection attempts, and after a connection has ended. Steady clock.
  static constexpr std::chrono::milliseconds kRetryInterval{250};
  static constexpr std::chrono::milliseconds kReconnectPause{50};

  // The client for the service socket `name` (an IPCClientUnix); used by injection with a name.
  static IPCClient* Create(const char* name);

  ~IPCClient() override;

  // Connection contexts made so far, and connection attempts refused or failed (the socket
  // missing, nobody listening, the peer failing its check, the context failing to build).
  size_t GetConnectionCount() const;
  size_t GetFailedAttemptCount() const;

protected:
  IPCClient();

  // Connect, start, wait for the end, pause; until told to stop.
  void Run() override;
  // The new, started connection context; empty when the thread is to stop.
  virtual std::shared_ptr<CoreContext> Connect() = 0;

  void CountConnection();
  void CountFailedAttempt();

  // Only the connection thread touches it while running; empty between connections.
  std::shared_ptr<CoreContext> current_;

private:
  std::atomic<size_t> connections_{0};
  std::atomic<size_t> failedAttempts_{0};
};

// The connection client over a Unix-domain stream socket.
//
// Lock order: pendingLock_ is a leaf; nothing else is taken, and no context is walked, while it is
// held.
class IPCClientUnix : public IPCClient {
public:
  // Room in sockaddr_un::sun_path for the path, its terminating zero excluded.
  static constexpr size_t kMaxSocketPath = 107;

  // `name`: a path when it begins with '/', otherwise a file name in SocketDirectory().
  explicit IPCClientUnix(const char* name);
  ~IPCClientUnix() override;

  // The directory of the service's socket on this platform: the value of TARQ_SOCKET_DIR when set
  // and not empty, otherwise "/run/tarqd/"; always ending in '/'. Read from the environment on
  // every call.
  static std::string ReadSocketDirectory();
  // ReadSocketDirectory() as of the first call in the process (the first connection attempt
  // that needs it); the same for the rest of the process.
  static const std::string& SocketDirectory();
  // The socket path for `name` (see the constructor). Throws std::length_error, naming the path,
  // when it does not fit a Unix socket address: a path is never cut.
  static std::string SocketPathFor(const std::string& name);

  const std::string& GetName() const { return name_; }

protected:
  std::shared_ptr<CoreContext> Connect() override;
  // Shuts the socket being connected down, and closes the endpoint of every connection context
  // below this client's context and shuts that context down, so that a connect attempt, a blocked
  // reader and a blocked sender all return and Run's wait for the connection ends.
  void OnStopRequested() override;

private:
  // Takes the pending socket back from publication; the caller owns it again.
  void WithdrawPendingSocket() TARQ_EXCLUDES(pendingLock_);
  // Closes the endpoint of connection context `context` and shuts the context down without
  // waiting.
  static void EndConnectionContext(const std::shared_ptr<CoreContext>& context);

  const std::string name_;
  std::string path_;  // resolved on the first attempt; connection thread only

  // The socket being connected. The connection thread owns and closes it; a stop only shuts it
  // down, under the lock, so it never touches a descriptor that has been closed and reused.
  Mutex pendingLock_;
  int pendingSocket_ TARQ_GUARDED_BY(pendingLock_) = -1;
};
