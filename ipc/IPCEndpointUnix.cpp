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

int IPCEndpointUnix::Read(void* buffer, int length) {
  const int fd = fd_.get();
  if (fd < 0)
    return -1;
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0 || !(p.revents & POLLIN))
    return -1;
  ssize_t got;
  do {
    got = ::recv(fd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (got < 0 && errno == EINTR);
  return static_cast<int>(got);
}

bool IPCEndpointUnix::Write(const void* data, int length) {
  const int fd = fd_.get();
  if (fd < 0 || length < 0)
    return false;
  const auto* p = static_cast<const unsigned char*>(data);
  size_t left = static_cast<size_t>(length);
  while (left > 0) {
    const ssize_t sent = ::send(fd, p, left, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent <= 0)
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
