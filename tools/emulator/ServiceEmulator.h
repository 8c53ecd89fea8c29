#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/FlatBuffersMessage.h"
#include "protocol/Tarq.pb.h"
#include "tools/emulator/FlatBuffersEvents.h"
#include "tools/emulator/SyntheticScene.h"

// The service end of the client's socket: listens on "<socket directory>/Tarq Service",
// serves every accepted connection on its own threads, answers each request with the echoed
// request id, logs what it received and lets a test (or the emulator program) send events,
// broken replies and broken bytes at will.
//
// Every request but AUTHENTICATE must carry the session id granted on its connection, else it
// is answered with status 1. Service state (session, granted flags, subscriptions, settings)
// changes only when a success reply that echoes the request id goes out; a withheld, failed,
// stray or raw reply changes nothing. A client that sends bytes that do not frame or parse
// loses its connection (counted by MalformedCount()).
namespace tarq_emulator {

using Milliseconds = std::chrono::milliseconds;

// Generous bound of the wait-for helpers: slow sanitizer builds pass, a hang still fails.
inline constexpr Milliseconds kDefaultWait{10000};

// Connection selectors: connections are numbered 0, 1, ... in the order they were accepted.
inline constexpr int kNewestConnection = -1;  // the connection accepted last
inline constexpr int kAnyConnection = -2;     // in log queries: whichever connection
inline constexpr int kEveryConnection = -2;   // in sends: every open connection

inline constexpr const char* kSocketName = "Tarq Service";

// TARQ_SOCKET_DIR when set and non-empty, else "/run/tarqd/"; the directory the client uses.
std::string DefaultSocketDirectory();

// Whether the service announces each save it takes (SET_CONFIG answered with success) as a
// settings change with the saved values, on the connection that saved, and whether that event goes
// out before or after the answer.
enum class SaveAnnouncement { kNone, kBeforeReply, kAfterReply };

// What the emulator answers and how it streams; fixed at Start() unless a setter says otherwise.
struct EmulatorOptions {
  std::string socket_dir;  // empty: DefaultSocketDirectory(); the directory must exist
  // AUTHENTICATE grants first_session_id + connection index (0 is skipped: never granted by default),
  // the same id again at every handshake on one connection.
  uint32_t first_session_id = 1;
  // Instead, a service that starts a new session at every AUTHENTICATE it reads: it grants an id
  // not granted before (counting up from first_session_id) and from the moment it reads the
  // handshake refuses the connection's earlier session id, even while the grant is still on its
  // way (delayed, say).
  bool fresh_session_per_handshake = false;
  std::string protocol_version = "1.4.1+29154";
  std::string version = "2.2.6+29154";
  // SET_POLICY grants the requested flags masked with this.
  uint32_t granted_policy_mask = 0xFFFFFFFFu;
  // GET_DEVICES lists these in `devices`; default: DefaultDevice() alone.
  std::optional<std::vector<::Tarq::Message::Device>> devices;
  std::vector<::Tarq::Message::Device> devices_aux;  // listed in `devices_aux` when not empty
  // The service's settings: GET_CONFIG with no keys returns them all, with keys those that
  // exist; SET_CONFIG stores into them.
  ::Tarq::Message::ConfigSettings settings;
  SaveAnnouncement announce_saves = SaveAnnouncement::kNone;
  // Once a frame has begun, the rest of it must arrive within this or the connection is closed.
  Milliseconds frame_timeout{5000};
  // Largest message accepted from a client; a longer one closes the connection.
  std::size_t max_message = 64u << 20;
};

// One received request.
struct LoggedRequest {
  uint64_t index = 0;  // position in the log since Start(), from 0; never reused
  int connection = 0;
  ::Tarq::Message::Request::Type type = ::Tarq::Message::Request::AUTHENTICATE;
  bool has_request_id = false;
  uint32_t request_id = 0;
  bool has_session_id = false;
  uint32_t session_id = 0;
  ::Tarq::Message::Request request;  // the whole request, payload included
  std::string envelope_bytes;        // the message bytes exactly as received
};

// A success answer to a logged request, as the service sends one, without payload: a test fills
// in what it answers and sends it with SendEnvelope when it wants to (a withheld answer, given
// late).
::Tarq::Message::Message AnswerTo(const LoggedRequest& request);

// Which logged requests a wait or query is after.
struct RequestMatch {
  std::optional<::Tarq::Message::Request::Type> type;
  int connection = kAnyConnection;
  uint64_t from_index = 0;                              // only entries with index >= from_index (see RequestLogMark())
  std::function<bool(const LoggedRequest&)> predicate;  // optional extra test
};

// How to answer requests of one type instead of (or on top of) the default reply.
struct ReplyOverride {
  // kNewestConnection: the connection accepted last when the request arrives.
  int connection = kAnyConnection;       // only requests of this connection
  int count = -1;                        // applies to this many requests, then lapses; -1: until cleared
  bool withhold = false;                 // send no reply
  Milliseconds delay{0};                 // send the reply this much later (other replies are not held up)
  std::optional<int32_t> status;         // e.g. 1 for a failure
  std::optional<uint32_t> request_id;    // a stray id instead of the echo
  bool omit_request_id = false;          // no request id at all
  bool omit_payload = false;             // leave out the type's reply field (300, 303, 306, 309/1309, 318)
  std::optional<uint32_t> session_id;    // AUTHENTICATE: grant this id (0 allowed)
  bool omit_session_id = false;          // AUTHENTICATE
  bool omit_protocol_version = false;    // AUTHENTICATE
  std::optional<std::string> raw_reply;  // these bytes go out as the protocol-buffer message instead
  // Last word on the envelope before it is sent; may leave required fields out.
  std::function<void(const ::Tarq::Message::Request&, ::Tarq::Message::Message&)> edit;
};

// Replies of a type sent `delay` late, for `count` requests (-1: until cleared).
inline ReplyOverride Delayed(Milliseconds delay, int count = -1) {
  ReplyOverride reply;
  reply.delay = delay;
  reply.count = count;
  return reply;
}

// No reply to requests of a type, for `count` requests (-1: until cleared).
inline ReplyOverride Withheld(int count = -1) {
  ReplyOverride reply;
  reply.withhold = true;
  reply.count = count;
  return reply;
}

// The frame stream.
struct StreamOptions {
  double fps = 120.0;
  SceneOptions scene;
  // Camera images before each frame, to connections granted the image policy (0x2).
  bool images = false;
  // FRAME field 2: nullopt sends the pid the connection gave in AUTHENTICATE (the client is
  // frontmost), a value sends that pid (0: no frontmost test).
  std::optional<uint32_t> frontmost_pid;
  bool pause_background = false;  // FRAME field 3, sent only when true
  bool include_devices = false;   // the device list inside every frame
};

// Thread-safe: every member may be called from any thread, except that the destructor must not
// race other calls.
//
// Lock order: the control mutex (start, stop, listening, streaming), then the state mutex
// (connections, log, replies), then a connection's send-queue mutex; a connection's frame writer
// is used by its sender thread alone. No lock is held while calling out to user code (reply
// edits and request predicates). The scheduler's and the stream's wait mutexes are leaves.
class ServiceEmulator {
public:
  explicit ServiceEmulator(EmulatorOptions options = {});
  ~ServiceEmulator();  // Stop()
  ServiceEmulator(const ServiceEmulator&) = delete;
  ServiceEmulator& operator=(const ServiceEmulator&) = delete;

  // Creates the socket and starts accepting. False (with `error` filled when given) when the
  // path is too long, another live service owns it, or the socket cannot be made. A stale
  // socket file left by a dead service is replaced. May be called again after Stop().
  bool Start(std::string* error = nullptr);
  // Stops streaming, closes every connection, joins every thread and removes the socket file.
  void Stop();
  // Closes the listening socket and removes its file; open connections keep being served.
  void StopListening();
  bool IsListening() const;
  std::string SocketPath() const;

  // --- connections ---
  int ConnectionCount() const;  // accepted since Start()
  bool WaitForConnections(int count, Milliseconds timeout = kDefaultWait) const;
  bool IsOpen(int connection = kNewestConnection) const;
  // Waits until the connection has ended (either side closed it).
  bool WaitForClosed(int connection = kNewestConnection, Milliseconds timeout = kDefaultWait) const;
  // Waits until the connection has been answered an AUTHENTICATE with a non-zero session id.
  bool WaitForSession(int connection = kNewestConnection, Milliseconds timeout = kDefaultWait) const;
  uint32_t SessionId(int connection = kNewestConnection) const;                      // 0: none granted
  uint32_t GrantedPolicy(int connection = kNewestConnection) const;                  // last granted flags
  std::vector<std::string> Subscriptions(int connection = kNewestConnection) const;  // enabled names
  // Messages that could not be parsed, and other framing faults, per emulator.
  uint64_t MalformedCount() const;

  // --- request log ---
  std::vector<LoggedRequest> Requests(const RequestMatch& match = {}) const;
  uint64_t RequestLogMark() const;  // index the next logged request will get
  std::optional<LoggedRequest> WaitForRequest(const RequestMatch& match, Milliseconds timeout = kDefaultWait) const;
  std::optional<LoggedRequest> WaitForRequest(::Tarq::Message::Request::Type type,
                                              Milliseconds timeout = kDefaultWait) const;
  // True once at least `count` logged requests match.
  bool WaitForRequestCount(const RequestMatch& match, std::size_t count, Milliseconds timeout = kDefaultWait) const;
  void ClearRequestLog();  // indexes keep counting

  // --- replies ---
  void OverrideReply(::Tarq::Message::Request::Type type, ReplyOverride reply);
  void ClearReplyOverrides();
  void SetGrantedPolicyMask(uint32_t mask);
  void SetDevices(std::vector<::Tarq::Message::Device> devices, std::vector<::Tarq::Message::Device> aux = {});
  void SetSettings(const ::Tarq::Message::ConfigSettings& settings);
  void SetSaveAnnouncement(SaveAnnouncement announce);
  ::Tarq::Message::ConfigSettings Settings() const;

  // --- events ---
  // Each goes out in order with the connection's replies and streamed frames, and returns once
  // written: false when no selected connection is open, a write failed (the connection is then
  // closed) or the client has not taken it within kDefaultWait.
  bool SendEvent(const ::Tarq::Message::Event& event, int connection = kNewestConnection);
  bool SendEnvelope(const ::Tarq::Message::Message& envelope, int connection = kNewestConnection);
  // A FRAME event with no frontmost pid and no pause flag (so the client's focus test is skipped).
  bool SendFrame(const ::Tarq::Message::Frame& frame, int connection = kNewestConnection);
  bool SendConfigChanged(const ::Tarq::Message::ConfigSettings& settings, int connection = kNewestConnection);
  bool SendPolicyChanged(int connection = kNewestConnection);
  bool SendDevicesChanged(const std::vector<::Tarq::Message::Device>& devices,
                          const std::vector<::Tarq::Message::Device>& aux = {}, int connection = kNewestConnection);
  // A FlatBuffers message: each buffer a data frame in order (pixels first, tables last), then the end frame.
  bool SendFlatBuffers(const FlatBuffersMessage::BufferList& buffers, int connection = kNewestConnection);
  bool SendImages(int64_t sequenceId, const std::vector<CameraImage>& images, int connection = kNewestConnection);
  bool SendTrackedQuad(const TrackedQuadUpdate& update, int connection = kNewestConnection);
  bool SendBugReportState(bool active, float progress, float duration, int connection = kNewestConnection);
  // One message on `channel` (0-3) with its payload split into data frames of `chunk` bytes.
  bool SendMessageBytes(int channel, const std::string& payload, std::size_t chunk = 0,
                        int connection = kNewestConnection);
  // Bytes exactly as given: bad magic, odd header lengths, huge announced lengths, ...
  bool SendRaw(const std::string& bytes, int connection = kNewestConnection);
  // Ends the connection from the service's side.
  bool CloseConnection(int connection = kNewestConnection);

  // --- frame stream: frames to every connection that holds a session ---
  // Frames for a client that has 64 messages waiting to be written are dropped for that client.
  void StartStreaming(const StreamOptions& options);
  void StopStreaming();
  bool IsStreaming() const;
  uint64_t FramesStreamed() const;  // frame events written since Start()

private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarq_emulator
