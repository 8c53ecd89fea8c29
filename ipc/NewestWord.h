#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

// Whether an answer of the service is still the newest word of its kind. A slow service answers
// after its requester stopped waiting, and meanwhile newer word of the same kind may have come: an
// answer to a later request, an event, the devices a frame carries; a handshake sent later may
// have started a session that replaces the one an earlier handshake's answer grants. An answer
// takes effect only while nothing newer of its kind has been told since its request went out, and
// only on the connection it was asked on.
//
// Every request of a kind that a late answer can still change goes out with a ticket, stamped on
// this unit's own clock; every word of the kind that comes otherwise is stamped on the same clock.
// The unit also remembers the requests whose requester gave up, so that their answers can be told
// from strays, and how late the current connection's service answers, so that a handshake is not
// outdated by the next try before its grant can arrive. A plain value with no lock and no threads:
// its owner guards it.
class NewestWord {
public:
  // The kinds of word an answer can still change when it comes late, and kOther: a request whose
  // late answer changes nothing, remembered only so that its answer is known for what it is.
  enum class Kind : uint8_t { kGrant, kPolicy, kDevices, kSettings, kOther };
  static constexpr std::size_t kKinds = 5;
  // How many requests whose requester gave up are remembered for their answers.
  static constexpr std::size_t kAwaitedKept = 16;
  using Clock = std::chrono::steady_clock;
  // The next handshake waits for the newest one's grant this much longer than the service was
  // last measured to take, plus a quarter of that: answers of a slow service vary.
  static constexpr Clock::duration kHandshakeMargin = std::chrono::seconds(1);

  // A request as it went out. A default ticket stands for no request and is never the newest.
  struct Ticket {
    uint32_t id = 0;  // the request id
    Kind kind = Kind::kGrant;
    uint64_t connection = 0;  // the connection it went out on; 0: none
    uint64_t sent = 0;        // when, on the unit's clock; 0: never
    Clock::time_point at{};   // when, on the steady clock
  };

  // What an answer to a ticket is worth.
  enum class Verdict {
    kTaken,           // the newest word of its kind: it takes effect, and outdates older answers
    kOutdated,        // newer word of its kind was told since its request went out
    kConnectionGone,  // its connection is not the current one
  };

  // --- connections ---

  // A new connection is the current one; returns its serial (never 0). The requests awaited on
  // earlier connections are forgotten: their answers can no longer come.
  uint64_t Connected();
  // Connection `serial` ended: when it is the current one, no connection is current any more and
  // its awaited requests are forgotten.
  void Disconnected(uint64_t serial);
  // The current connection's serial; 0 when there is none.
  uint64_t current() const { return current_; }

  // --- requests ---

  // A request of `kind` with id `id` goes out on the current connection at `at`. A handshake
  // outdates every earlier one: a service may start a new session at each handshake it reads and
  // refuse the earlier session from then on.
  Ticket Sent(Kind kind, uint32_t id, Clock::time_point at = Clock::now());
  // The request of `ticket`, the last one Sent, could not be sent after all: a handshake no
  // longer outdates the one before it.
  void Withdraw(const Ticket& ticket);
  // The requester of `ticket` stopped waiting; its answer may still come. At most kAwaitedKept are
  // remembered. When full, the oldest request that is neither the oldest nor the newest of its
  // kind is forgotten first: retries of a kind whose answers are slow make room among themselves,
  // and push out neither the request whose answer comes first (the oldest of each kind), nor the
  // one whose answer counts last (the newest), nor those of other kinds.
  void Awaiting(const Ticket& ticket);
  // The awaited request that the answer with `id` answers, taken out; none for a stray answer.
  std::optional<Ticket> TakeAwaited(uint32_t id);
  // Whether the answer to the newest request of `kind` on the current connection is awaited, and
  // would still be taken (for a handshake: its grant may still come and make the session).
  bool AwaitsNewest(Kind kind) const;
  // Forgets every awaited request (the session stops).
  void ForgetAwaited() { awaited_.clear(); }
  // The awaited requests, oldest first.
  const std::deque<Ticket>& awaited() const { return awaited_; }

  // --- how late the service answers ---

  // An answer to `ticket` came at `at`, in time or late, taken or not: a measure of how late the
  // service answers, since every request has an id of its own. Only the current connection's count.
  void Answered(const Ticket& ticket, Clock::time_point at);
  // How late the newest answer of `kind` on the current connection came; none before the first.
  std::optional<Clock::duration> AnswerDelay(Kind kind) const;
  // The earliest time the next handshake may go out on the current connection without outdating
  // the newest one before its grant can arrive: that handshake's send, plus how late the last
  // answer to a handshake came, plus a margin. None while no answer came on the connection (a
  // service that never answers is tried at its caller's own pace), and none once the newest
  // handshake's own answer came, whatever it said: nothing more can come for it.
  std::optional<Clock::time_point> NextHandshakeNotBefore() const;

  // --- word ---

  // Word of `kind` came otherwise than as an answer: an event, the devices a frame carries. Returns
  // its stamp: later than the `sent` of every request that went out before it, earlier than that
  // of every one sent after it.
  uint64_t Told(Kind kind);
  // The clock's reading: word told and requests sent from now on get later stamps.
  uint64_t stamp() const { return clock_; }
  // Whether an answer to `ticket` would be the newest word of its kind now.
  Verdict Judge(const Ticket& ticket) const;
  // Judges an answer to `ticket`; one taken counts as told from then on, so that answers to
  // requests sent before it are outdated.
  Verdict Claim(const Ticket& ticket);

private:
  // Forgets what was measured of the connection that ended.
  void ForgetConnection();

  uint64_t clock_ = 0;
  uint64_t connections_ = 0;
  uint64_t current_ = 0;
  // Per kind, the stamp of the newest word told: the receipt of an event, or the sending of the
  // request whose answer was taken (the service's word as of that request). A handshake counts
  // from when it goes out.
  std::array<uint64_t, kKinds> newest_{};
  uint64_t grantBefore_ = 0;  // newest_ of the grant before the last handshake Sent
  std::deque<Ticket> awaited_;
  // The current connection's newest handshake sent (and the one before it, for Withdraw), whether
  // its answer came, and per kind how late the newest answer came, once one came.
  Clock::time_point handshakeAt_{}, handshakeBeforeAt_{};
  bool handshakeAnswered_ = false, handshakeBeforeAnswered_ = false;
  std::array<Clock::duration, kKinds> delay_{};
  std::array<bool, kKinds> measured_{};
};
