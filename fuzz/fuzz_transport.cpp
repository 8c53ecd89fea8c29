// Whatever bytes the peer sends, the endpoint must frame them without reading or writing out of
// bounds, deadlocking its two readers or leaking: the bytes arrive over a socketpair while channel 0
// is read as a stream and channel 1 as whole messages, as the two receive threads of a connection do.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>

#include "injectory/CoreContext.h"
#include "injectory/UniqueFd.h"
#include "ipc/IPCEndpointUnix.h"

namespace {

struct FuzzMarker {};

std::shared_ptr<CoreContext> PoolContext() {
  static const std::shared_ptr<CoreContext> context = [] {
    auto c = GlobalCoreContext::Instance()->Create<FuzzMarker>();
    ContextScope scope(c);
    c->Inject<MessageBuffers::RawBufferPool<unsigned char>>();
    return c;
  }();
  return context;
}

volatile uint64_t sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return 0;
  UniqueFd peer(fds[1]);
  std::shared_ptr<IPCEndpointUnix> endpoint;
  {
    ContextScope scope(PoolContext());
    endpoint = std::make_shared<IPCEndpointUnix>(fds[0]);
  }
  auto zero = endpoint->OpenChannel(0, IPCChannelMode::ReadWrite);
  auto one = endpoint->OpenChannel(1, IPCChannelMode::ReadWrite);

  // The whole input, then the end of the stream, which closes the endpoint once it is reached.
  std::thread writer([&] {
    size_t done = 0;
    while (done < size) {
      const ssize_t sent = ::send(peer.get(), data + done, size - done, MSG_NOSIGNAL);
      if (sent <= 0)
        break;
      done += static_cast<size_t>(sent);
    }
    ::shutdown(peer.get(), SHUT_WR);
  });
  std::thread streamReader([&] {
    char chunk[8192];
    try {
      for (;;) {
        const int n = zero->Read(chunk, sizeof chunk);
        if (n < 0)
          break;
        if (n > 0)
          sink = sink + static_cast<unsigned char>(chunk[0]);
        if (n < static_cast<int>(sizeof chunk))
          zero->ReadyForNextMessage();
      }
    } catch (const std::runtime_error&) {
    }
  });
  try {
    while (!endpoint->IsClosed()) {
      for (const auto& buffer : one->ReadMessage())
        for (uint32_t i = 0; i < buffer->size; i += 4096)
          sink = sink + buffer->data[i];
    }
  } catch (const std::runtime_error&) {
  }
  streamReader.join();
  writer.join();
  return 0;
}
