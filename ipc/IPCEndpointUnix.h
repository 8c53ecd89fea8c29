#pragma once
#include <atomic>

#include "injectory/UniqueFd.h"
#include "ipc/IPCEndpoint.h"

// The endpoint over a connected Unix-domain stream socket.
//
// Lock order: as IPCEndpoint; the socket itself is used without locks of its own.
class IPCEndpointUnix : public IPCEndpoint {
public:
  // Takes ownership of `fd`. Raises the send buffer, sets lingering on close and reads the peer's
  // credentials. A peer that PeerTrusted refuses leaves the endpoint closed from the start.
  explicit IPCEndpointUnix(int fd);
  ~IPCEndpointUnix() override;

  // Shuts the socket down and marks the endpoint closed; the descriptor itself is closed when the
  // endpoint is destroyed, so no thread can reach a reused descriptor number. False when already
  // closed.
  bool Close() override;
  int Read(void* buffer, int length) override;
  bool Write(const void* data, int length) override;

  // Whether the peer of connected socket `fd` may be spoken to: its credentials can be read and its
  // uid is 0, this process's effective uid, or the owner of the directory holding the socket it
  // connected to. The connection client checks this before it builds a connection.
  static bool PeerTrusted(int fd);

protected:
  void Interrupt() override;

private:
  UniqueFd fd_;
  std::atomic<bool> closeTaken_{false};
};
