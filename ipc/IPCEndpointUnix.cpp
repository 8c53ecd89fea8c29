#include "ipc/IPCEndpointUnix.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>

IPCEndpointUnix::IPCEndpointUnix(int fd) : fd_(fd) {
  if (fd < 0) {
    SetClosed();
    return;
  }
  const int sendBuffer = 262144;
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  const linger lingerOption{1, 1};
  (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof lingerOption);
  ucred cred{};
  socklen_t credLength = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLength) == 0)
    SetPeerPid(cred.pid);
  // Nothing is read from or written to a peer that may not be trusted.
  if (!PeerTrusted(fd))
    SetClosed();
}

IPCEndpointUnix::~IPCEndpointUnix() { Close(); }

bool IPCEndpointUnix::Close() {
  if (closeTaken_.exchange(true) || fd_.get() < 0)
    return false;
  SetClosed();
  return true;
}

void IPCEndpointUnix::Interrupt() {
  // Makes a blocked poll or recv return; the descriptor stays open (and its number taken) until
  // the endpoint is destroyed.
  if (fd_.get() >= 0)
    ::shutdown(fd_.get(), SHUT_RDWR);
}

namespace {

// Waits until `fd` is ready for `events`; false when it never will be.
bool WaitReady(int fd, short events) {
  pollfd p{fd, events, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, -1);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (p.revents & events);
}

}  // namespace

int IPCEndpointUnix::Read(void* buffer, int length) {
  const int fd = fd_.get();
  if (fd < 0)
    return -1;
  // A blocking recv waits as a poll would and returns 0 once the socket is shut down (Close), at one
  // system call per read; a descriptor left non-blocking is waited on with poll.
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (got >= 0)
      return static_cast<int>(got);
    if (errno == EINTR)
      continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitReady(fd, POLLIN))
      return -1;
  }
}

bool IPCEndpointUnix::Write(const void* data, int length) {
  const int fd = fd_.get();
  if (fd < 0 || length < 0)
    return false;
  const auto* p = static_cast<const unsigned char*>(data);
  size_t left = static_cast<size_t>(length);
  while (left > 0) {
    const ssize_t sent = ::send(fd, p, left, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitReady(fd, POLLOUT))
        return false;
      continue;
    }
    if (sent == 0)
      return false;
    p += sent;
    left -= static_cast<size_t>(sent);
  }
  return true;
}

bool IPCEndpointUnix::PeerTrusted(int fd) {
  ucred cred{};
  socklen_t credLength = sizeof cred;
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLength) != 0 || credLength != sizeof cred)
    return false;
  if (cred.uid == 0 || cred.uid == ::geteuid())
    return true;
  // Otherwise the peer must own the directory of the socket it listens on.
  sockaddr_un address{};
  socklen_t addressLength = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0 || address.sun_family != AF_UNIX ||
      addressLength <= offsetof(sockaddr_un, sun_path) || address.sun_path[0] == '\0')
    return false;
  const size_t pathLength = strnlen(address.sun_path, addressLength - offsetof(sockaddr_un, sun_path));
  std::string path(address.sun_path, pathLength);
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat info {};
  return ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == cred.uid;
}
