#include "ipc/NewestWord.h"

#include <algorithm>

namespace {

std::size_t Index(NewestWord::Kind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

uint64_t NewestWord::Connected() {
  current_ = ++connections_;
  awaited_.clear();
  return current_;
}

void NewestWord::Disconnected(uint64_t serial) {
  if (serial != current_)
    return;  // an earlier connection's end, told after the next one began
  current_ = 0;
  awaited_.clear();
}

NewestWord::Ticket NewestWord::Sent(Kind kind, uint32_t id) {
  Ticket ticket{id, kind, current_, ++clock_};
  if (kind == Kind::kGrant) {
    grantBefore_ = newest_[Index(kind)];
    newest_[Index(kind)] = ticket.sent;
  }
  return ticket;
}

void NewestWord::Withdraw(const Ticket& ticket) {
  if (ticket.kind == Kind::kGrant && ticket.sent != 0 && newest_[Index(ticket.kind)] == ticket.sent)
    newest_[Index(ticket.kind)] = grantBefore_;
}

void NewestWord::Awaiting(const Ticket& ticket) {
  if (ticket.sent == 0 || ticket.connection != current_ || current_ == 0)
    return;  // its answer can no longer come
  while (awaited_.size() >= kAwaitedKept)
    awaited_.pop_front();
  awaited_.push_back(ticket);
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

void NewestWord::Told(Kind kind) { newest_[Index(kind)] = ++clock_; }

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
