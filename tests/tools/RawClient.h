/*
 * Gives the emulator tests a Unix-socket client that builds and parses the service's frames by
 * hand. Header writes the frame header: two fixed bytes, a byte packing the end flag and a two-bit
 * channel, the header length, then the payload length, most significant byte first. RawClient
 * sends a message as data frames followed by an empty end frame, and reads in layers. ReadExact
 * fills a buffer before a deadline, ReadMessage reassembles frames per channel, ReadEnvelope
 * parses channel-0 messages as protocol-buffer envelopes, and ReadResponse picks the response with
 * a given request id. MakeRequest and Authenticate build requests and perform the handshake on top
 * of these.
 */
#pragma once
// A bare client of the service socket for the emulator's tests: its own framing, written from
// the header layout alone, so that it shares nothing with the emulator it checks.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Tarq.pb.h"

namespace tarq_test {

using Milliseconds = std::chrono::milliseconds;
// The time every read waits by default, ten seconds.
inline constexpr Milliseconds kWait{10000};

// A private socket directory under /tmp, removed with everything in it.
class TempDir {
public:
  TempDir() {
    // mkdtemp replaces the Xs in name in place and returns null on failure, which leaves path_
    // empty.
    char name[] = "/tmp/tqemXXXXXX";
    path_ = ::mkdtemp(name) ? name : "";
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string socket() const { return path_ + "/Tarq Service"; }

private:
  std::string path_;
};

// Byte 2 holds the end flag in bit 0 and the channel shifted left by one; for example, Header(2,
// true, 0) gives 1 | 4 = 5 there. A header length above 8 pads the header with zeros. A smaller
// one still yields 8 bytes, while byte 3 announces the length as asked.
inline std::string Header(int channel, bool end, uint32_t length, unsigned header_length = 8) {
  std::string h = {char(0x64),          char(0x37),         char((end ? 1 : 0) | (channel << 1)),
                   char(header_length), char(length >> 24), char(length >> 16),
                   char(length >> 8),   char(length)};
  h.resize(header_length < 8 ? 8 : header_length, '\0');
  return h;
}

struct Received {
  // Stays -1 until an end frame completes the message.
  int channel = -1;
  std::vector<std::string> chunks;  // payloads of the data frames, in order
  std::string Joined() const {
    std::string all;
    for (const auto& p : chunks)
      all += p;
    return all;
  }
};

class RawClient {
public:
  explicit RawClient(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and at most one byte less than sun_path is copied, so the path
    // stays null-terminated; longer paths are cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // On failure the descriptor is closed and fd_ is set to -1, which connected reports.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool SendBytes(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
      // Partial writes loop until every byte is sent, and a result of 0 or an error gives false.
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // One message: data frames of at most `chunk` bytes (0: one frame), then the end frame.
  bool SendMessage(int channel, const std::string& payload, std::size_t chunk = 0) {
    std::string out;
    for (std::size_t at = 0; at < payload.size();) {
      // With chunk 0 the first frame takes the whole payload. With a chunk size, a 10-byte payload
      // and a chunk of 4 become frames of 4, 4 and 2 bytes. An empty payload sends only the end
      // frame.
      const std::size_t n = chunk == 0 ? payload.size() : std::min(chunk, payload.size() - at);
      out += Header(channel, false, static_cast<uint32_t>(n)) + payload.substr(at, n);
      at += n;
    }
    return SendBytes(out + Header(channel, true, 0));
  }

  bool SendRequest(const ::Tarq::Message::Request& request, std::size_t chunk = 0) {
    ::Tarq::Message::Message envelope;
    envelope.set_type(::Tarq::Message::Message::REQUEST);
    *envelope.mutable_request() = request;
    return SendMessage(0, envelope.SerializeAsString(), chunk);
  }

  // The next whole message of any channel, or nothing when none is complete in time or the
  // stream ended.
  std::optional<Received> ReadMessage(Milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Holds one partial message for each channel value, 0 to 3. It is local, so frames of other
    // channels read before the returned message ends are dropped along with it.
    Received partial[4];
    for (;;) {
      char header[8];
      if (!ReadExact(header, 8, deadline))
        return std::nullopt;
      // Decodes the byte exactly as Header encodes it.
      const int channel = (static_cast<unsigned char>(header[2]) >> 1) & 3;
      const bool end = header[2] & 1;
      const uint32_t length = uint32_t(static_cast<unsigned char>(header[4])) << 24 |
                              uint32_t(static_cast<unsigned char>(header[5])) << 16 |
                              uint32_t(static_cast<unsigned char>(header[6])) << 8 |
                              uint32_t(static_cast<unsigned char>(header[7]));
      std::string payload(length, '\0');
      // The same deadline covers the header and the payload, so a slow payload cannot extend the
      // wait.
      if (length > 0 && !ReadExact(payload.data(), length, deadline))
        return std::nullopt;
      // Counts every frame read, end frames included.
      ++frames_read_;
      // Empty frames add no chunk, so a lone end frame yields a message with no chunks.
      if (length > 0)
        partial[channel].chunks.push_back(std::move(payload));
      if (end) {
        partial[channel].channel = channel;
        return std::move(partial[channel]);
      }
    }
  }

  // The next protocol-buffer envelope that parses; FlatBuffers messages met on the way are kept
  // in `skipped` when given, otherwise dropped.
  std::optional<::Tarq::Message::Message> ReadEnvelope(Milliseconds timeout = kWait,
                                                       std::vector<Received>* skipped = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The time left shrinks with each message read. Negative values are clamped to zero, so
      // ReadMessage then fails at once.
      const auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
      auto message = ReadMessage(std::max(left, Milliseconds(0)));
      if (!message)
        return std::nullopt;
      if (message->channel == 0) {
        ::Tarq::Message::Message envelope;
        // A channel-0 message that does not parse ends the read; it is not skipped.
        if (!envelope.ParseFromString(message->Joined()))
          return std::nullopt;
        return envelope;
      }
      if (skipped)
        skipped->push_back(std::move(*message));
    }
  }

  // The response with this request id, skipping events.
  std::optional<::Tarq::Message::Response> ReadResponse(uint32_t request_id, Milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
      auto envelope = ReadEnvelope(std::max(left, Milliseconds(0)));
      if (!envelope)
        return std::nullopt;
      // Events and responses to other requests are read and discarded.
      if (envelope->type() == ::Tarq::Message::Message::RESPONSE && envelope->response().request_id() == request_id)
        return envelope->response();
    }
  }

  // True when the peer ends the stream within the time (bytes still arriving are read and dropped).
  bool WaitForEnd(Milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char sink[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return false;
      pollfd pfd{fd_, POLLIN, 0};
      // A timeout or a poll error loops back to the deadline check; data that arrives is read and
      // thrown away.
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
        continue;
      const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
      // recv returns 0 on an orderly close, and an error also counts as the end.
      if (n <= 0)
        return true;
    }
  }

  uint64_t frames_read() const { return frames_read_; }

private:
  bool ReadExact(char* out, std::size_t length, std::chrono::steady_clock::time_point deadline) {
    std::size_t got = 0;
    while (got < length) {
      const auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0)
        return false;
      pollfd pfd{fd_, POLLIN, 0};
      // A result of zero or an error from poll retries until the deadline passes.
      if (::poll(&pfd, 1, static_cast<int>(left)) <= 0)
        continue;
      const ssize_t n = ::recv(fd_, out + got, length - got, 0);
      // The peer closing before all the bytes arrived fails the read.
      if (n <= 0)
        return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  uint64_t frames_read_ = 0;
};

inline ::Tarq::Message::Request MakeRequest(::Tarq::Message::Request::Type type, uint32_t request_id,
                                            uint32_t session_id = 0) {
  ::Tarq::Message::Request request;
  request.set_type(type);
  request.set_request_id(request_id);
  // A zero session id leaves the field unset, so such a request carries no session id at all.
  if (session_id != 0)
    request.set_session_id(session_id);
  return request;
}

// The handshake as the client makes it; returns the granted session id, 0 on failure.
inline uint32_t Authenticate(RawClient& client, uint32_t request_id = 1) {
  auto request = MakeRequest(::Tarq::Message::Request::AUTHENTICATE, request_id);
  // The pid of the test process itself.
  request.mutable_authenticate()->set_pid(static_cast<uint32_t>(::getpid()));
  request.mutable_authenticate()->set_protocol_version("1.4.1+29154");
  if (!client.SendRequest(request))
    return 0;
  const auto response = client.ReadResponse(request_id);
  // Status 0 marks success. A failed send, no response in time or any other status gives 0.
  return response && response->status() == 0 ? response->authenticate().session_id() : 0;
}

}  // namespace tarq_test
