#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "injectory/Bolt.h"
#include "injectory/CoreThread.h"
#include "injectory/JunctionBox.h"
#include "injectory/Mutex.h"
#include "ipc/EventRing.h"
#include "ipc/IPCContext.h"
#include "ipc/IPCMessageHandler.h"
#include "ipc/NewestWord.h"
#include "ipc/ServiceConnectionListener.h"
#include "protocol/WireRecords.h"
#include "support/Value.h"

class CoreContext;
class FlatBuffersMessage;
namespace Tarq::Message {
class ConfigSettings;
class Message;
}  // namespace Tarq::Message

// The client's session with the tracking service. It starts and stops the client context that
// holds the connection thread, is told of every new connection context, authenticates on each
// connection with a key/value handshake, stamps the granted session id on every later request,
// and tells the members of its own context through ServiceConnectionListener when the session
// comes up and when it goes down.
//
// Requests are synchronous: one at a time, each waiting at most kRequestTimeout in all (steady
// clock, counted from the send) for the response with its request id; a failure returns false,
// never throws. Everything else the service sends is an event, kept in two 60-entry rings (the
// oldest entry is overwritten) from which the link's loops pop.
//
// A slow service still answers: a request whose answer did not come in time is remembered
// (NewestWord: at most NewestWord::kAwaitedKept of them, the oldest and the newest of each kind
// kept), and its answer, when it comes, takes effect as a timely one would have, provided it is
// still the newest word of its kind on the connection it was asked on: a late grant makes the
// session (and is announced) when it answers the newest handshake sent on the connection, a late
// policy answer sets the granted flags, and late device and settings answers are told to the
// LateAnswerListener members, which judge them against what they were told since (NewestWord
// again, through ClaimAnswer). Device and settings events are counted as told as they arrive, in
// the order the service sent them, and popped with that stamp. The late answer of any other
// request changes nothing; an answer that matches no request goes to the response queue like any
// other and is trimmed from it. A connection left without a session after its handshake step is
// tried again, kHandshakeRetryFirst later and then at doubling intervals up to kHandshakeRetryMax,
// for as long as it lasts: a service that answers slowly keeps the connection, on which a grant
// can still arrive, and one that is gone closes it. Every answer to a handshake, taken or
// outdated, measures how late the service answers; while the newest handshake's grant may still
// come, no try goes out before it can have come by that measure, however late the service is.
// Once the newest handshake has its answer, whatever it says, nothing more can come for it: after
// a refusal, or a success without a session, the round that waited for it tries at once. Only those
// tries replace a handshake whose grant may still come; a request made meanwhile fails without a
// handshake of its own.
//
// A stop (Interrupt) waits for the request in progress only: requests still waiting for the
// request mutex, and a handshake's next try, see it coming and return false without sending.
//
// Threads: requests come from the link's threads; HandleMessage and HandleFlatBuffersMessage from
// the connection's receive threads; ContextCreated from the connection thread; the handshake step
// and the connect and disconnect notices run on the session's own dispatch thread. Closures,
// teardown listeners and delayed dispatches hold the session weakly.
//
// Lock order: the request mutex first; then at most one of the response, event and FlatBuffers
// mutexes; the connection mutex innermost (also under the response mutex, where an answer is told
// from a late one). The connection mutex and the session's own dispatch-queue lock are leaves.
// Context locks may be taken under the request mutex (starting the client context, finding a
// pump), never the other way round: the framework tells bolts with no context lock held, and the
// teardown listener only posts. Receive threads never take the request mutex, so intake never
// waits for a request: a late answer is applied on the receive thread under the connection mutex
// alone (a grant, a policy answer) or handed to the session's thread (devices, settings, and the
// handshake round that waited for a grant which did not come).
// Listener callbacks run outside every lock; the link asks ClaimAnswer and Told holding its own
// locks, which come before all of the session's.
class ResourceClient : public CoreThread, public Bolt<IPCContextClient>, public IPCMessageHandler {
public:
  static constexpr std::size_t kEventRingSize = 60;
  // The response queue never holds more than this many entries after a push.
  static constexpr std::size_t kResponseQueueSize = 2;
  static constexpr std::chrono::nanoseconds kRequestTimeout = std::chrono::seconds(1);
  // Delay between a new connection and its handshake on the session's thread.
  static constexpr std::chrono::nanoseconds kAuthenticateDelay = std::chrono::milliseconds(1);
  // A connection still without a session after its handshake step tries again this much later,
  // then at doubling intervals up to kHandshakeRetryMax.
  static constexpr std::chrono::nanoseconds kHandshakeRetryFirst = std::chrono::seconds(3);
  static constexpr std::chrono::nanoseconds kHandshakeRetryMax = std::chrono::seconds(16);
  // The service socket's name inside the socket directory.
  static constexpr const char* kServiceName = "Tarq Service";

  // Handshake keys and fixed values.
  static constexpr const char* kOldVersionKey = "old_version";
  static constexpr const char* kProtocolVersionKey = "protocol_version";
  static constexpr const char* kVersionKey = "version";
  static constexpr const char* kUuidKey = "uuid";
  static constexpr int kOldVersion = 99999;
  static constexpr const char* kProtocolVersion = "1.4.1+29154";
  static constexpr const char* kVersion = "2.2.6+29154";

  ResourceClient();
  ~ResourceClient() override;

  // --- lifecycle ---

  // Sets the session running, with no policy flags requested or granted, and starts, below the
  // calling thread's current context, a client context holding the connection thread; each
  // connection it makes gets a buffer pool and both message pumps. Starts the session's own
  // thread again when an earlier shutdown stopped it.
  void StartClientContext();
  // Shuts down (and waits for) every client context below the calling thread's current context,
  // then forgets the session id and stops the session's own thread (waiting for it unless called
  // on it). Call Interrupt first.
  void ShutdownClientContexts();
  // Ends the session's waits: waits for a request in progress, clears the running flag, empties
  // the response queue and both rings, and wakes every waiter. Later requests and pops on an
  // empty ring return false.
  void Interrupt();

  // --- requests (each false on failure, after at most about kRequestTimeout) ---

  // PING; attaches a payload only for a non-zero value. The outcome is not reported.
  void Ping(uint32_t value, const std::string& first, const std::string& second);
  // `asked`, when given, receives the request's ticket once it went out: its stamp tells the save
  // from the reads and changes around it. `answered`, when given, tells whether an answer came in
  // time, whatever it said: a save refused in time was not taken, one left unanswered may have been.
  bool SetConfig(const std::map<std::string, Value>& settings, NewestWord::Ticket* asked = nullptr,
                 bool* answered = nullptr);
  // An empty key list asks for every setting. `out` is replaced only on success. `asked`, when
  // given, receives the request's ticket once it went out, for ClaimAnswer.
  bool GetConfig(Tarq::Message::ConfigSettings& out, const std::vector<std::string>& keys,
                 NewestWord::Ticket* asked = nullptr);
  bool UpdateResourceNames(const std::vector<std::string>& names, bool enable);
  bool UpdateResourceNames(const std::string& name, bool enable);
  // Records `flags` as requested even when the request fails; on success the granted flags are
  // the service's answer.
  bool SetPolicyFlags(uint32_t flags);
  // Appends the devices of both lists of the answer; `out` is not cleared first. `asked` as for
  // GetConfig, `answered` as for SetConfig.
  bool GetDevices(std::vector<DeviceInfo>& out, NewestWord::Ticket* asked = nullptr, bool* answered = nullptr);
  bool SetBugReport(bool start);

  // A request of the caller's making: authenticates when needed, stamps the session id and a
  // fresh request id on `request` (an envelope of type REQUEST), sends it and waits for the
  // response with that id. True only when a RESPONSE envelope carrying `response` with status 0
  // arrived in time; `response` then holds it (otherwise whatever was received, or nothing).
  bool SendRequest(const std::shared_ptr<Tarq::Message::Message>& request,
                   std::shared_ptr<Tarq::Message::Message>& response);

  // Queues an envelope, or a FlatBuffers message, on the current connection without waiting
  // for anything; false when there is no connection or no pump for it.
  bool SendMessage(const std::shared_ptr<Tarq::Message::Message>& message);
  bool SendMessage(const std::shared_ptr<FlatBuffersMessage>& message);

  // --- the newest word (for the link, which applies device lists and settings) ---

  // Judges an answer to the request of `ticket` (timely or late) before it is applied; one taken
  // counts as told from then on. The caller applies it only when kTaken, under the lock under
  // which it applies every word of the kind.
  NewestWord::Verdict ClaimAnswer(const NewestWord::Ticket& ticket) TARQ_EXCLUDES(connectionMutex_);
  // Word of `kind` came otherwise than as an answer or an event the session saw (the devices a
  // frame carries, once the frame is delivered). Returns its stamp (NewestWord::Told).
  uint64_t Told(NewestWord::Kind kind) TARQ_EXCLUDES(connectionMutex_);
  // The clock's reading (NewestWord::stamp): word told and requests sent from now on get later
  // stamps.
  uint64_t Stamp() const TARQ_EXCLUDES(connectionMutex_);

  // --- state ---

  uint32_t GetPolicyFlags() const { return grantedPolicyFlags_.load(std::memory_order_acquire); }
  uint32_t GetRequestedPolicyFlags() const { return requestedPolicyFlags_.load(std::memory_order_acquire); }
  uint32_t GetSessionId() const { return sessionId_.load(std::memory_order_acquire); }
  uint64_t GetUuid() const { return uuid_; }
  bool IsRunning() const { return running_.load(std::memory_order_acquire); }

  // The handshake map sent with AUTHENTICATE.
  std::map<std::string, Value> AuthenticationParameters() const;

  // --- intake (the pumps' receive threads) ---

  // RESPONSE envelopes go to the response queue, EVENT envelopes to the event ring; other types
  // are ignored.
  void HandleMessage(const std::shared_ptr<Tarq::Message::Message>& message) override;
  // Queued only when the message has a verified root of type EVENT with an event table.
  void HandleFlatBuffersMessage(const std::shared_ptr<FlatBuffersMessage>& message) override;

  // Blocks until an entry is there (true, moved into `out`) or the ring is empty and the session
  // is not running (false).
  bool PopEvent(std::shared_ptr<Tarq::Message::Message>& out);
  // The same, with the stamp at which the event counted as told when it arrived, on the clock of
  // the requests' tickets (a device or settings change); 0 for an event of any other type.
  bool PopEvent(std::shared_ptr<Tarq::Message::Message>& out, uint64_t& told);
  // The stamp of the newest settings change that the full ring pushed out before it was popped;
  // 0 when none was.
  uint64_t LostSettingsChange() const { return settingsLost_.load(std::memory_order_acquire); }
  bool PopFlatBuffersEvent(std::shared_ptr<FlatBuffersMessage>& out);

  // --- bolt ---

  // A new connection context (current on the calling thread): remembered, its handshake
  // scheduled on the session's thread, and its end watched.
  void ContextCreated() override;

protected:
  // Sets the request counter; the next id is counter + 1 (0 skipped). For tests.
  void SetRequestCounter(uint32_t counter) { requestCounter_.store(counter, std::memory_order_release); }

private:
  friend class ResourceClientTestAccess;
  using Envelope = Tarq::Message::Message;
  using EnvelopePtr = std::shared_ptr<Envelope>;

  // A request on its way: the connection it goes out on and its ticket.
  struct Outgoing {
    std::shared_ptr<CoreContext> connection;
    NewestWord::Ticket ticket;
  };

  uint32_t NextRequestId();
  // Requests are taken: running, and no stop under way.
  bool Accepting() const;
  // The handshake. True when a session is held afterwards. Only the handshake step's tries
  // (`replacing`) send a handshake while the newest one's grant may still come: a request made
  // meanwhile returns false instead, so that a slow grant is not outdated by every request.
  bool AuthenticateLocked(bool replacing = false) TARQ_REQUIRES(requestMutex_);
  // A new envelope of type REQUEST of the given request type.
  EnvelopePtr NewRequest(int type);
  // The current connection and, when there is one, the request's ticket.
  Outgoing IssueLocked(NewestWord::Kind kind, uint32_t id) TARQ_REQUIRES(connectionMutex_);
  // Sends on `out.connection` and waits. True when the response arrived. A request whose answer
  // did not come is remembered for its late answer; one that could not be sent leaves `out` with
  // a default ticket.
  bool ExchangeLocked(const EnvelopePtr& request, EnvelopePtr& response, Outgoing& out) TARQ_REQUIRES(requestMutex_)
      TARQ_EXCLUDES(responseMutex_);
  // Takes the request mutex, authenticates, exchanges; true when the response is a RESPONSE
  // with `response` present and status 0 (the caller checks its own extra field). The answer is
  // word of `kind`; `asked` receives the request's ticket once it went out, `answered` whether a
  // response came in time, whatever its status.
  bool RunRequest(const EnvelopePtr& request, EnvelopePtr& response, NewestWord::Kind kind = NewestWord::Kind::kOther,
                  NewestWord::Ticket* asked = nullptr, bool* answered = nullptr) TARQ_EXCLUDES(requestMutex_);
  // Moves the response with `requestId` out of the queue.
  bool ResponseArrivedLocked(uint32_t requestId, EnvelopePtr& response) TARQ_REQUIRES(responseMutex_);
  // A late answer to `late` (the receive thread).
  void LateAnswer(const NewestWord::Ticket& late, const EnvelopePtr& answer)
      TARQ_EXCLUDES(responseMutex_, connectionMutex_);
  // Sets the granted flags from an answer to `asked`, when it is the newest policy word.
  void ApplyPolicy(const NewestWord::Ticket& asked, uint32_t granted) TARQ_EXCLUDES(connectionMutex_);
  // Makes the session `id` granted by the answer to handshake `asked`, when that is the newest
  // handshake of the current connection and no session is held; false otherwise.
  bool HoldSession(const NewestWord::Ticket& asked, uint32_t id) TARQ_EXCLUDES(connectionMutex_);
  // Whether connection `serial` is the current one and alive.
  bool IsCurrentLocked(uint64_t serial) const TARQ_REQUIRES(connectionMutex_);
  bool IsCurrent(uint64_t serial) const TARQ_EXCLUDES(connectionMutex_);
  // Whether the session is held, granted on connection `serial`, which is current and alive.
  bool SessionHeldOnLocked(uint64_t serial) const TARQ_REQUIRES(connectionMutex_);
  // Posts the connect notice for the session held on connection `serial`; it is fired only when
  // that session is still held then.
  void AnnounceSession(uint64_t serial);
  void ClearEventRings() TARQ_EXCLUDES(eventMutex_, flatBuffersMutex_);
  void FireConnected();
  void FireDisconnected();
  // A round of the handshake step that waits for the newest handshake's grant.
  struct DeferredStep {
    uint64_t serial = 0;
    unsigned round = 0;
    uint64_t chain = 0;
    uint64_t token = 0;
  };
  // The disconnect step for connection `ended` (on the session's thread).
  void ConnectionEnded(uint64_t ended) TARQ_EXCLUDES(requestMutex_);
  // The handshake step for connection `serial` (on the session's thread): round 0 is posted for a
  // new connection and tries twice; while the connection stays current without a session, the
  // next round is posted after a back-off and tries once.
  // A round waits, without taking the request mutex, until the grant of the newest handshake can
  // have come by the service's measured delay (NewestWord::NextHandshakeNotBefore), and is not
  // tried once the session is held. A round that waits is remembered as deferredStep_, and its
  // delayed post carries the same `deferral` token: the late answer to the newest handshake that
  // makes no session runs it at once instead (ResumableStepLocked, PostResumed), and the delayed
  // post, finding its token taken, then returns.
  void AuthenticationStep(uint64_t serial, unsigned round, uint64_t chain = 0, uint64_t deferral = 0)
      TARQ_EXCLUDES(requestMutex_, connectionMutex_);
  // Posts round `round` of chain `chain` of the handshake step for connection `serial` at `due`;
  // `deferral` as for AuthenticationStep.
  void PostStep(uint64_t serial, unsigned round, uint64_t chain, std::chrono::steady_clock::time_point due,
                uint64_t deferral = 0);
  // An answer to handshake `told` (in time or late), or its withdrawal, was just told under the
  // connection mutex: the round that waits, when nothing more can come for the newest handshake
  // now. Decided in the same hold of the lock, so that a handshake a request sends next cannot
  // make the round wait on. The slot stays: the round takes it when it runs.
  std::optional<DeferredStep> ResumableStepLocked(const NewestWord::Ticket& told) const TARQ_REQUIRES(connectionMutex_);
  // Runs that round now on the session's thread (with its token; its delayed post stays).
  void PostResumed(const DeferredStep& step);
  std::shared_ptr<CoreContext> CurrentConnection() const TARQ_EXCLUDES(connectionMutex_);
  // Queues `message` on `connection`'s protocol-buffer pump.
  static bool SendOn(const std::shared_ptr<CoreContext>& connection, const EnvelopePtr& message);
  std::weak_ptr<ResourceClient> WeakSelf();

  const std::weak_ptr<JunctionBox<ServiceConnectionListener>> listeners_;
  const std::weak_ptr<JunctionBox<LateAnswerListener>> lateListeners_;
  const uint64_t uuid_;

  Mutex requestMutex_;

  // Leaf lock guarding the connection, the session's connection and the newest word.
  mutable Mutex connectionMutex_ TARQ_ACQUIRED_AFTER(requestMutex_, responseMutex_);

  // The current connection context: written with requestMutex_ held too, so that a request sees
  // one connection throughout. Its serial is word_.current().
  std::weak_ptr<CoreContext> connection_ TARQ_GUARDED_BY(connectionMutex_);
  // The requests awaited for late answers, and what has been told since each went out.
  NewestWord word_ TARQ_GUARDED_BY(connectionMutex_);
  // The serial of the connection on which the session id was granted (0: none). Written under
  // connectionMutex_, where a late grant, which comes without the request mutex, is decided.
  uint64_t sessionSerial_ TARQ_GUARDED_BY(connectionMutex_) = 0;
  // The connection whose session the listeners were told of; only its end is told.
  uint64_t announcedSerial_ TARQ_GUARDED_BY(connectionMutex_) = 0;
  // The round of the handshake step that waits for the newest handshake's grant, if one does, and
  // the count of the tokens given to such rounds. Kept with the newest word, where the answer it
  // waits for is told, so that the answer and the decision to wait come in one order.
  std::optional<DeferredStep> deferredStep_ TARQ_GUARDED_BY(connectionMutex_);
  uint64_t deferrals_ TARQ_GUARDED_BY(connectionMutex_) = 0;

  std::atomic<uint32_t> sessionId_{0};
  std::atomic<uint32_t> requestedPolicyFlags_{0};
  std::atomic<uint32_t> grantedPolicyFlags_{0};
  std::atomic<uint32_t> requestCounter_{0};
  std::atomic<bool> running_{false};
  // Set when a stop begins, before it waits for the request mutex; cleared by the next start.
  std::atomic<bool> stopping_{false};
  // Counts the chains of handshake tries; only the newest one goes on retrying.
  uint64_t handshakeChain_ TARQ_GUARDED_BY(requestMutex_) = 0;

  Mutex responseMutex_ TARQ_ACQUIRED_AFTER(requestMutex_);
  std::condition_variable responseCond_;
  std::deque<EnvelopePtr> responses_ TARQ_GUARDED_BY(responseMutex_);

  // Each ring's sleepers count the poppers waiting on its condition; a push wakes one only when
  // one sleeps.
  Mutex eventMutex_ TARQ_ACQUIRED_AFTER(requestMutex_);
  std::condition_variable eventCond_;
  // An event as the ring keeps it: with the stamp at which it counted as told (0: none).
  struct TimedEvent {
    EnvelopePtr message;
    uint64_t told = 0;
  };
  EventRing<TimedEvent, kEventRingSize> events_ TARQ_GUARDED_BY(eventMutex_);
  // LostSettingsChange: written under eventMutex_ (as events are pushed), read without a lock.
  std::atomic<uint64_t> settingsLost_{0};
  int eventSleepers_ TARQ_GUARDED_BY(eventMutex_) = 0;

  Mutex flatBuffersMutex_ TARQ_ACQUIRED_AFTER(requestMutex_);
  std::condition_variable flatBuffersCond_;
  EventRing<std::shared_ptr<FlatBuffersMessage>, kEventRingSize> flatBuffersEvents_ TARQ_GUARDED_BY(flatBuffersMutex_);
  int flatBuffersSleepers_ TARQ_GUARDED_BY(flatBuffersMutex_) = 0;
};
