#include "api/SettingsReads.h"

#include <algorithm>
#include <limits>
#include <locale>
#include <sstream>
#include <utility>

namespace Tarq {

// Every number at full precision: the default six digits would make 0.1234567 and 0.1234568 look
// alike.
std::string SettingText(const Value& value) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os.precision(std::numeric_limits<double>::max_digits10);
  value.Write(os, true, true, 1);
  return std::move(os).str();
}

bool SameSetting(const Value& a, const Value& b) { return SettingText(a) == SettingText(b); }

void SettingsReads::Sending() { ++reading_; }

bool SettingsReads::Sent(uint64_t sent, bool answered) {
  if (reading_ > 0)
    --reading_;
  if (sent > newestRead_)
    newestRead_ = sent;
  // A loss while the read was on its way owed nothing yet. An answer in time tells for itself; a read
  // that did not go out, or whose answer may never come, leaves the change missing.
  return !answered && reading_ == 0 && loaded() && lost_ > loadedBy_ && lost_ > newestRead_;
}

bool SettingsReads::Note(const std::string& key, uint64_t told, const Value& value) {
  Change& newest = changes_[key];
  if (newest.told > told)
    return false;
  newest = Change{told, value};
  return true;
}

SettingsReads::Answer SettingsReads::Answered(uint64_t sent, Values answer) {
  Answer result;
  if (sent == 0 || sent <= loadedBy_)
    return result;  // a newer read's answer (or this one's) counted already
  // A change that arrived after the read went out is at least as new as the answer, whether or
  // not the service read the request before making it.
  for (const auto& [key, change] : changes_) {
    if (change.told > sent)
      answer[key] = change.value;
  }
  result.edits = loaded() ? EditsStand::kWhereUnchanged : EditsStand::kNever;
  loadedBy_ = sent;
  if (sent > newestRead_)
    newestRead_ = sent;  // answered before its requester counted it as sent
  result.apply = std::move(answer);
  // Unless a read that went out after the loss is on its way: its answer has the change.
  result.readAgain = lost_ > sent && lost_ > newestRead_;
  return result;
}

SettingsReads::Word SettingsReads::Changed(uint64_t told, const Values& changed) {
  Word word;
  for (const auto& [key, value] : changed) {
    bool echoed = false;
    if (auto out = unannounced_.find(key); out != unannounced_.end()) {
      std::deque<Save>& saves = out->second;
      // The service announces the saves it takes in the order it takes them, each before it answers
      // the next request: a save answered before a newer save of the key was is not waited for any
      // more.
      saves.erase(std::remove_if(saves.begin(), saves.end(),
                                 [&](const Save& save) { return save.until != 0 && save.until < told; }),
                  saves.end());
      // The oldest save the change repeats is the one coming back (one that ended before one whose
      // requester has not told yet).
      const std::string text = saves.empty() ? std::string() : SettingText(value);
      auto repeated = saves.end();
      for (auto it = saves.begin(); it != saves.end(); ++it) {
        if (it->after >= told || it->text != text)
          continue;
        if (repeated == saves.end() || it->Before(*repeated) || (repeated->onItsWay && !it->onItsWay))
          repeated = it;
      }
      if (repeated != saves.end()) {
        // Those known to be older were announced before it; the others stand as newer.
        const Save back = *repeated;
        saves.erase(std::remove_if(saves.begin(), saves.end(),
                                   [&](const Save& save) { return save.serial == back.serial || save.Before(back); }),
                    saves.end());
        echoed = true;
      } else {
        // The service's own change. It announces in order: a save it took and answered before this
        // change arrived was announced before it, or never will be. A save whose answer did not come
        // in time may still be taken after the change, and is still waited for.
        saves.erase(std::remove_if(saves.begin(), saves.end(),
                                   [&](const Save& save) { return save.accepted != 0 && save.accepted < told; }),
                    saves.end());
      }
      const bool newerSave = !saves.empty() && echoed;
      if (saves.empty())
        unannounced_.erase(out);
      if (newerSave)
        continue;  // a newer save of the application's is the newer word
    }
    // A save of the key that went out after the change arrived is newer word.
    if (Note(key, told, value))
      (echoed ? word.echoed : word.service).emplace(key, value);
  }
  if (!loaded() || told <= loadedBy_)
    return {};  // kept for the answer to come, or already in the answer that loaded them
  return word;
}

uint64_t SettingsReads::Saving(uint64_t from, const Values& saved) {
  const uint64_t serial = ++saves_;
  for (const auto& [key, value] : saved) {
    std::deque<Save>& saves = unannounced_[key];
    saves.push_back(Save{serial, from, 0, 0, true, SettingText(value)});
    if (saves.size() > kSavesKept)
      saves.pop_front();
  }
  return serial;
}

SettingsReads::Values SettingsReads::Saved(uint64_t serial, uint64_t sent, SaveOutcome outcome, uint64_t answered,
                                           const Values& saved) {
  const bool word = sent != 0 && outcome != SaveOutcome::kRefused;
  for (const auto& [key, value] : saved) {
    auto out = unannounced_.find(key);
    if (out == unannounced_.end())
      continue;
    std::deque<Save>& saves = out->second;
    const auto self = std::find_if(saves.begin(), saves.end(), [&](const Save& save) { return save.serial == serial; });
    if (self == saves.end())
      continue;  // announced already, or forgotten with the connection
    if (!word) {
      saves.erase(self);  // a refused save is never announced
    } else {
      self->after = sent;
      self->onItsWay = false;
      if (outcome == SaveOutcome::kAccepted)
        self->accepted = answered;
      // Each save is bounded by the acceptance of the first save that went out after it, whichever
      // requester told first.
      for (Save& other : saves) {
        const auto bound = [](Save& older, const Save& newer) {
          if (newer.accepted != 0 && older.Before(newer) && (older.until == 0 || newer.accepted < older.until))
            older.until = newer.accepted;
        };
        bound(other, *self);
        bound(*self, other);
      }
    }
    if (saves.empty())
      unannounced_.erase(out);
  }
  Values newest;
  if (!loaded() || !word)
    return newest;  // a save of a connection that ended, or that the service did not take
  for (const auto& [key, value] : saved) {
    if (Note(key, sent, value))
      newest.emplace(key, value);
  }
  return newest;
}

// ---------------------------------------------------------------------------------------------
// UnsavedEdits

void UnsavedEdits::Edited(const std::string& key, const Value& held) {
  auto [it, first] = edits_.try_emplace(key);
  Edit& edit = it->second;
  edit.serial = ++serial_;
  if (first) {
    edit.base = held;
    edit.baseAfter = saves_;
  }
}

UnsavedEdits::Sending UnsavedEdits::Saving(const Values& sent) {
  Sending sending;
  sending.save = ++saves_;
  for (const auto& [key, value] : sent) {
    auto it = edits_.find(key);
    if (it == edits_.end())
      continue;
    Edit& edit = it->second;
    sending.edits.emplace(key, edit.serial);
    edit.saved.emplace_back(sending.save, value);
    if (edit.saved.size() > kSavesKept)
      edit.saved.pop_front();
  }
  return sending;
}

void UnsavedEdits::Saved(const Sending& save, SaveOutcome outcome) {
  for (const auto& [key, serial] : save.edits) {
    auto it = edits_.find(key);
    if (it == edits_.end())
      continue;  // the service's word replaced the edit meanwhile
    Edit& edit = it->second;
    auto& saved = edit.saved;
    switch (outcome) {
      case SaveOutcome::kAccepted:
        if (edit.serial == serial) {
          edits_.erase(it);  // saved, and not set again since
          continue;
        }
        // Set again while the save was on its way: the service holds the save's value now.
        if (edit.baseAfter < save.save)
          edit.base.reset();
        saved.erase(std::remove_if(saved.begin(), saved.end(), [&](const auto& s) { return s.first < save.save; }),
                    saved.end());
        break;
      case SaveOutcome::kRefused:
        saved.erase(std::remove_if(saved.begin(), saved.end(), [&](const auto& s) { return s.first == save.save; }),
                    saved.end());
        break;
      case SaveOutcome::kUnanswered:
        break;
    }
  }
}

bool UnsavedEdits::Stands(const std::string& key, const Value& value, EditsStand stand) const {
  auto it = edits_.find(key);
  if (it == edits_.end() || stand == EditsStand::kNever)
    return false;
  if (stand == EditsStand::kAlways)
    return true;
  const Edit& edit = it->second;
  if (edit.base && SameSetting(*edit.base, value))
    return true;
  return std::any_of(edit.saved.begin(), edit.saved.end(), [&](const auto& s) { return SameSetting(s.second, value); });
}

bool SettingsReads::Lost(uint64_t told) {
  if (told > lost_)
    lost_ = told;
  return reading_ == 0 && loaded() && told > loadedBy_ && told > newestRead_;
}

}  // namespace Tarq
