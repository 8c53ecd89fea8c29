// The listening socket and the accept loop: Start and Stop, and a reader and a sender thread
// for every connection accepted.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/emulator/ServiceEmulatorImpl.h"

namespace tarq_emulator {

std::string ServiceEmulator::Impl::ConfiguredPath() const {
  std::string dir = options_.socket_dir.empty() ? DefaultSocketDirectory() : options_.socket_dir;
  if (dir.empty() || dir.back() != '/')
    dir += '/';
  return dir + kSocketName;
}

bool ServiceEmulator::Impl::Start(std::string* error) {
  std::lock_guard<std::mutex> control(control_);
  auto fail = [&](const std::string& text) {
    if (error)
      *error = text;
    return false;
  };
  if (running_)
    return fail("the emulator is already running");
  const std::string path = ConfiguredPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return fail("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode))
      return fail("not a socket, left alone: " + path);
    // Non-blocking, so that a live service with a full backlog cannot hold Start() up.
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe)
      return fail(std::string("socket: ") + std::strerror(errno));
    if (::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      return fail("another service is listening on " + path);
    // Only a refused connection proves the owner is gone; a full backlog or a socket we may not
    // use belongs to a service that may well be alive, and is left alone.
    if (errno != ECONNREFUSED)
      return fail("cannot tell whether a service owns " + path + ": " + std::strerror(errno));
    ::unlink(path.c_str());  // stale socket of a service that is gone
  }

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd)
    return fail(std::string("socket: ") + std::strerror(errno));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail("bind " + path + ": " + std::strerror(errno));
  if (::listen(fd.get(), 16) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    return fail(std::string("listen: ") + std::strerror(e));
  }
  struct stat mine {};
  ::stat(path.c_str(), &mine);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    states_.clear();
    live_.clear();
    log_.clear();
    nextIndex_ = 0;
  }
  malformed_.store(0);
  framesStreamed_.store(0);
  path_ = path;
  socketDev_ = mine.st_dev;
  socketIno_ = mine.st_ino;
  listenFd_ = std::move(fd);
  running_ = true;
  listening_.store(true);
  scheduler_.Start();
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void ServiceEmulator::Impl::StopListening() {
  listening_.store(false);
  if (acceptThread_.joinable())
    acceptThread_.join();
  if (listenFd_) {
    listenFd_.reset();
    // Only our own socket file is removed, never one a later service made at the same path.
    struct stat now {};
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == socketDev_ && now.st_ino == socketIno_)
      ::unlink(path_.c_str());
  }
  cond_.notify_all();
}

void ServiceEmulator::Impl::Stop() {
  std::lock_guard<std::mutex> control(control_);
  StopStreaming();  // a stream may run without a socket
  if (!running_)
    return;
  StopListening();
  scheduler_.Stop();
  Reap(true);
  running_ = false;
  cond_.notify_all();
}

void ServiceEmulator::Impl::Reap(bool all) {
  std::vector<std::shared_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = live_.begin(); it != live_.end();) {
      if (all)
        (*it)->Shut();
      if (all || (*it)->done_.load()) {
        finished.push_back(*it);
        it = live_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& c : finished) {
    if (c->reader_.joinable())
      c->reader_.join();
    if (c->sender_.joinable())
      c->sender_.join();
  }
}

void ServiceEmulator::Impl::AcceptLoop() {
  while (listening_.load()) {
    Reap(false);
    pollfd pfd{listenFd_.get(), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(kPollSlice.count()));
    if (ready <= 0 || !listening_.load())
      continue;
    const int fd = ::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    std::lock_guard<std::mutex> lock(mutex_);
    auto connection = std::make_shared<Connection>(static_cast<int>(states_.size()), fd);
    connection->self_ = connection;
    states_.emplace_back().freshSessions = options_.fresh_session_per_handshake;
    live_.push_back(connection);
    connection->reader_ = std::thread([this, c = connection.get()] { Serve(c); });
    connection->sender_ = std::thread([c = connection.get()] { c->SendLoop(); });
    cond_.notify_all();
  }
}

}  // namespace tarq_emulator
