#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "injectory/CoreContext.h"
#include "injectory/UniqueFd.h"
#include "ipc/IPCEndpointUnix.h"

namespace tarq_test {

struct ConnectionMarker {};

// Reads one byte per transport call, so that every header and payload arrives in pieces.
class OneByteEndpoint : public IPCEndpointUnix {
public:
  using IPCEndpointUnix::IPCEndpointUnix;
  int Read(void* buffer, int length) override { return IPCEndpointUnix::Read(buffer, length > 0 ? 1 : length); }
};

// An endpoint over one end of a socketpair, inside a context of its own (holding a buffer pool when
// asked), with the other end left to the test.
struct Connection {
  std::shared_ptr<CoreContext> context;
  std::shared_ptr<IPCEndpointUnix> endpoint;
  UniqueFd peer;
  std::shared_ptr<IPCEndpoint::Pool> pool;

  explicit Connection(bool withPool = true, bool oneByte = false, bool nonBlocking = false) {
    int fds[2];
    const int flags = SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0);
    if (::socketpair(AF_UNIX, flags, 0, fds) != 0)
      throw std::runtime_error("socketpair failed");
    if (nonBlocking)
      ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);  // the test's end blocks
    peer.reset(fds[1]);
    context = GlobalCoreContext::Instance()->Create<ConnectionMarker>();
    ContextScope scope(context);
    if (withPool)
      pool = context->Inject<IPCEndpoint::Pool>();
    if (oneByte)
      endpoint = std::make_shared<OneByteEndpoint>(fds[0]);
    else
      endpoint = std::make_shared<IPCEndpointUnix>(fds[0]);
  }
  ~Connection() {
    if (endpoint)
      endpoint->Close();
    endpoint.reset();
    pool.reset();
    if (context)
      context->Shutdown(false);
  }
};

// Runs `body` on its own thread; Wait gives it a bounded time so that a hang fails the test.
class Watched {
public:
  template <class F>
  explicit Watched(F body) {
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(body));
    done_ = task->get_future();
    thread_ = std::thread([task] { (*task)(); });
  }
  ~Watched() {
    if (thread_.joinable())
      thread_.join();
  }
  // True when the body finished within `limit`; rethrows what the body threw.
  bool Wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
    if (done_.wait_for(limit) != std::future_status::ready)
      return false;
    thread_.join();
    done_.get();
    return true;
  }

private:
  std::future<void> done_;
  std::thread thread_;
};

inline std::string AsString(const std::shared_ptr<IPCEndpoint::Buffer>& buffer) {
  return buffer ? std::string(reinterpret_cast<const char*>(buffer->data), buffer->size) : std::string("<null>");
}

inline std::vector<std::string> AsStrings(const IPCEndpoint::BufferList& list) {
  std::vector<std::string> out;
  for (const auto& b : list)
    out.push_back(AsString(b));
  return out;
}

inline bool FdIsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace tarq_test
