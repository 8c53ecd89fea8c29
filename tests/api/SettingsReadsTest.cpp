// What answers to reads of the settings, announced changes, lost changes and the application's own
// edits and saves do to the settings a connection holds, in every order they can come in: a table
// of steps on one setting, with the stamps of the session's clock (a read's and a save's when it
// went out, a change's when it arrived).

#include "api/SettingsReads.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Tarq::SettingsReads;

// kSending: a read is about to go out. kSent: it went out at the stamp (0: it did not) and was
// answered in time; kTimedOut: it went out and its answer did not come in time. kEdit: the
// application sets the value and has not saved it. kSaving: the application's save of the value
// goes out at the stamp; kAccepted, kRefused, kUnanswered: the save that went out at the stamp ends
// so, its answer coming at the step's value (a stamp). kSave: kSaving and kAccepted at once; when
// the value is not the edit held, the application set it, the save went out, and then the application
// set the value held (the edit before the step). kHeld: the setting held now is the value.
enum class Op {
  kSending,
  kSent,
  kTimedOut,
  kAnswer,
  kChange,
  kLost,
  kReset,
  kEdit,
  kSave,
  kSaving,
  kAccepted,
  kRefused,
  kUnanswered,
  kHeld
};

struct Step {
  Op op;
  uint64_t stamp = 0;  // the read's or the save's `sent`, or the change's `told`
  int value = 0;       // what the answer, the change, the edit or the save says of the setting
  bool owes = false;   // an answer, a loss or a read sent: whether a read is owed by it
};

struct Row {
  const char* what;
  std::vector<Step> steps;
  int held;     // the setting held at the end; 0: none
  bool loaded;  // whether the settings count as loaded at the end
};

const Row kRows[] = {
    {"an answer loads", {{Op::kAnswer, 5, 1}}, 1, true},
    {"a change before the read, taken in before the answer", {{Op::kChange, 3, 2}, {Op::kAnswer, 5, 2}}, 2, true},
    {"a change before the read, taken in after the answer: the answer has it or newer",
     {{Op::kAnswer, 5, 2}, {Op::kChange, 3, 1}},
     2,
     true},
    {"a change after the read, taken in before the answer: laid over it",
     {{Op::kChange, 7, 9}, {Op::kAnswer, 5, 1}},
     9,
     true},
    {"a change after the read, taken in after the answer", {{Op::kAnswer, 5, 1}, {Op::kChange, 7, 9}}, 9, true},
    {"changes before and after the read, both taken in before the answer",
     {{Op::kChange, 3, 2}, {Op::kChange, 7, 9}, {Op::kAnswer, 5, 2}},
     9,
     true},
    {"an older read's answer after a newer one's", {{Op::kAnswer, 8, 3}, {Op::kAnswer, 5, 1}}, 3, true},
    {"no change is stored before the settings are loaded", {{Op::kChange, 7, 9}}, 0, false},
    {"a change lost after the read that loaded them went out",
     {{Op::kSent, 5}, {Op::kAnswer, 5, 1}, {Op::kLost, 7, 0, true}},
     1,
     true},
    {"a change lost before the read went out: the answer has it",
     {{Op::kLost, 3}, {Op::kSent, 5}, {Op::kAnswer, 5, 2}},
     2,
     true},
    {"a change lost after the read went out, before its answer",
     {{Op::kSent, 5}, {Op::kLost, 7}, {Op::kAnswer, 5, 1, true}},
     1,
     true},
    {"the read made again after a lost change, and its answer",
     {{Op::kSent, 5}, {Op::kAnswer, 5, 1}, {Op::kLost, 7, 0, true}, {Op::kSent, 9}, {Op::kAnswer, 9, 9}},
     9,
     true},
    {"a change lost before a read on its way went out: that read has it",
     {{Op::kSent, 5}, {Op::kAnswer, 5, 1}, {Op::kSent, 9}, {Op::kLost, 7}, {Op::kAnswer, 9, 9}},
     9,
     true},
    {"an older answer after a newer read went out owes nothing for a loss that read has",
     {{Op::kSent, 5}, {Op::kLost, 7}, {Op::kSent, 9}, {Op::kAnswer, 5, 1}, {Op::kAnswer, 9, 9}},
     9,
     true},
    {"a change lost while a read is to go out owes nothing: that read's answer tells",
     {{Op::kSent, 5}, {Op::kAnswer, 5, 1}, {Op::kSending}, {Op::kLost, 7}, {Op::kSent, 9}, {Op::kAnswer, 9, 9}},
     9,
     true},
    {"a change lost while a read is to go out, arrived after it went out: its answer owes the read",
     {{Op::kSent, 5}, {Op::kAnswer, 5, 1}, {Op::kSending}, {Op::kLost, 10}, {Op::kSent, 9}, {Op::kAnswer, 9, 1, true}},
     1,
     true},
    {"a change lost while a read was to go out that never did: the read is owed then",
     {{Op::kSent, 5}, {Op::kAnswer, 5, 1}, {Op::kSending}, {Op::kLost, 7}, {Op::kSent, 0, 0, true}},
     1,
     true},
    {"an unsaved edit stands against a later read's answer",
     {{Op::kSent, 5}, {Op::kAnswer, 5, 1}, {Op::kEdit, 0, 7}, {Op::kSent, 9}, {Op::kAnswer, 9, 1}},
     7,
     true},
    {"an unsaved edit gives way to the settings' first answer", {{Op::kEdit, 0, 7}, {Op::kAnswer, 5, 1}}, 1, true},
    {"an unsaved edit gives way to a change the service announces",
     {{Op::kAnswer, 5, 1}, {Op::kEdit, 0, 7}, {Op::kChange, 8, 3}, {Op::kSent, 9}, {Op::kAnswer, 9, 4}},
     4,
     true},
    {"a save after a read went out, answered after it: the saved value on top",
     {{Op::kAnswer, 5, 1}, {Op::kEdit, 0, 7}, {Op::kSent, 8}, {Op::kSave, 9, 7}, {Op::kAnswer, 8, 1}},
     7,
     true},
    {"the same with the service announcing the saved value",
     {{Op::kAnswer, 5, 1},
      {Op::kEdit, 0, 7},
      {Op::kSent, 8},
      {Op::kSave, 9, 7},
      {Op::kChange, 10, 7},
      {Op::kAnswer, 8, 1}},
     7,
     true},
    {"a change announced after the save wins over it",
     {{Op::kAnswer, 5, 1},
      {Op::kEdit, 0, 7},
      {Op::kSent, 8},
      {Op::kSave, 9, 7},
      {Op::kChange, 10, 3},
      {Op::kAnswer, 8, 1}},
     3,
     true},
    {"a change that arrived before the save went out, taken in after it, does not undo it",
     {{Op::kAnswer, 5, 1}, {Op::kEdit, 0, 7}, {Op::kSave, 9, 7}, {Op::kChange, 8, 3}},
     7,
     true},
    {"an answer to a read sent after the save counts",
     {{Op::kAnswer, 5, 1}, {Op::kEdit, 0, 7}, {Op::kSave, 9, 7}, {Op::kSent, 10}, {Op::kAnswer, 10, 4}},
     4,
     true},
    {"a save carrying back a stale service value: the service holds what was saved",
     {{Op::kAnswer, 5, 1},
      {Op::kChange, 6, 2},
      {Op::kLost, 7, 0, true},
      {Op::kSent, 8},
      {Op::kSave, 9, 2},
      {Op::kAnswer, 8, 3}},
     2,
     true},
    {"a change older than a save, taken in while the save was on its way, gives way to the save",
     {{Op::kAnswer, 5, 1}, {Op::kEdit, 0, 7}, {Op::kChange, 8, 3}, {Op::kSave, 9, 7}},
     7,
     true},
    {"an edit made while its key's save was on its way stands against an answer after the save",
     {{Op::kAnswer, 5, 1}, {Op::kEdit, 0, 8}, {Op::kSave, 9, 7}, {Op::kSent, 10}, {Op::kAnswer, 10, 7}},
     8,
     true},
    {"the same played step by step",
     {{Op::kAnswer, 5, 1},
      {Op::kEdit, 0, 7},
      {Op::kSaving, 9, 7},
      {Op::kEdit, 0, 8},
      {Op::kAccepted, 9, 10},
      {Op::kSent, 11},
      {Op::kAnswer, 11, 7}},
     8,
     true},
    {"an edit stands against an answer that holds what the save on its way carries",
     {{Op::kAnswer, 5, 1},
      {Op::kEdit, 0, 2},
      {Op::kSaving, 9, 2},
      {Op::kEdit, 0, 3},
      {Op::kSent, 10},
      {Op::kAnswer, 10, 2},
      {Op::kHeld, 0, 3},
      {Op::kAccepted, 9, 11}},
     3,
     true},
    {"an answer read again replaces an edit where the service changed the key meanwhile",
     {{Op::kAnswer, 5, 1}, {Op::kEdit, 0, 2}, {Op::kLost, 7, 0, true}, {Op::kSent, 8}, {Op::kAnswer, 8, 5}},
     5,
     true},
    {"... and where the service changed it since the edit was saved",
     {{Op::kAnswer, 5, 1},
      {Op::kEdit, 0, 2},
      {Op::kSave, 9, 2},
      {Op::kEdit, 0, 3},
      {Op::kSent, 10},
      {Op::kAnswer, 10, 1}},
     1,
     true},
    {"a save coming back, taken in after a newer edit, leaves the edit alone",
     {{Op::kAnswer, 5, 1}, {Op::kEdit, 0, 2}, {Op::kSave, 9, 2}, {Op::kEdit, 0, 3}, {Op::kChange, 10, 2}},
     3,
     true},
    {"a save coming back before its answer, taken in after a newer edit, leaves the edit alone",
     {{Op::kAnswer, 5, 1},
      {Op::kEdit, 0, 2},
      {Op::kSaving, 9, 2},
      {Op::kChange, 10, 2},
      {Op::kEdit, 0, 3},
      {Op::kAccepted, 9, 11},
      {Op::kHeld, 0, 3},
      {Op::kEdit, 0, 4},
      {Op::kChange, 12, 2}},
     2,
     true},
    {"two saves out: the first coming back after the second went out leaves the second's value",
     {{Op::kAnswer, 5, 1},
      {Op::kEdit, 0, 2},
      {Op::kSave, 9, 2},
      {Op::kEdit, 0, 3},
      {Op::kSaving, 11, 3},
      {Op::kChange, 10, 2},
      {Op::kHeld, 0, 3},
      {Op::kAccepted, 11, 12},
      {Op::kChange, 13, 3},
      {Op::kHeld, 0, 3},
      {Op::kSent, 14},
      {Op::kAnswer, 14, 3}},
     3,
     true},
    {"the same with both saves taken before the first, which arrived in between, is taken in",
     {{Op::kAnswer, 5, 1},
      {Op::kEdit, 0, 2},
      {Op::kSave, 9, 2},
      {Op::kEdit, 0, 3},
      {Op::kSave, 11, 3},
      {Op::kChange, 10, 2},
      {Op::kHeld, 0, 3},
      {Op::kChange, 12, 3}},
     3,
     true},
    {"two saves raced to the request: the one registered last went out first and comes back first",
     {{Op::kAnswer, 5, 1},
      {Op::kSaving, 13, 3},
      {Op::kSaving, 10, 2},
      {Op::kAccepted, 10, 11},
      {Op::kChange, 12, 2},
      {Op::kHeld, 0, 2},
      {Op::kAccepted, 13, 14},
      {Op::kEdit, 0, 4},
      {Op::kChange, 15, 3}},
     4,
     true},
    {"two saves whose requesters tell how they ended in the other order: the first comes back first",
     {{Op::kAnswer, 5, 1},
      {Op::kSaving, 10, 2},
      {Op::kSaving, 12, 3},
      {Op::kAccepted, 12, 15},
      {Op::kChange, 13, 2},
      {Op::kHeld, 0, 3},
      {Op::kAccepted, 10, 11},
      {Op::kEdit, 0, 4},
      {Op::kChange, 17, 3}},
     4,
     true},
    {"the same against a service that announces neither: its own change to the first value wins",
     {{Op::kAnswer, 5, 1},
      {Op::kSaving, 10, 2},
      {Op::kSaving, 12, 3},
      {Op::kAccepted, 12, 13},
      {Op::kAccepted, 10, 11},
      {Op::kChange, 100, 2}},
     2,
     true},
    {"a save left unanswered may come back",
     {{Op::kAnswer, 5, 1},
      {Op::kEdit, 0, 2},
      {Op::kSaving, 9, 2},
      {Op::kUnanswered, 9},
      {Op::kEdit, 0, 3},
      {Op::kChange, 10, 2}},
     3,
     true},
    {"a change that repeats no save is the service's own word",
     {{Op::kAnswer, 5, 1}, {Op::kEdit, 0, 2}, {Op::kSave, 9, 2}, {Op::kEdit, 0, 3}, {Op::kChange, 10, 5}},
     5,
     true},
    {"a save comes back once: the same value again is the service's own word",
     {{Op::kAnswer, 5, 1},
      {Op::kEdit, 0, 2},
      {Op::kSave, 9, 2},
      {Op::kChange, 10, 2},
      {Op::kEdit, 0, 3},
      {Op::kChange, 11, 2}},
     2,
     true},
    {"against a service that announces no saves, its own change ends the wait for the saves it followed: "
     "a change back to a saved value is its own word",
     {{Op::kAnswer, 5, 1},
      {Op::kEdit, 0, 2},
      {Op::kSave, 9, 2},
      {Op::kChange, 10, 3},
      {Op::kEdit, 0, 4},
      {Op::kChange, 11, 2}},
     2,
     true},
    {"the same back to the loaded value, which the first save sent back",
     {{Op::kAnswer, 5, 1}, {Op::kSave, 7, 1}, {Op::kChange, 10, 3}, {Op::kEdit, 0, 4}, {Op::kChange, 11, 1}},
     1,
     true},
    {"a save answered after the service's own change arrived may come back after it",
     {{Op::kAnswer, 5, 1},
      {Op::kEdit, 0, 2},
      {Op::kSaving, 9, 2},
      {Op::kChange, 10, 3},
      {Op::kAccepted, 9, 11},
      {Op::kEdit, 0, 4},
      {Op::kChange, 12, 2}},
     4,
     true},
    {"so may a save left unanswered before the service's own change arrived",
     {{Op::kAnswer, 5, 1},
      {Op::kEdit, 0, 2},
      {Op::kSaving, 9, 2},
      {Op::kUnanswered, 9},
      {Op::kChange, 11, 3},
      {Op::kEdit, 0, 4},
      {Op::kChange, 12, 2}},
     4,
     true},
    {"against a service that announces the save, the change back after its own change is its own word",
     {{Op::kAnswer, 5, 1},
      {Op::kEdit, 0, 2},
      {Op::kSave, 9, 2},
      {Op::kChange, 10, 2},
      {Op::kChange, 11, 3},
      {Op::kEdit, 0, 4},
      {Op::kChange, 12, 2}},
     2,
     true},
    {"a refused save does not come back",
     {{Op::kAnswer, 5, 1},
      {Op::kEdit, 0, 2},
      {Op::kSaving, 9, 2},
      {Op::kRefused, 9, 10},
      {Op::kEdit, 0, 3},
      {Op::kChange, 11, 2}},
     2,
     true},
    {"a refused save is no word: a change older than it, taken in after it, applies",
     {{Op::kAnswer, 5, 1}, {Op::kSaving, 9, 1}, {Op::kRefused, 9, 10}, {Op::kChange, 8, 7}},
     7,
     true},
    {"a refused save is no word: an answer to a read sent before it stands",
     {{Op::kAnswer, 5, 1},
      {Op::kChange, 6, 3},
      {Op::kLost, 7, 0, true},
      {Op::kSent, 8},
      {Op::kSaving, 9, 3},
      {Op::kRefused, 9, 10},
      {Op::kAnswer, 8, 4}},
     4,
     true},
    {"a save left unanswered is word: a change older than it does not undo it",
     {{Op::kAnswer, 5, 1}, {Op::kEdit, 0, 2}, {Op::kSaving, 9, 2}, {Op::kUnanswered, 9}, {Op::kChange, 8, 7}},
     2,
     true},
    {"a change lost after a read went out whose answer did not come in time: the read is owed then",
     {{Op::kSent, 5}, {Op::kAnswer, 5, 1}, {Op::kSending}, {Op::kLost, 10}, {Op::kTimedOut, 9, 0, true}},
     1,
     true},
    {"a change lost before a read went out whose answer comes late: the answer has it",
     {{Op::kSent, 5},
      {Op::kAnswer, 5, 1},
      {Op::kSending},
      {Op::kLost, 7},
      {Op::kTimedOut, 9},
      {Op::kLost, 8},
      {Op::kAnswer, 9, 2}},
     2,
     true},
    {"the end of the connection forgets its word",
     {{Op::kChange, 7, 9}, {Op::kAnswer, 5, 1}, {Op::kReset}, {Op::kChange, 8, 4}, {Op::kLost, 8}},
     9,
     false},
};

TEST(SettingsReadsTest, AnswersChangesAndLostChangesInEveryOrder) {
  const std::string key = "tracking.slider";
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    SettingsReads reads;
    // What the link stores, as the configuration handler stores it, with the application's edits.
    std::map<std::string, Value> held;
    Tarq::UnsavedEdits edits;
    // The edits as they were before the last kEdit, and what was held then: a kSave of another value
    // than the one held went out before that edit.
    Tarq::UnsavedEdits editsBefore;
    Value heldBefore(nullptr);
    const auto store = [&](const SettingsReads::Values& values, Tarq::EditsStand stand) {
      for (const auto& [k, v] : values) {
        if (edits.Stands(k, v, stand))
          continue;
        held[k] = v;
        edits.Replaced(k);
      }
    };
    // The saves on their way, by the stamp they went out at.
    struct Out {
      uint64_t serial;
      Tarq::UnsavedEdits::Sending sending;
      SettingsReads::Values values;
    };
    std::map<uint64_t, Out> out;
    const auto saving = [&](uint64_t sent, int value) {
      const SettingsReads::Values values{{key, Value(value)}};
      out[sent] = Out{reads.Saving(sent - 1, values), edits.Saving(values), values};
    };
    const auto saved = [&](uint64_t sent, Tarq::SaveOutcome outcome, uint64_t answered) {
      ASSERT_EQ(out.count(sent), 1u);
      const Out save = out[sent];
      out.erase(sent);
      // As the link does, then the configuration handler.
      const SettingsReads::Values newest = reads.Saved(save.serial, sent, outcome, answered, save.values);
      if (outcome == Tarq::SaveOutcome::kAccepted)
        store(newest, Tarq::EditsStand::kAlways);
      edits.Saved(save.sending, outcome);
    };
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = row.steps[i];
      const SettingsReads::Values said{{key, Value(step.value)}};
      switch (step.op) {
        case Op::kSending:
          reads.Sending();
          break;
        case Op::kSent:
          EXPECT_EQ(reads.Sent(step.stamp, step.stamp != 0), step.owes);
          break;
        case Op::kTimedOut:
          EXPECT_EQ(reads.Sent(step.stamp, false), step.owes);
          break;
        case Op::kAnswer: {
          SettingsReads::Answer answer = reads.Answered(step.stamp, said);
          if (answer.apply)
            store(*answer.apply, answer.edits);
          EXPECT_EQ(answer.readAgain, step.owes);
          break;
        }
        case Op::kChange: {
          const SettingsReads::Word word = reads.Changed(step.stamp, said);
          store(word.service, Tarq::EditsStand::kNever);
          store(word.echoed, Tarq::EditsStand::kAlways);
          break;
        }
        case Op::kEdit:
          editsBefore = edits;
          heldBefore = held.count(key) ? held[key] : Value(nullptr);
          edits.Edited(key, heldBefore);
          held[key] = Value(step.value);
          break;
        case Op::kSave:
          if (edits.Has(key) && held[key].ToInt32() != step.value) {
            // Played in its order: the edit of the saved value, the save going out, the last edit.
            const Value last = held[key];
            edits = editsBefore;
            edits.Edited(key, heldBefore);
            saving(step.stamp, step.value);
            edits.Edited(key, Value(step.value));
            held[key] = last;
          } else {
            saving(step.stamp, step.value);
          }
          saved(step.stamp, Tarq::SaveOutcome::kAccepted, step.stamp);
          break;
        case Op::kSaving:
          saving(step.stamp, step.value);
          break;
        case Op::kAccepted:
          saved(step.stamp, Tarq::SaveOutcome::kAccepted, step.value);
          break;
        case Op::kRefused:
          saved(step.stamp, Tarq::SaveOutcome::kRefused, step.value);
          break;
        case Op::kUnanswered:
          saved(step.stamp, Tarq::SaveOutcome::kUnanswered, step.value);
          break;
        case Op::kHeld:
          EXPECT_EQ(held.count(key) ? held[key].ToInt32() : 0, step.value);
          break;
        case Op::kLost:
          EXPECT_EQ(reads.Lost(step.stamp), step.owes);
          break;
        case Op::kReset:
          reads.Reset();
          break;
      }
    }
    EXPECT_EQ(held.count(key) ? held[key].ToInt32() : 0, row.held);
    EXPECT_EQ(reads.loaded(), row.loaded);
  }
}

// The overlay holds the newest change of each key, and keys the answer lacks are added.
TEST(SettingsReadsTest, TheOverlayHoldsTheNewestChangeOfEachKey) {
  SettingsReads reads;
  EXPECT_TRUE(reads.Changed(6, {{"a", Value(1)}, {"b", Value(1)}}).empty());
  EXPECT_TRUE(reads.Changed(7, {{"a", Value(2)}}).empty());
  EXPECT_TRUE(reads.Changed(4, {{"c", Value(1)}}).empty());  // older than the read: in the answer
  const SettingsReads::Answer answer = reads.Answered(5, {{"a", Value(0)}, {"c", Value(5)}});
  ASSERT_TRUE(answer.apply);
  const std::map<std::string, int> expected{{"a", 2}, {"b", 1}, {"c", 5}};
  std::map<std::string, int> got;
  for (const auto& [k, v] : *answer.apply)
    got[k] = v.ToInt32();
  EXPECT_EQ(got, expected);
}

// Against a service that never announces the saves it takes, what is remembered of them stays
// bounded: a save is no longer waited for once a newer save of its key was answered before the next
// change arrived, and past kSavesKept saves of a key the oldest gives way. A change that repeats
// such a save's value is the service's own word.
TEST(SettingsReadsTest, SavesNeverAnnouncedAreForgotten) {
  struct Case {
    const char* what;
    Tarq::SaveOutcome outcome;
    int saves;
    bool repeatsASave;  // whether the change repeating the first save's value is taken for it
  };
  const int kept = static_cast<int>(SettingsReads::kSavesKept);
  const Case cases[] = {
      {"the first save's answer, alone", Tarq::SaveOutcome::kAccepted, 1, true},
      {"a newer save answered", Tarq::SaveOutcome::kAccepted, 2, false},
      {"as many unanswered as are kept", Tarq::SaveOutcome::kUnanswered, kept, true},
      {"one unanswered more than are kept", Tarq::SaveOutcome::kUnanswered, kept + 1, false},
  };
  const std::string key = "tracking.slider";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsReads reads;
    reads.Answered(1, {{key, Value(0)}});
    uint64_t stamp = 10;
    for (int value = 1; value <= c.saves; ++value, stamp += 3) {
      const SettingsReads::Values saved{{key, Value(value)}};
      reads.Saved(reads.Saving(stamp, saved), stamp + 1, c.outcome, stamp + 2, saved);
    }
    const SettingsReads::Word word = reads.Changed(stamp, {{key, Value(1)}});
    // Taken for the first save, it stands back for the newer saves, or comes back as that save.
    EXPECT_EQ(word.service.count(key), c.repeatsASave ? 0u : 1u);
  }
}

}  // namespace
