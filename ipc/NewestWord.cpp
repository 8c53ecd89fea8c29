#include "ipc/NewestWord.h"

#include <algorithm>

namespace {

std::size_t Index(NewestWord::Kind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

uint64_t NewestWord::Connected() {
  current_ = ++connections_;
  awaited_.clear();
  ForgetConnection();
  return current_;
}

void NewestWord::ForgetConnection() {
  handshakeAt_ = handshakeBeforeAt_ = Clock::time_point{};
  handshakeAnswered_ = handshakeBeforeAnswered_ = false;
  measured_.fill(false);
}

void NewestWord::Disconnected(uint64_t serial) {
  if (serial != current_)
    return;  // an earlier connection's end, told after the next one began
  current_ = 0;
  awaited_.clear();
  ForgetConnection();
}

NewestWord::Ticket NewestWord::Sent(Kind kind, uint32_t id, Clock::time_point at) {
  Ticket ticket{id, kind, current_, ++clock_, at};
  if (kind == Kind::kGrant) {
    grantBefore_ = newest_[Index(kind)];
    newest_[Index(kind)] = ticket.sent;
    handshakeBeforeAt_ = handshakeAt_;
    handshakeAt_ = at;
    handshakeBeforeAnswered_ = handshakeAnswered_;
    handshakeAnswered_ = false;
  }
  return ticket;
}

void NewestWord::Withdraw(const Ticket& ticket) {
  if (ticket.kind == Kind::kGrant && ticket.sent != 0 && newest_[Index(ticket.kind)] == ticket.sent) {
    newest_[Index(ticket.kind)] = grantBefore_;
    handshakeAt_ = handshakeBeforeAt_;
    handshakeAnswered_ = handshakeBeforeAnswered_;
  }
}

void NewestWord::Awaiting(const Ticket& ticket) {
  if (ticket.sent == 0 || ticket.connection != current_ || current_ == 0)
    return;  // its answer can no longer come
  if (awaited_.size() >= kAwaitedKept) {
    // The oldest one that is neither the oldest of its kind (whose answer comes first) nor the
    // newest, counting the one that joins (for a handshake, the one whose grant still counts).
    // With more requests than twice the kinds there is always one.
    std::array<std::size_t, kKinds> total{}, seen{};
    for (const Ticket& t : awaited_)
      ++total[Index(t.kind)];
    ++total[Index(ticket.kind)];
    auto victim = awaited_.begin();
    for (auto it = awaited_.begin(); it != awaited_.end(); ++it) {
      const std::size_t nth = ++seen[Index(it->kind)];
      if (nth > 1 && nth < total[Index(it->kind)]) {
        victim = it;
        break;
      }
    }
    awaited_.erase(victim);
  }
  awaited_.push_back(ticket);
}

void NewestWord::Answered(const Ticket& ticket, Clock::time_point at) {
  if (ticket.sent == 0 || ticket.connection == 0 || ticket.connection != current_)
    return;
  delay_[Index(ticket.kind)] = std::max(Clock::duration::zero(), at - ticket.at);
  measured_[Index(ticket.kind)] = true;
  // The newest handshake's answer, a grant or not (Judge takes the newest handshake alone): nothing
  // more can come for it.
  if (ticket.kind == Kind::kGrant && Judge(ticket) == Verdict::kTaken)
    handshakeAnswered_ = true;
  // The answer of the handshake before it: should the newest be withdrawn, that one is the newest
  // again, and answered.
  if (ticket.kind == Kind::kGrant && ticket.sent == grantBefore_)
    handshakeBeforeAnswered_ = true;
}

std::optional<NewestWord::Clock::duration> NewestWord::AnswerDelay(Kind kind) const {
  if (!measured_[Index(kind)])
    return std::nullopt;
  return delay_[Index(kind)];
}

std::optional<NewestWord::Clock::time_point> NewestWord::NextHandshakeNotBefore() const {
  const auto delay = AnswerDelay(Kind::kGrant);
  if (!delay || handshakeAt_ == Clock::time_point{} || handshakeAnswered_)
    return std::nullopt;
  return handshakeAt_ + *delay + *delay / 4 + kHandshakeMargin;
}

std::optional<NewestWord::Ticket> NewestWord::TakeAwaited(uint32_t id) {
  const auto it = std::find_if(awaited_.begin(), awaited_.end(), [&](const Ticket& t) { return t.id == id; });
  if (it == awaited_.end())
    return std::nullopt;
  const Ticket ticket = *it;
  awaited_.erase(it);
  return ticket;
}

bool NewestWord::AwaitsNewest(Kind kind) const {
  return std::any_of(awaited_.begin(), awaited_.end(),
                     [&](const Ticket& t) { return t.kind == kind && Judge(t) == Verdict::kTaken; });
}

uint64_t NewestWord::Told(Kind kind) { return newest_[Index(kind)] = ++clock_; }

NewestWord::Verdict NewestWord::Judge(const Ticket& ticket) const {
  if (ticket.sent == 0 || ticket.connection == 0 || ticket.connection != current_)
    return Verdict::kConnectionGone;
  // Equal only for the ticket's own stamp: the newest handshake, or an answer to this very
  // request taken before.
  return newest_[Index(ticket.kind)] <= ticket.sent ? Verdict::kTaken : Verdict::kOutdated;
}

NewestWord::Verdict NewestWord::Claim(const Ticket& ticket) {
  const Verdict verdict = Judge(ticket);
  if (verdict == Verdict::kTaken)
    newest_[Index(ticket.kind)] = std::max(newest_[Index(ticket.kind)], ticket.sent);
  return verdict;
}
