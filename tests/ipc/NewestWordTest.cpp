// Which answers are still the newest word of their kind: a table of orderings of a request, what
// comes between it and its answer, and the connection the answer arrives on.
#include "ipc/NewestWord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Kind = NewestWord::Kind;
using Verdict = NewestWord::Verdict;

const char* Name(Kind kind) {
  static const char* const names[] = {"grant", "policy", "devices", "settings", "other"};
  return names[static_cast<int>(kind)];
}

const char* Name(Verdict verdict) {
  static const char* const names[] = {"taken", "outdated", "connection gone"};
  return names[static_cast<int>(verdict)];
}

// What happens between the request and its answer.
enum class Between {
  kNothing,
  kNewerRequest,         // a newer request of the kind goes out, its answer not yet come
  kNewerAnswer,          // a newer request goes out and its answer is taken
  kOlderAnswerTaken,     // the late answer to a request sent before it is taken
  kEvent,                // word of the kind told by an event
  kEventBeforeRequest,   // an event before the request went out, none after
  kOtherKindEverything,  // a newer request, answer and event, all of another kind
};

const char* Name(Between between) {
  static const char* const names[] = {"nothing",
                                      "a newer request",
                                      "a newer answer",
                                      "an older answer",
                                      "an event",
                                      "an event before the request",
                                      "word of another kind"};
  return names[static_cast<int>(between)];
}

struct Row {
  Kind kind;
  Between between;
  Verdict expected;  // for an answer on the same connection, timely or late alike
};

// Every kind but the grant counts what was told; the grant counts what was sent, since a service
// may start a new session at each handshake it reads. No event tells of a grant or a policy.
const Row kRows[] = {
    {Kind::kGrant, Between::kNothing, Verdict::kTaken},
    {Kind::kGrant, Between::kNewerRequest, Verdict::kOutdated},
    {Kind::kGrant, Between::kNewerAnswer, Verdict::kOutdated},
    {Kind::kGrant, Between::kOtherKindEverything, Verdict::kTaken},
    {Kind::kPolicy, Between::kNothing, Verdict::kTaken},
    {Kind::kPolicy, Between::kNewerRequest, Verdict::kTaken},
    {Kind::kPolicy, Between::kNewerAnswer, Verdict::kOutdated},
    {Kind::kPolicy, Between::kOlderAnswerTaken, Verdict::kTaken},
    {Kind::kPolicy, Between::kOtherKindEverything, Verdict::kTaken},
    {Kind::kDevices, Between::kNothing, Verdict::kTaken},
    {Kind::kDevices, Between::kNewerRequest, Verdict::kTaken},
    {Kind::kDevices, Between::kNewerAnswer, Verdict::kOutdated},
    {Kind::kDevices, Between::kOlderAnswerTaken, Verdict::kTaken},
    {Kind::kDevices, Between::kEvent, Verdict::kOutdated},
    {Kind::kDevices, Between::kEventBeforeRequest, Verdict::kTaken},
    {Kind::kDevices, Between::kOtherKindEverything, Verdict::kTaken},
    {Kind::kSettings, Between::kNothing, Verdict::kTaken},
    {Kind::kSettings, Between::kNewerRequest, Verdict::kTaken},
    {Kind::kSettings, Between::kNewerAnswer, Verdict::kOutdated},
    {Kind::kSettings, Between::kOlderAnswerTaken, Verdict::kTaken},
    {Kind::kSettings, Between::kEvent, Verdict::kOutdated},
    {Kind::kSettings, Between::kEventBeforeRequest, Verdict::kTaken},
    {Kind::kSettings, Between::kOtherKindEverything, Verdict::kTaken},
};

Kind Other(Kind kind) { return kind == Kind::kSettings ? Kind::kDevices : Kind::kSettings; }

// Plays one ordering: the request (late or timely), what comes between, a new connection or not,
// then the answer. Returns the verdict on the answer.
Verdict Play(const Row& row, bool late, bool newConnection) {
  NewestWord word;
  word.Connected();
  uint32_t id = 10;
  NewestWord::Ticket older;
  if (row.between == Between::kOlderAnswerTaken) {
    older = word.Sent(row.kind, id++);
    word.Awaiting(older);
  }
  if (row.between == Between::kEventBeforeRequest)
    word.Told(row.kind);
  const NewestWord::Ticket asked = word.Sent(row.kind, id++);
  if (late)
    word.Awaiting(asked);
  switch (row.between) {
    case Between::kNothing:
    case Between::kEventBeforeRequest:
      break;
    case Between::kNewerRequest:
      word.Sent(row.kind, id++);
      break;
    case Between::kNewerAnswer:
      EXPECT_EQ(word.Claim(word.Sent(row.kind, id++)), Verdict::kTaken);
      break;
    case Between::kOlderAnswerTaken: {
      const auto taken = word.TakeAwaited(older.id);
      EXPECT_TRUE(taken.has_value());
      EXPECT_EQ(word.Claim(*taken), Verdict::kTaken);
      break;
    }
    case Between::kEvent:
      word.Told(row.kind);
      break;
    case Between::kOtherKindEverything:
      EXPECT_EQ(word.Claim(word.Sent(Other(row.kind), id++)), Verdict::kTaken);
      word.Told(Other(row.kind));
      word.Sent(Other(row.kind), id++);
      break;
  }
  if (newConnection)
    word.Connected();
  NewestWord::Ticket answered = asked;
  if (late) {
    // The answer is recognised as the awaited request's, unless its connection went.
    const auto taken = word.TakeAwaited(asked.id);
    EXPECT_EQ(taken.has_value(), !newConnection);
    if (!taken)
      return Verdict::kConnectionGone;
    answered = *taken;
  }
  return word.Claim(answered);
}

TEST(NewestWordTest, OrderingsOfRequestsAnswersAndEvents) {
  for (const Row& row : kRows) {
    for (bool late : {false, true}) {
      for (bool newConnection : {false, true}) {
        SCOPED_TRACE(std::string(Name(row.kind)) + ", " + (late ? "late" : "timely") + ", " + Name(row.between) +
                     " in between, " + (newConnection ? "an earlier connection" : "the same connection"));
        const Verdict expected = newConnection ? Verdict::kConnectionGone : row.expected;
        const Verdict verdict = Play(row, late, newConnection);
        EXPECT_EQ(verdict, expected) << Name(verdict) << " instead of " << Name(expected);
      }
    }
  }
}

// A taken answer stands for the service's word as of its request: it outdates the answers to
// requests sent before it, not those sent after it.
TEST(NewestWordTest, ATakenAnswerOutdatesOlderOnesOnly) {
  NewestWord word;
  word.Connected();
  const auto first = word.Sent(Kind::kDevices, 1);
  const auto second = word.Sent(Kind::kDevices, 2);
  EXPECT_EQ(word.Claim(first), Verdict::kTaken);
  EXPECT_EQ(word.Judge(second), Verdict::kTaken);
  EXPECT_EQ(word.Claim(second), Verdict::kTaken);
  EXPECT_EQ(word.Claim(first), Verdict::kOutdated) << "an older answer after a newer one";
  word.Told(Kind::kDevices);
  EXPECT_EQ(word.Judge(second), Verdict::kOutdated);
  const auto third = word.Sent(Kind::kDevices, 3);
  EXPECT_EQ(word.Judge(third), Verdict::kTaken) << "a request sent after the event";
  EXPECT_EQ(word.Judge(NewestWord::Ticket{}), Verdict::kConnectionGone) << "no request";
}

// Whether the newest handshake's grant may still come: while it does, the session waits for it
// rather than outdate it; a handshake that could not be sent outdates nothing.
TEST(NewestWordTest, TheNewestHandshakeAwaitedAndOneWithdrawn) {
  NewestWord word;
  word.Connected();
  EXPECT_FALSE(word.AwaitsNewest(Kind::kGrant));
  const auto first = word.Sent(Kind::kGrant, 1);
  EXPECT_FALSE(word.AwaitsNewest(Kind::kGrant)) << "still in its requester's wait";
  word.Awaiting(first);
  EXPECT_TRUE(word.AwaitsNewest(Kind::kGrant));
  word.Awaiting(word.Sent(Kind::kOther, 2));  // another kind's request changes nothing here
  EXPECT_TRUE(word.AwaitsNewest(Kind::kGrant));
  const auto unsent = word.Sent(Kind::kGrant, 3);
  EXPECT_FALSE(word.AwaitsNewest(Kind::kGrant)) << "a newer handshake outdated it";
  word.Withdraw(unsent);
  EXPECT_TRUE(word.AwaitsNewest(Kind::kGrant));
  EXPECT_EQ(word.Judge(first), Verdict::kTaken);
  const auto replacing = word.Sent(Kind::kGrant, 4);
  word.Awaiting(replacing);
  EXPECT_EQ(word.Judge(first), Verdict::kOutdated);
  EXPECT_TRUE(word.AwaitsNewest(Kind::kGrant)) << "the newer one is awaited now";
  ASSERT_TRUE(word.TakeAwaited(4));
  EXPECT_FALSE(word.AwaitsNewest(Kind::kGrant)) << "its answer came";
}

// The awaited requests: those of ended connections are forgotten, an earlier connection's end
// told late leaves the current one alone, and at most kAwaitedKept are kept.
TEST(NewestWordTest, AwaitedRequestsAreBoundedAndBelongToTheCurrentConnection) {
  NewestWord word;
  const uint64_t first = word.Connected();
  word.Awaiting(word.Sent(Kind::kPolicy, 1));
  const uint64_t second = word.Connected();
  EXPECT_NE(first, second);
  EXPECT_FALSE(word.TakeAwaited(1)) << "a request of an ended connection";
  const auto asked = word.Sent(Kind::kPolicy, 2);
  word.Awaiting(asked);
  word.Disconnected(first);  // told after the next connection began
  EXPECT_EQ(word.current(), second);
  ASSERT_TRUE(word.TakeAwaited(2));
  EXPECT_FALSE(word.TakeAwaited(2)) << "taken once";

  for (uint32_t id = 100; id < 100 + 3 * NewestWord::kAwaitedKept; ++id)
    word.Awaiting(word.Sent(Kind::kOther, id));
  EXPECT_EQ(word.awaited().size(), NewestWord::kAwaitedKept);

  word.Disconnected(second);
  EXPECT_EQ(word.current(), 0u);
  EXPECT_TRUE(word.awaited().empty());
  word.Awaiting(word.Sent(Kind::kDevices, 7));
  EXPECT_TRUE(word.awaited().empty()) << "nothing is awaited without a connection";
}

// A service slower than the retries: a request repeated every second while the answers take 20 s
// fills the awaited requests. The oldest of each kind, whose answer comes first, stays, and so do
// the other kinds' requests; the retries in between make room for the newest.
TEST(NewestWordTest, RetriesOfASlowKindDoNotPushOutTheOldestOfEachKind) {
  NewestWord word;
  word.Connected();
  word.Awaiting(word.Sent(Kind::kGrant, 1));  // outdated by the next handshake
  word.Awaiting(word.Sent(Kind::kOther, 2));  // the subscription
  word.Awaiting(word.Sent(Kind::kPolicy, 3));
  word.Awaiting(word.Sent(Kind::kSettings, 4));
  word.Awaiting(word.Sent(Kind::kGrant, 5));   // the newest handshake, whose grant counts
  word.Awaiting(word.Sent(Kind::kPolicy, 6));  // other flags asked for: its answer is the one that counts
  constexpr uint32_t kRetries = 3 * NewestWord::kAwaitedKept;
  for (uint32_t id = 100; id < 100 + kRetries; ++id)
    word.Awaiting(word.Sent(Kind::kDevices, id));
  std::vector<uint32_t> ids;
  for (const auto& ticket : word.awaited())
    ids.push_back(ticket.id);
  ASSERT_EQ(ids.size(), NewestWord::kAwaitedKept);
  const std::vector<uint32_t> kept(ids.begin(), ids.begin() + 7);
  EXPECT_EQ(kept, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 100}));
  EXPECT_EQ(ids[7], 100 + kRetries - (NewestWord::kAwaitedKept - 7)) << "then the newest retries, in order";
  EXPECT_EQ(ids.back(), 100 + kRetries - 1);
  EXPECT_TRUE(word.AwaitsNewest(Kind::kGrant));

  // The oldest device request's answer comes first and is taken; its retries still awaited are
  // not outdated by it (they were sent after it).
  const auto first = word.TakeAwaited(100);
  ASSERT_TRUE(first);
  EXPECT_EQ(word.Claim(*first), Verdict::kTaken);
  const auto retry = word.TakeAwaited(ids.back());
  ASSERT_TRUE(retry);
  EXPECT_EQ(word.Claim(*retry), Verdict::kTaken);
  EXPECT_FALSE(word.TakeAwaited(101)) << "forgotten: its answer is a stray";
}

// How late the service answers a handshake decides when the next may go out: not before the
// newest one's grant can have come by that measure, and, once the newest one's answer came,
// whatever it said, whenever the caller likes. Each row plays a few steps on one connection (times
// in seconds from the connection; sends and answers in the order of their times) and gives when
// the next handshake may go out.
TEST(NewestWordTest, WhenTheNextHandshakeMayGo) {
  using Clock = NewestWord::Clock;
  const Clock::time_point t0 = Clock::now();
  const auto at = [t0](double seconds) {
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  // A handshake at `send` is answered `late` seconds later (negative: no answer comes): a grant,
  // taken when it is still the newest word, or, when `refused`, an answer that grants nothing.
  struct Step {
    double send;
    double late;
    bool refused = false;
  };
  struct Row {
    const char* what;
    std::vector<Step> steps;
    bool withdrawLast = false;   // the last handshake could not be sent
    bool newConnection = false;  // a new connection began after the steps
    double notBefore;            // negative: none, the caller's own pace
  };
  // Margin: 1 s plus a quarter of the delay.
  const Row rows[] = {
      {"no grant came yet", {{0, -1}, {1, -1}}, false, false, -1},
      {"a grant came 4 s late, outdated by the try after it", {{0, 4}, {1, -1}}, false, false, 1 + 4 + 1 + 1},
      {"a grant came half a second late, the try after it awaited",
       {{0, 0.5}, {2, -1}},
       false,
       false,
       2 + 0.5 + 0.125 + 1},
      {"the newest grant taken", {{0, 0.5}}, false, false, -1},
      {"the newest measure counts", {{0, 10}, {12, 2}, {15, -1}}, false, false, 15 + 2 + 0.5 + 1},
      {"a withdrawn try does not count as sent", {{0, 4}, {1, -1}, {5, -1}}, true, false, 1 + 4 + 1 + 1},
      {"what a connection measured ends with it", {{0, 4}}, false, true, -1},
      // A service busy for 20 s refuses every try late: an older try's refusal says nothing of the
      // newest one, whose grant may still come; the newest one's own refusal ends the wait.
      {"older tries refused late, the newest awaited",
       {{0, 20, true}, {1, 20, true}, {5, 20, true}, {12, -1}},
       false,
       false,
       12 + 20 + 5 + 1},
      {"the newest try refused late", {{0, 20, true}, {1, 20, true}, {5, 20, true}, {12, 20, true}}, false, false, -1},
      {"a try after the newest one's refusal", {{0, 4, true}, {5, -1}}, false, false, 5 + 4 + 1 + 1},
      {"a try withdrawn after the newest one's refusal", {{0, 4, true}, {5, -1}}, true, false, -1},
      {"a try withdrawn after the one before it was refused", {{0, 6, true}, {5, -1}}, true, false, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NewestWord word;
    word.Connected();
    // Each send and each answer at its time; a send comes before an answer at the same time.
    struct Event {
      double when;
      std::size_t step;
      bool answer;
    };
    std::vector<Event> events;
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      events.push_back({row.steps[i].send, i, false});
      if (row.steps[i].late >= 0)
        events.push_back({row.steps[i].send + row.steps[i].late, i, true});
    }
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
      return std::tie(a.when, a.answer, a.step) < std::tie(b.when, b.answer, b.step);
    });
    std::vector<NewestWord::Ticket> tickets(row.steps.size());
    for (const Event& event : events) {
      const Step& step = row.steps[event.step];
      if (!event.answer) {
        tickets[event.step] = word.Sent(Kind::kGrant, static_cast<uint32_t>(event.step + 1), at(step.send));
        continue;
      }
      word.Answered(tickets[event.step], at(event.when));
      if (!step.refused)
        word.Claim(tickets[event.step]);
    }
    if (row.withdrawLast)
      word.Withdraw(tickets.back());
    if (row.newConnection)
      word.Connected();
    const auto notBefore = word.NextHandshakeNotBefore();
    if (row.notBefore < 0) {
      EXPECT_FALSE(notBefore.has_value());
    } else {
      ASSERT_TRUE(notBefore.has_value());
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*notBefore - t0).count(),
                std::lround(row.notBefore * 1000));
    }
  }
  // An answer to a request of an earlier connection measures nothing of the current one.
  NewestWord word;
  word.Connected();
  const auto old = word.Sent(Kind::kGrant, 1, at(0));
  word.Connected();
  word.Sent(Kind::kGrant, 2, at(1));
  word.Answered(old, at(9));
  EXPECT_FALSE(word.AnswerDelay(Kind::kGrant).has_value());
  EXPECT_FALSE(word.NextHandshakeNotBefore().has_value());
}

}  // namespace
