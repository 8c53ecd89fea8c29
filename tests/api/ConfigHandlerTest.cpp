#include "api/ConfigHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/api/FakeLink.h"

namespace {

using Settings = std::map<std::string, Value>;
using tarq_test::FakeLink;

const char* const kRadius = "Gesture.Circle.MinRadius";
const char* const kLength = "Gesture.Swipe.MinLength";
constexpr auto kWatchdog = std::chrono::seconds(10);

// Waits for `future` up to the watchdog; one still waiting ends the process, since a thread stuck in
// the handler cannot be joined.
template <class Future>
void ReadyOrAbort(const Future& future, const char* what) {
  if (future.wait_for(kWatchdog) != std::future_status::ready) {
    ADD_FAILURE() << what << ": still waiting at the watchdog";
    std::abort();
  }
}

// The store's rule for one key, from a given starting state.
TEST(ConfigStoreTest, SetValueRule) {
  struct Case {
    const char* name;
    std::vector<Value> before;  // stored in turn first
    Value set;
    bool changed;
    Value after;  // null: the key is absent afterwards
  };
  const std::vector<Case> cases = {
      {"new key", {}, Value(5), true, Value(5)},
      {"same value again", {Value(5)}, Value(5), false, Value(5)},
      {"same JSON text, other kind: kept as it was", {Value(5)}, Value(5.0), false, Value(5)},
      {"differs only in the seventh digit", {Value(0.1234567)}, Value(0.1234568), true, Value(0.1234568)},
      {"other kind and text", {Value(5)}, Value("5"), true, Value("5")},
      {"null erases", {Value(true)}, Value(nullptr), true, Value(nullptr)},
      {"null on an absent key", {}, Value(nullptr), false, Value(nullptr)},
      {"list replaced",
       {Value(Value::List{Value(1), Value(2)})},
       Value(Value::List{Value(1)}),
       true,
       Value(Value::List{Value(1)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tarq::ConfigHandler store;
    for (const Value& v : c.before)
      ASSERT_TRUE(store.SetValue("k", v));
    EXPECT_EQ(store.SetValue("k", c.set), c.changed);
    EXPECT_EQ(store.GetValue("k"), c.after);
    EXPECT_EQ(store.Keys().count("k"), c.after.IsNull() ? 0u : 1u);
    EXPECT_TRUE(store.Save());
  }
}

TEST(ConfigStoreTest, KeysFollowAssignAndErase) {
  Tarq::ConfigHandler store;
  store.Assign({{"a", Value(1)}, {"b", Value(2)}});
  EXPECT_EQ(store.Keys(), (std::set<std::string>{"a", "b"}));
  store.SetValue("c", Value(3));
  store.SetValue("a", Value(nullptr));
  EXPECT_EQ(store.Keys(), (std::set<std::string>{"b", "c"}));
  store.Assign({{"z", Value(0)}});
  EXPECT_EQ(store.Keys(), (std::set<std::string>{"z"}));
  EXPECT_TRUE(store.GetValue("b").IsNull());
}

// A link's handler seeded with two gesture defaults and attached to a fake link.
class MessageHandlerTest : public ::testing::Test {
protected:
  MessageHandlerTest() {
    handler_.SetDefault(kRadius, Value(5.0));
    handler_.SetDefault(kLength, Value(150.0));
    handler_.SetLink(&link_);
  }

  // What the service reports after a connection: the settings, then loaded.
  void Connect(const Settings& settings) {
    handler_.SetLoaded(true);
    handler_.ApplyServiceSettings(settings);
  }

  FakeLink link_;
  Tarq::ConfigMessageHandler handler_;
};

TEST_F(MessageHandlerTest, GestureKeysAnswerFromPendingOrDefaultNeverFromService) {
  EXPECT_EQ(handler_.GetValue(kRadius), Value(5.0));
  EXPECT_TRUE(handler_.SetValue(kRadius, Value(7.0)));
  EXPECT_EQ(handler_.GetValue(kRadius), Value(7.0));
  EXPECT_FALSE(handler_.Save());  // the service's settings were not read yet
  EXPECT_TRUE(link_.TakeSent().empty());

  Connect({{kRadius, Value(10.0)}, {"other", Value(1)}});
  EXPECT_EQ(handler_.GetValue(kRadius), Value(7.0));
  EXPECT_EQ(handler_.GetValue(kLength), Value(150.0));
  EXPECT_EQ(handler_.GetValue("other"), Value(1));
}

TEST_F(MessageHandlerTest, SaveSendsExactlyTheChangedKeysAndKeepsThemOnFailure) {
  Connect({{"a", Value(1)}, {"b", Value(2)}, {"c", Value(3)}});
  link_.TakeSent();              // whatever the service's own values entered
  ASSERT_TRUE(handler_.Save());  // sends the settings just applied
  link_.TakeSent();

  EXPECT_TRUE(handler_.SetValue("a", Value(10)));
  EXPECT_FALSE(handler_.SetValue("b", Value(2)));       // unchanged: not sent
  EXPECT_TRUE(handler_.SetValue("c", Value(nullptr)));  // erased: not sent
  EXPECT_TRUE(handler_.SetValue("d", Value("new")));

  link_.SetAccept(false);
  EXPECT_FALSE(handler_.Save());
  EXPECT_EQ(link_.TakeSent(), (std::vector<Settings>{{{"a", Value(10)}, {"d", Value("new")}}}));

  EXPECT_TRUE(handler_.SetValue("e", Value(true)));
  link_.SetAccept(true);
  EXPECT_TRUE(handler_.Save());
  EXPECT_EQ(link_.TakeSent(), (std::vector<Settings>{{{"a", Value(10)}, {"d", Value("new")}, {"e", Value(true)}}}));

  EXPECT_TRUE(handler_.Save());  // nothing left
  EXPECT_TRUE(link_.TakeSent().empty());
}

TEST_F(MessageHandlerTest, ChangesBeforeTheSettingsAreReadAreNotSent) {
  EXPECT_TRUE(handler_.SetValue("early", Value(1)));
  EXPECT_EQ(handler_.GetValue("early"), Value(1));
  handler_.SetLoaded(true);
  EXPECT_TRUE(handler_.Save());
  EXPECT_TRUE(link_.TakeSent().empty());
}

// A gesture setting's value the service reports is its own word, which it holds; the push of the
// default is what replaces it, so a save sends it neither after the load nor after a change.
TEST_F(MessageHandlerTest, ASaveSendsNoGestureValueTheServiceReported) {
  Connect({{kRadius, Value(10.0)}, {kLength, Value(150.0)}, {"a", Value(1)}});
  EXPECT_TRUE(handler_.Save());
  EXPECT_EQ(link_.TakeSent(), (std::vector<Settings>{{{"a", Value(1)}}}));
  handler_.PushDefaults();
  EXPECT_EQ(link_.TakeSent(), (std::vector<Settings>{{{kRadius, Value(5.0)}}}));
  handler_.ApplyServiceSettings({{kRadius, Value(9.0)}});
  EXPECT_TRUE(handler_.SetValue("a", Value(2)));
  EXPECT_TRUE(handler_.Save());
  EXPECT_EQ(link_.TakeSent(), (std::vector<Settings>{{{"a", Value(2)}}}));
}

TEST_F(MessageHandlerTest, ServiceValuesThatDifferAreSentBackByTheNextSave) {
  Connect({{"a", Value(1)}});
  EXPECT_TRUE(handler_.Save());
  EXPECT_EQ(link_.TakeSent(), (std::vector<Settings>{{{"a", Value(1)}}}));
  handler_.ApplyServiceSettings({{"a", Value(1)}});  // same value: nothing changes
  EXPECT_TRUE(handler_.Save());
  EXPECT_TRUE(link_.TakeSent().empty());
}

// An answer to a read laid over loaded settings leaves alone the keys the application set and has
// not saved (not sent, sent by a save that failed, or on their way in a save not answered yet)
// where it holds what the application knew of them: the value before the edit, or that of a save of
// the edit that the service may have taken. A key saved, or given the service's word by an
// announced change, takes the answer again, and so does an edited key whose value the service
// changed meanwhile.
TEST_F(MessageHandlerTest, AnAnswerOverLoadedSettingsKeepsTheUnsavedEdits) {
  Connect({{"edited", Value(1)}, {"failed", Value(1)}, {"saved", Value(1)}, {"announced", Value(1)}});
  ASSERT_TRUE(handler_.Save());
  link_.TakeSent();
  handler_.SetValue("failed", Value(2));
  link_.SetAccept(false);
  ASSERT_FALSE(handler_.Save());
  link_.SetAccept(true);
  handler_.SetValue("saved", Value(2));
  handler_.SetValue("edited", Value(2));
  handler_.SetValue("announced", Value(2));
  handler_.ApplyServiceSettings({{"announced", Value(3)}});  // a change the service announced
  // A save of "saved" (and "failed") on its way while an answer from before it comes: "edited" set
  // again meanwhile.
  constexpr auto kAnswer = Tarq::EditsStand::kWhereUnchanged;
  link_.SetDuringSend([&] {
    handler_.SetValue("edited", Value(4));
    handler_.ApplyServiceSettings({{"edited", Value(1)}, {"failed", Value(1)}, {"saved", Value(1)}}, kAnswer);
  });
  ASSERT_TRUE(handler_.Save());
  link_.SetDuringSend(nullptr);
  EXPECT_EQ(handler_.GetValue("edited"), Value(4));
  EXPECT_EQ(handler_.GetValue("failed"), Value(2));
  EXPECT_EQ(handler_.GetValue("saved"), Value(2));
  // The service holds what that save sent of "edited".
  handler_.ApplyServiceSettings(
      {{"edited", Value(2)}, {"failed", Value(5)}, {"saved", Value(5)}, {"announced", Value(5)}}, kAnswer);
  EXPECT_EQ(handler_.GetValue("edited"), Value(4)) << "set while its save was on its way: still unsaved";
  EXPECT_EQ(handler_.GetValue("failed"), Value(5));
  EXPECT_EQ(handler_.GetValue("saved"), Value(5));
  EXPECT_EQ(handler_.GetValue("announced"), Value(5));
  // Neither the value before the edit nor the saved one: the service changed the key meanwhile.
  handler_.ApplyServiceSettings({{"edited", Value(1)}}, kAnswer);
  EXPECT_EQ(handler_.GetValue("edited"), Value(1)) << "the service's change of an edited key was overwritten";
  ASSERT_TRUE(handler_.SetValue("edited", Value(4)));
  // The settings' first answer of a connection replaces every value, even one the service kept.
  handler_.SetLoaded(false);
  handler_.Load();
  handler_.SetLoaded(true);
  handler_.ApplyServiceSettings({{"edited", Value(1)}}, kAnswer);
  EXPECT_EQ(handler_.GetValue("edited"), Value(1));
}

// A key set again while its save is on its way stays unsaved when that save returns, whatever other
// sends went out meanwhile: a second save of the application's, or a push of the defaults. An
// answer to a read holding the first save's value, while the second send is on its way or after it,
// leaves the newer edit alone.
TEST(MessageHandlerOverlapTest, AKeySetAgainWhileItsSaveIsOnItsWayStaysUnsaved) {
  enum class Second { kSave, kPushDefaults };
  for (const auto& [second, answerDuringSecondSend] :
       {std::pair{Second::kSave, true}, std::pair{Second::kPushDefaults, true},
        std::pair{Second::kPushDefaults, false}}) {
    SCOPED_TRACE(std::string(second == Second::kSave ? "a second save" : "a push of the defaults") +
                 (answerDuringSecondSend ? ", answer while it sends" : ", answer after it"));
    FakeLink link;
    Tarq::ConfigMessageHandler handler;
    handler.SetDefault(kRadius, Value(5.0));
    handler.SetLink(&link);
    handler.SetLoaded(true);
    handler.ApplyServiceSettings({{"k", Value(1)}, {kRadius, Value(10.0)}});
    ASSERT_TRUE(handler.Save());
    link.TakeSent();
    ASSERT_TRUE(handler.SetValue("k", Value(2)));
    int calls = 0;
    std::promise<void> secondSending, firstReturned;
    std::shared_future<void> firstDone = firstReturned.get_future().share();
    std::future<void> other;
    link.SetDuringSend([&] {
      if (++calls == 1) {
        ASSERT_TRUE(handler.SetValue("k", Value(3)));  // set again while its save is on its way
        other = std::async(std::launch::async, [&] {
          if (second == Second::kSave)
            handler.Save();
          else
            handler.PushDefaults();
        });
        ASSERT_EQ(secondSending.get_future().wait_for(kWatchdog), std::future_status::ready);
      } else {
        secondSending.set_value();
        ASSERT_EQ(firstDone.wait_for(kWatchdog), std::future_status::ready);
        if (answerDuringSecondSend)
          handler.ApplyServiceSettings({{"k", Value(2)}}, Tarq::EditsStand::kWhereUnchanged);
      }
    });
    ASSERT_TRUE(handler.Save());
    firstReturned.set_value();
    ASSERT_EQ(other.wait_for(kWatchdog), std::future_status::ready);
    link.SetDuringSend(nullptr);
    if (!answerDuringSecondSend)
      handler.ApplyServiceSettings({{"k", Value(2)}}, Tarq::EditsStand::kWhereUnchanged);
    EXPECT_EQ(handler.GetValue("k"), Value(3)) << "the edit made while its save was on its way was undone";
  }
}

TEST_F(MessageHandlerTest, PushDefaultsSendsTheDefaultsThatDiffer) {
  // kRadius differs from its default, kLength equals it, the third default is absent.
  handler_.SetDefault("Gesture.KeyTap.MinDistance", Value(5.0));
  Connect({{kRadius, Value(10.0)}, {kLength, Value(150.0)}});
  ASSERT_TRUE(handler_.Save());
  link_.TakeSent();

  // The application's own unsaved changes survive the push.
  EXPECT_TRUE(handler_.SetValue("mine", Value(3)));
  EXPECT_TRUE(handler_.SetValue(kLength, Value(99.0)));
  handler_.PushDefaults();
  EXPECT_EQ(link_.TakeSent(), (std::vector<Settings>{{{kRadius, Value(5.0)}}}));

  link_.SetFocus(false);
  EXPECT_TRUE(handler_.Save());  // moves 99 into the defaults; no focus: no push
  EXPECT_EQ(link_.TakeSent(), (std::vector<Settings>{{{"mine", Value(3)}}}));
  EXPECT_EQ(handler_.GetValue(kLength), Value(99.0));

  // With focus, a pending gesture value is pushed before the other changed keys are sent.
  EXPECT_TRUE(handler_.SetValue(kRadius, Value(6.0)));
  EXPECT_TRUE(handler_.SetValue("mine", Value(4)));
  link_.SetFocus(true);
  EXPECT_TRUE(handler_.Save());
  EXPECT_EQ(link_.TakeSent(),
            (std::vector<Settings>{{{kRadius, Value(6.0)}, {kLength, Value(99.0)}}, {{"mine", Value(4)}}}));
}

TEST_F(MessageHandlerTest, AFailedPushIsNotRetried) {
  Connect({{kRadius, Value(10.0)}});
  ASSERT_TRUE(handler_.Save());
  link_.TakeSent();
  link_.SetAccept(false);
  handler_.PushDefaults();
  EXPECT_EQ(link_.TakeSent().size(), 1u);
  link_.SetAccept(true);
  EXPECT_TRUE(handler_.Save());
  EXPECT_TRUE(link_.TakeSent().empty());
}

// A handler connected to a fake link with the focus, holding two gesture settings and a key of the
// service's own, saved once.
class HandlerWithFocus {
public:
  HandlerWithFocus() {
    handler.SetDefault(kRadius, Value(5.0));
    handler.SetDefault(kLength, Value(150.0));
    handler.SetLink(&link);
    handler.SetLoaded(true);
    handler.ApplyServiceSettings({{kRadius, Value(10.0)}, {kLength, Value(150.0)}, {"k", Value(1)}});
    EXPECT_TRUE(handler.Save());
    link.TakeSent();
    link.SetFocus(true);
  }

  // Leaves the radius owed to the service: 7 saved without the focus, or the default 5 whose push
  // the service refused. Returns the value; the focus and the link's answers are as before, and
  // what was sent is left for the caller to take.
  Value OweRadius(bool savedInTheBackground) {
    if (savedInTheBackground) {
      link.SetFocus(false);
      EXPECT_TRUE(handler.SetValue(kRadius, Value(7.0)));
      EXPECT_TRUE(handler.Save());
      link.SetFocus(true);
      return Value(7.0);
    }
    link.SetOutcome(Tarq::SaveOutcome::kRefused);
    handler.PushDefaults();
    link.SetOutcome(Tarq::SaveOutcome::kAccepted);
    return Value(5.0);
  }

  struct Result {
    bool saved = false;
    bool overlapped = false;  // whether the save sent while the first send was on its way
  };

  // While the first send (of `first`, on this thread) is on its way, the application sets `key`
  // and saves on another thread; the first send returns once that save is in: sending, or waiting
  // for the push (it asked for the focus), and then a tenth of a second without a second send.
  Result SaveDuringFirstSend(const std::function<void()>& first, const char* key, const Value& value,
                             Tarq::SaveOutcome outcome) {
    std::promise<void> in, secondSend;
    std::once_flag inOnce, secondOnce;
    const auto entered = [&] { std::call_once(inOnce, [&] { in.set_value(); }); };
    std::future<bool> saved;
    std::atomic<int> sends{0};
    std::atomic<bool> firstOut{false}, overlapped{false};
    link.SetDuringSend([&] {
      if (++sends != 1) {
        if (firstOut)
          overlapped = true;
        std::call_once(secondOnce, [&] { secondSend.set_value(); });
        entered();
        return;
      }
      firstOut = true;
      link.SetOutcome(outcome);
      EXPECT_TRUE(handler.SetValue(key, value));
      link.SetOnFocusAsked(entered);
      saved = std::async(std::launch::async, [&] { return handler.Save(); });
      EXPECT_EQ(in.get_future().wait_for(kWatchdog), std::future_status::ready);
      // A save waiting for this send to end sends nothing meanwhile.
      secondSend.get_future().wait_for(std::chrono::milliseconds(100));
      firstOut = false;
    });
    first();
    link.SetDuringSend(nullptr);
    if (saved.wait_for(kWatchdog) != std::future_status::ready) {
      ADD_FAILURE() << "the save never returned";
      std::abort();  // a save stuck in the handler cannot be joined
    }
    link.SetOnFocusAsked(nullptr);
    return Result{saved.get(), overlapped};
  }

  FakeLink link;
  Tarq::ConfigMessageHandler handler;
};

// The push of the defaults (the link's, when the application gains the focus) is on its way when the
// application sets a key or a gesture value and saves: the save sends it, and is true only when the
// service took it, whatever the push's answer. Its value is kept for the next save otherwise.
TEST(MessageHandlerPushTest, ASaveMadeWhileThePushIsOnItsWaySendsWhatTheApplicationSet) {
  using Tarq::SaveOutcome;
  struct Case {
    const char* what;
    const char* key;
    Value value;
    SaveOutcome push;  // how the service answers the push
    SaveOutcome save;  // ... and the application's save
    std::vector<Settings> sent;
  };
  const Value radius(5.0);  // the default the push carries
  const std::vector<Case> cases = {
      {"a key, the push taken",
       "k",
       Value(2),
       SaveOutcome::kAccepted,
       SaveOutcome::kAccepted,
       {{{kRadius, radius}}, {{"k", Value(2)}}}},
      {"a key, the push refused",
       "k",
       Value(2),
       SaveOutcome::kRefused,
       SaveOutcome::kAccepted,
       {{{kRadius, radius}}, {{"k", Value(2)}}}},
      {"a key, its own save refused",
       "k",
       Value(2),
       SaveOutcome::kAccepted,
       SaveOutcome::kRefused,
       {{{kRadius, radius}}, {{"k", Value(2)}}}},
      {"a gesture value, the push unanswered",
       kLength,
       Value(99.0),
       SaveOutcome::kUnanswered,
       SaveOutcome::kAccepted,
       {{{kRadius, radius}}, {{kRadius, radius}, {kLength, Value(99.0)}}}},  // the failed push's value too
      {"a gesture value, its own push refused",
       kLength,
       Value(99.0),
       SaveOutcome::kAccepted,
       SaveOutcome::kRefused,
       {{{kRadius, radius}}, {{kLength, Value(99.0)}}}},
      // Another value of the key the push carries: sent after the push, so that it stands.
      {"a gesture value the push carries another value of",
       kRadius,
       Value(7.0),
       SaveOutcome::kAccepted,
       SaveOutcome::kAccepted,
       {{{kRadius, radius}}, {{kRadius, Value(7.0)}}}},
      // The value the push carries: its answer did not come in time, so it is sent again.
      {"the gesture value the push carries, the push refused",
       kRadius,
       radius,
       SaveOutcome::kRefused,
       SaveOutcome::kAccepted,
       {{{kRadius, radius}}, {{kRadius, radius}}}},
      {"the gesture value the push carries, the push unanswered",
       kRadius,
       radius,
       SaveOutcome::kUnanswered,
       SaveOutcome::kAccepted,
       {{{kRadius, radius}}, {{kRadius, radius}}}},
      {"the gesture value the push carries, the push taken",
       kRadius,
       radius,
       SaveOutcome::kAccepted,
       SaveOutcome::kAccepted,
       {{{kRadius, radius}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HandlerWithFocus h;
    h.link.SetOutcome(c.push);
    const HandlerWithFocus::Result r = h.SaveDuringFirstSend([&] { h.handler.PushDefaults(); }, c.key, c.value, c.save);
    const bool taken = c.save == SaveOutcome::kAccepted;
    EXPECT_EQ(r.saved, taken) << "the save's answer is not what the service did with the application's value";
    // A gesture value goes in a push of the save's own, sent after the push on its way ended: in the
    // other order the service would end with the older push's value. A key need not wait.
    EXPECT_EQ(r.overlapped, std::string(c.key) == "k");
    EXPECT_EQ(h.link.TakeSent(), c.sent);
    EXPECT_EQ(h.handler.GetValue(c.key), c.value);
    // Kept for the next save when it was not taken; nothing left over when it was.
    h.link.SetOutcome(SaveOutcome::kAccepted);
    EXPECT_TRUE(h.handler.Save());
    // A push that failed while a key's save went its own way is sent again by the next save.
    std::vector<Settings> again;
    if (c.push != SaveOutcome::kAccepted && std::string(c.key) == "k")
      again.push_back({{kRadius, radius}});
    if (!taken)
      again.push_back({{c.key, c.value}});
    EXPECT_EQ(h.link.TakeSent(), again);
  }
}

// Two saves of a gesture value: the older one's push is refused while the newer one is made, and
// the newer is taken. The older value is not kept for the next save: it would undo the newer one.
TEST(MessageHandlerPushTest, AnOlderGestureValueWhosePushFailedGivesWayToANewerOneTaken) {
  HandlerWithFocus h;
  ASSERT_TRUE(h.handler.SetValue(kLength, Value(200.0)));
  h.link.SetOutcome(Tarq::SaveOutcome::kRefused);
  bool older = true;
  const HandlerWithFocus::Result newer =
      h.SaveDuringFirstSend([&] { older = h.handler.Save(); }, kLength, Value(300.0), Tarq::SaveOutcome::kAccepted);
  EXPECT_FALSE(older);
  EXPECT_TRUE(newer.saved);
  EXPECT_FALSE(newer.overlapped);
  // The newer push sends again the default the refused one carried.
  EXPECT_EQ(h.link.TakeSent(), (std::vector<Settings>{{{kRadius, Value(5.0)}, {kLength, Value(200.0)}},
                                                      {{kRadius, Value(5.0)}, {kLength, Value(300.0)}}}));
  EXPECT_EQ(h.handler.GetValue(kLength), Value(300.0));
  EXPECT_TRUE(h.handler.Save());
  EXPECT_TRUE(h.link.TakeSent().empty()) << "the older value was sent over the newer one";
}

// A push that failed (refused, or not answered in time) leaves the service with another value than
// config() shows, whatever was pushed: the application's value, the default, or a value saved in
// the background to go with the push. The next save made with the focus sends it again and is true
// only once it was taken; without such a save, the next push sends it. A save without the focus
// leaves it to them.
TEST(MessageHandlerPushTest, AFailedPushIsSentAgainByTheNextSaveWithTheFocusOrTheNextPush) {
  using Tarq::SaveOutcome;
  enum class Pushed { kOwn, kDefault, kSavedInTheBackground };
  for (const Pushed pushed : {Pushed::kOwn, Pushed::kDefault, Pushed::kSavedInTheBackground}) {
    for (const SaveOutcome failure : {SaveOutcome::kRefused, SaveOutcome::kUnanswered}) {
      for (const bool bySave : {true, false}) {
        SCOPED_TRACE(testing::Message() << "pushed " << static_cast<int>(pushed) << ", failure "
                                        << static_cast<int>(failure) << (bySave ? ", a save" : ", a push"));
        HandlerWithFocus h;
        const Value value(pushed == Pushed::kDefault ? 5.0 : 7.0);
        if (pushed == Pushed::kOwn) {
          ASSERT_TRUE(h.handler.SetValue(kRadius, value));
          ASSERT_TRUE(h.handler.Save());
          ASSERT_EQ(h.link.TakeSent(), (std::vector<Settings>{{{kRadius, value}}}));
        } else if (pushed == Pushed::kSavedInTheBackground) {
          h.link.SetFocus(false);
          ASSERT_TRUE(h.handler.SetValue(kRadius, value));
          ASSERT_TRUE(h.handler.Save());
          ASSERT_TRUE(h.link.TakeSent().empty());
          h.link.SetFocus(true);
        }
        h.handler.ApplyServiceSettings({{kRadius, Value(9.0)}});  // another application's value
        h.link.SetOutcome(failure);
        h.handler.PushDefaults();
        ASSERT_EQ(h.link.TakeSent(), (std::vector<Settings>{{{kRadius, value}}}));
        h.link.SetOutcome(SaveOutcome::kAccepted);
        // An answer to a read laid over the settings held tells nothing of the push: it holds what
        // the service held before, or, for a push not answered in time, the pushed value laid over
        // it as the library's own guess.
        const Value answered = failure == SaveOutcome::kRefused ? Value(9.0) : value;
        h.handler.ApplyServiceSettings({{kRadius, answered}}, Tarq::EditsStand::kWhereUnchanged);

        h.link.SetFocus(false);
        ASSERT_TRUE(h.handler.SetValue("k", Value(2)));
        EXPECT_TRUE(h.handler.Save());
        EXPECT_EQ(h.link.TakeSent(), (std::vector<Settings>{{{"k", Value(2)}}}));
        h.link.SetFocus(true);

        if (bySave) {
          // Another application's value of another gesture setting is left to the focus coming back:
          // the save sends only the value owed. That value fails again while the key is taken: the
          // save is false.
          h.handler.ApplyServiceSettings({{kLength, Value(300.0)}});
          ASSERT_TRUE(h.handler.SetValue("k", Value(3)));
          h.link.SetOutcome(failure);
          h.link.SetDuringSend([&] { h.link.SetOutcome(SaveOutcome::kAccepted); });
          EXPECT_FALSE(h.handler.Save());
          h.link.SetDuringSend(nullptr);
          EXPECT_EQ(h.link.TakeSent(), (std::vector<Settings>{{{kRadius, value}}, {{"k", Value(3)}}}));
          EXPECT_TRUE(h.handler.Save());
          EXPECT_EQ(h.link.TakeSent(), (std::vector<Settings>{{{kRadius, value}}}));
        } else {
          h.handler.PushDefaults();
          EXPECT_EQ(h.link.TakeSent(), (std::vector<Settings>{{{kRadius, value}}}));
        }
        // Taken: nothing is owed. The focus coming back pushes what another application changed.
        EXPECT_TRUE(h.handler.Save());
        EXPECT_TRUE(h.link.TakeSent().empty());
        h.handler.PushDefaults();
        const std::vector<Settings> atFocus =
            bySave ? std::vector<Settings>{{{kLength, Value(150.0)}}} : std::vector<Settings>{};
        EXPECT_EQ(h.link.TakeSent(), atFocus);
        EXPECT_EQ(h.handler.GetValue(kRadius), value);
      }
    }
  }
}

// Another application's word on the key after a push of it failed stands, as against any default,
// until the focus comes back: a save leaves it. A value saved without the focus is still owed: a
// save made with the focus sends it, as the push of the focus coming back would.
TEST(MessageHandlerPushTest, AnotherApplicationsWordAfterAFailedPushStandsUntilTheFocusComesBack) {
  for (const bool savedInTheBackground : {false, true}) {
    SCOPED_TRACE(savedInTheBackground ? "saved in the background" : "a failed push");
    HandlerWithFocus h;
    const Value value = h.OweRadius(savedInTheBackground);
    h.link.TakeSent();
    h.handler.ApplyServiceSettings({{kRadius, Value(11.0)}});  // announced by the service
    ASSERT_TRUE(h.handler.SetValue("k", Value(2)));
    EXPECT_TRUE(h.handler.Save());
    std::vector<Settings> sent{{{"k", Value(2)}}};
    if (savedInTheBackground)
      sent.insert(sent.begin(), Settings{{kRadius, value}});
    EXPECT_EQ(h.link.TakeSent(), sent);
    h.handler.PushDefaults();  // the focus comes back
    const std::vector<Settings> atFocus =
        savedInTheBackground ? std::vector<Settings>{} : std::vector<Settings>{{{kRadius, value}}};
    EXPECT_EQ(h.link.TakeSent(), atFocus);
  }
}

// The link pushes a value the service is owed (the focus came back) when the application saves a
// key: a value saved without the focus, or one whose push failed before. The save waits for that
// push, and sends the value itself when it failed. It is true only once the value is at the service.
TEST(MessageHandlerPushTest, ASaveMadeWhileAnOwedValueIsPushedWaitsForIt) {
  using Tarq::SaveOutcome;
  for (const bool savedInTheBackground : {true, false}) {
    for (const SaveOutcome push : {SaveOutcome::kAccepted, SaveOutcome::kRefused, SaveOutcome::kUnanswered}) {
      for (const SaveOutcome own : {SaveOutcome::kAccepted, SaveOutcome::kRefused}) {
        SCOPED_TRACE(testing::Message() << (savedInTheBackground ? "saved in the background" : "a failed push")
                                        << ", push " << static_cast<int>(push) << ", own " << static_cast<int>(own));
        HandlerWithFocus h;
        const Value value = h.OweRadius(savedInTheBackground);
        const std::vector<Settings> before =
            savedInTheBackground ? std::vector<Settings>{} : std::vector<Settings>{{{kRadius, value}}};
        ASSERT_EQ(h.link.TakeSent(), before);
        h.link.SetOutcome(push);
        const HandlerWithFocus::Result r = h.SaveDuringFirstSend([&] { h.handler.PushDefaults(); }, "k", Value(2), own);
        EXPECT_FALSE(r.overlapped) << "the save went its own way while the value was on its way";
        const bool resent = push != SaveOutcome::kAccepted;  // by the save itself
        EXPECT_EQ(r.saved, own == SaveOutcome::kAccepted);
        std::vector<Settings> sent{{{kRadius, value}}};
        if (resent)
          sent.push_back({{kRadius, value}});
        sent.push_back({{"k", Value(2)}});
        EXPECT_EQ(h.link.TakeSent(), sent);
        h.link.SetOutcome(SaveOutcome::kAccepted);
        EXPECT_TRUE(h.handler.Save());
        EXPECT_EQ(h.link.TakeSent().size(), own == SaveOutcome::kAccepted ? 0u : resent ? 2u : 1u);
      }
    }
  }
}

// Two threads set a value each and save at once: the first save takes both out and sends them. The
// second is true only once that request was taken, and false when it was refused or not answered in
// time; both values are then kept for the next save.
TEST(MessageHandlerSavesAtOnceTest, ASaveWhoseValueAnotherSaveCarriesWaitsForItsAnswer) {
  using Tarq::SaveOutcome;
  enum class Kind { kKeys, kGestureValues, kGestureValuesTheServiceChanged };
  for (const Kind kind : {Kind::kKeys, Kind::kGestureValues, Kind::kGestureValuesTheServiceChanged}) {
    for (const SaveOutcome outcome : {SaveOutcome::kAccepted, SaveOutcome::kRefused, SaveOutcome::kUnanswered}) {
      SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << ", outcome "
                                      << static_cast<int>(outcome));
      HandlerWithFocus h;
      const bool gesture = kind != Kind::kKeys;
      const Settings both = gesture ? Settings{{kRadius, Value(6.0)}, {kLength, Value(99.0)}}
                                    : Settings{{"j", Value(5)}, {"k", Value(2)}};
      // The service's word on a gesture setting enters the changed keys; a save still sends the
      // application's value of it only by a push.
      if (kind == Kind::kGestureValuesTheServiceChanged)
        h.handler.ApplyServiceSettings({{kRadius, Value(11.0)}, {kLength, Value(151.0)}});
      for (const auto& [key, value] : both)
        ASSERT_TRUE(h.handler.SetValue(key, value));
      h.link.SetOutcome(outcome);
      std::future<bool> second;
      bool returnedEarly = false;
      h.link.SetDuringSend([&] {
        if (second.valid())
          return;
        second = std::async(std::launch::async, [&] { return h.handler.Save(); });
        returnedEarly = second.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
      });
      const bool first = h.handler.Save();
      ASSERT_TRUE(second.valid());
      ReadyOrAbort(second, "the second save");
      h.link.SetDuringSend(nullptr);
      const bool taken = outcome == SaveOutcome::kAccepted;
      EXPECT_FALSE(returnedEarly) << "the second save returned while its value was on its way";
      EXPECT_EQ(first, taken);
      EXPECT_EQ(second.get(), taken);
      EXPECT_EQ(h.link.TakeSent(), (std::vector<Settings>{both}));
      h.link.SetOutcome(SaveOutcome::kAccepted);
      EXPECT_TRUE(h.handler.Save());
      EXPECT_EQ(h.link.TakeSent(), taken ? std::vector<Settings>{} : std::vector<Settings>{both});
    }
  }
}

// A save that pushes a gesture value first (after the push on its way) finds its key taken out by
// another save meanwhile: it is true only once that save's request was taken.
TEST(MessageHandlerSavesAtOnceTest, AKeyAnotherSaveTookOutWhileThisOnePushedCountsOnlyOnceTaken) {
  using Tarq::SaveOutcome;
  for (const SaveOutcome outcome : {SaveOutcome::kAccepted, SaveOutcome::kRefused}) {
    SCOPED_TRACE(outcome == SaveOutcome::kAccepted ? "taken" : "refused");
    HandlerWithFocus h;
    ASSERT_TRUE(h.handler.SetValue(kLength, Value(99.0)));
    ASSERT_TRUE(h.handler.SetValue("k", Value(2)));
    std::promise<void> pushing, otherSending, ownPushSent;
    std::future<bool> saved, other;
    int sends = 0;
    h.link.SetDuringSend([&] {
      switch (++sends) {
        case 1:  // the link's push: the save waits behind it, the other save takes "k" out
          h.link.SetOnFocusAsked([&] { pushing.set_value(); });
          saved = std::async(std::launch::async, [&] { return h.handler.Save(); });
          ReadyOrAbort(pushing.get_future(), "the save waiting behind the push");
          h.link.SetOnFocusAsked(nullptr);
          h.link.SetOutcome(outcome);
          other = std::async(std::launch::async, [&] { return h.handler.Save(); });
          ReadyOrAbort(otherSending.get_future(), "the other save's request");
          return;
        case 2:  // the other save's request, answered once the save's push went out
          h.link.SetOutcome(SaveOutcome::kAccepted);  // for the save's push, which goes once this is told
          otherSending.set_value();
          ReadyOrAbort(ownPushSent.get_future(), "the save's push");
          EXPECT_NE(saved.wait_for(std::chrono::milliseconds(100)), std::future_status::ready)
              << "the save returned while its key was on its way";
          return;
        default:
          ownPushSent.set_value();
      }
    });
    h.handler.PushDefaults();
    ReadyOrAbort(saved, "the save");
    ReadyOrAbort(other, "the other save");
    h.link.SetDuringSend(nullptr);
    const bool taken = outcome == SaveOutcome::kAccepted;
    EXPECT_EQ(saved.get(), taken);
    EXPECT_EQ(other.get(), taken);
    EXPECT_EQ(h.link.TakeSent(),
              (std::vector<Settings>{{{kRadius, Value(5.0)}}, {{"k", Value(2)}}, {{kLength, Value(99.0)}}}));
    EXPECT_TRUE(h.handler.Save());
    EXPECT_EQ(h.link.TakeSent(), (taken ? std::vector<Settings>{} : std::vector<Settings>{{{"k", Value(2)}}}));
  }
}

// A request that throws (the link failed) ends as refused: the save waiting for the values it
// carried gets false, the next push gets its turn, and the values are owed to the service.
TEST(MessageHandlerSavesAtOnceTest, ARequestThatThrowsEndsAsRefused) {
  HandlerWithFocus h;
  const Settings both{{kRadius, Value(6.0)}, {kLength, Value(99.0)}};
  for (const auto& [key, value] : both)
    ASSERT_TRUE(h.handler.SetValue(key, value));
  std::future<bool> second;
  h.link.SetDuringSend([&] {
    if (second.valid())
      return;
    second = std::async(std::launch::async, [&] { return h.handler.Save(); });
    EXPECT_NE(second.wait_for(std::chrono::milliseconds(100)), std::future_status::ready);
    throw std::runtime_error("the link failed");
  });
  EXPECT_THROW(h.handler.Save(), std::runtime_error);
  h.link.SetDuringSend(nullptr);
  ASSERT_TRUE(second.valid());
  ReadyOrAbort(second, "the save waiting for the values");
  EXPECT_FALSE(second.get());
  EXPECT_EQ(h.link.TakeSent(), (std::vector<Settings>{both}));
  std::future<void> push = std::async(std::launch::async, [&] { h.handler.PushDefaults(); });
  ReadyOrAbort(push, "the next push");
  EXPECT_EQ(h.link.TakeSent(), (std::vector<Settings>{both}));
  EXPECT_TRUE(h.handler.Save());
  EXPECT_TRUE(h.link.TakeSent().empty());
}

// A push nested in a save holds the handler two levels deep; another
// thread must still get in while the request waits for the service.
TEST_F(MessageHandlerTest, NoRequestRunsWithTheHandlerLocked) {
  Connect({{kRadius, Value(10.0)}, {"a", Value(1)}});
  ASSERT_TRUE(handler_.Save());
  link_.TakeSent();

  int sendsSeenUnlocked = 0;
  // Kept past the hook: when the handler is wrongly held, the other thread can finish only after
  // the send has returned.
  std::vector<std::future<Value>> others;
  link_.SetDuringSend([&] {
    const bool first = others.empty();
    others.push_back(std::async(std::launch::async, [&, first] {
      handler_.SetValue("written during the send", Value(1));
      if (first)
        handler_.SetValue(kLength, Value(77.0));  // a gesture value: pending
      return handler_.GetValue("a");
    }));
    if (others.back().wait_for(kWatchdog) != std::future_status::ready) {
      ADD_FAILURE() << "the handler stayed locked during a send";
      return;
    }
    EXPECT_EQ(others.back().get(), Value(2));
    ++sendsSeenUnlocked;
  });
  EXPECT_TRUE(handler_.SetValue(kRadius, Value(6.0)));
  EXPECT_TRUE(handler_.SetValue("a", Value(2)));
  link_.SetFocus(true);
  EXPECT_TRUE(handler_.Save());
  link_.SetDuringSend(nullptr);
  EXPECT_EQ(sendsSeenUnlocked, 2);  // the push, then the application's key

  // What was written while the push was on its way was kept: the key for the next save, the
  // gesture value as pending.
  EXPECT_EQ(handler_.GetValue(kLength), Value(77.0));
  EXPECT_EQ(link_.TakeSent(),
            (std::vector<Settings>{{{kRadius, Value(6.0)}}, {{"a", Value(2)}, {"written during the send", Value(1)}}}));
}

}  // namespace
