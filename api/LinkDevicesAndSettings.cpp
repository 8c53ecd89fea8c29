// The link's devices and settings: the device list and the located screens the controllers read,
// the settings read once per connection, and what the service tells of both, in time or late.
// Every answer is applied only while it is still the newest word of its kind: the session judges
// it (ResourceClient::ClaimAnswer) against what was told since its request went out, under the
// lock under which the link applies every word of that kind (C for devices, T for settings).

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "api/BugReportImplementation.h"
#include "api/ConfigImplementation.h"
#include "api/HandleModel.h"
#include "api/LinkController.h"
#include "ipc/ResourceClient.h"
#include "protocol/ConfigConversions.h"
#include "protocol/FlatBuffersMessage.h"
#include "protocol/GeometryConversions.h"
#include "protocol/Tarq.pb.h"
#include "protocol/Tarq_generated.h"

namespace Tarq {

// ---------------------------------------------------------------------------------------------
// Devices

std::vector<Device> LinkController::GetDevices() {
  configHandler_.Load();
  MutexLock connection(connectionMutex_);
  const std::vector<DeviceImplementation>& devices = connection_.devices();
  std::vector<Device> result;
  result.reserve(devices.size());
  for (bool streaming : {true, false}) {
    for (const DeviceImplementation& device : devices) {
      if (device.info().is_streaming == streaming) {
        result.push_back(makeDevice(device));
      }
    }
  }
  return result;
}

void LinkController::DevicesUpdatedLocked(const std::vector<DeviceInfo>& records) {
  if (connection_.DevicesUpdated(records)) {
    PublishLocked();
    workers_.Wake();
  }
}

bool LinkController::DevicesAnsweredLocked(const std::vector<DeviceInfo>& records, const NewestWord::Ticket& asked) {
  // Not when a device event, the devices of a delivered frame or the answer to a later request
  // told the list since this request went out, whatever they listed: that word is newer.
  if (session_->ClaimAnswer(asked) != NewestWord::Verdict::kTaken) {
    return false;
  }
  DevicesUpdatedLocked(records);
  return true;
}

void LinkController::OnDeviceEvent(Message::Event& event) {
  // The session counted the event as told when it arrived.
  std::vector<DeviceInfo> records;
  AppendDevices(event.has_devices() ? &event.devices() : nullptr, records);
  AppendDevices(event.has_devices_aux() ? &event.devices_aux() : nullptr, records);
  MutexLock connection(connectionMutex_);
  DevicesUpdatedLocked(records);
}

void LinkController::FrameDevicesLocked(const Message::Frame& frame) {
  if (frame.devices_size() == 0) {
    return;
  }
  std::vector<DeviceInfo> records;
  records.reserve(static_cast<std::size_t>(frame.devices_size()));
  for (const Message::Device& device : frame.devices()) {
    records.emplace_back();
    DeviceFromMessage(device, records.back());
  }
  connection_.DevicesUpdated(records);
  // They count from when the frame is delivered: a frame that is not delivered tells nothing.
  session_->Told(NewestWord::Kind::kDevices);
}

void LinkController::ScheduleDeviceRetry(uint64_t generation, uint64_t connection, uint64_t lists, unsigned attempt,
                                         std::chrono::steady_clock::time_point due) {
  DelayedDispatch(*this, due).Post([this, generation, connection, lists, attempt] {
    try {
      AskDevices(generation, connection, lists, attempt);
    } catch (...) {
      // No further try: the next connection asks again.
    }
  });
}

void LinkController::AskDevices(uint64_t generation, uint64_t connection, uint64_t lists, unsigned attempt) {
  // Still the run and the connection whose answer failed, and no device list applied since. Read
  // under M, under which a stop ends the run, and C, under which the connection changes and
  // device lists are applied.
  const auto wanted = [&]() TARQ_REQUIRES(connectionMutex_) {
    return IsRunning() && workers_.generation() == generation && connection_.sessionUp() &&
           connection_.connectionSerial() == connection && connection_.deviceLists() == lists;
  };
  {
    ControllerMutexLock controllers(registry_.mutex());
    MutexLock lock(connectionMutex_);
    if (!wanted()) {
      return;
    }
  }
  // Asked without a link lock: frames keep flowing in while the service takes its time.
  std::vector<DeviceInfo> records;
  NewestWord::Ticket asked;
  const auto sent = std::chrono::steady_clock::now();
  bool answered = false;
  const bool listed = session_->GetDevices(records, &asked, &answered);
  {
    ControllerMutexLock controllers(registry_.mutex());
    MutexLock lock(connectionMutex_);
    // An answer older than what was told meanwhile is no word: unless that was applied, the next
    // try asks again.
    if (!wanted() || (listed && DevicesAnsweredLocked(records, asked))) {
      return;
    }
  }
  // Unanswered tries less and less often: a try a second would, against a service slower than the
  // requests remembered for their answers, push out every try before its answer came. An answer in
  // time leaves nothing awaited, and the service may be ready a second later.
  const unsigned unanswered = answered ? 0 : attempt + 1;
  const unsigned doublings = answered ? 0 : std::min(attempt, 8u);
  const auto wait = std::min<std::chrono::seconds>(kDeviceRetryFirst * (1u << doublings), kDeviceRetryMax);
  ScheduleDeviceRetry(generation, connection, lists, unanswered, sent + wait);
}

void LinkController::OnLateDevices(const std::vector<DeviceInfo>& devices, const NewestWord::Ticket& asked) {
  // Under M, under which a stop ends the run, and C, under which devices are applied.
  ControllerMutexLock controllers(registry_.mutex());
  MutexLock lock(connectionMutex_);
  if (IsRunning()) {
    DevicesAnsweredLocked(devices, asked);
  }
}

// ---------------------------------------------------------------------------------------------
// Settings

Config LinkController::GetConfig() {
  configHandler_.Load();
  MutexLock settings(settingsMutex_);
  return config_;
}

BugReport LinkController::GetBugReport() {
  std::shared_ptr<FlatBuffersMessage> message;
  {
    MutexLock settings(settingsMutex_);
    message = bugReportMessage_;
  }
  const MessageTable* root = message ? message->GetRoot() : nullptr;
  return makeBugReport(root != nullptr && root->event() != nullptr ? root->event()->bug_report() : nullptr);
}

std::vector<Screen> LinkController::GetLocatedScreens() {
  configHandler_.Load();
  MutexLock settings(settingsMutex_);
  std::vector<Screen> result;
  result.reserve(screens_.size());
  for (const ScreenImplementation& screen : screens_) {
    result.push_back(makeScreen(screen));
  }
  return result;
}

void LinkController::ReadConfig(std::optional<uint64_t> owedIn) {
  {
    MutexLock settingsLock(settingsMutex_);
    if (owedIn) {
      if (*owedIn != settingsEpoch_) {
        return;  // owed on a connection that ended: the next one reads for itself
      }
      readOwed_ = false;  // this is the read owed: a change lost from now on owes another
    } else if (reads_.loaded()) {
      return;
    }
    // From here a lost change waits for this read's answer to tell whether it lacks the change.
    reads_.Sending();
  }
  Message::ConfigSettings settings;
  NewestWord::Ticket asked;
  bool answered = false;
  try {
    answered = session_->GetConfig(settings, {}, &asked);
  } catch (...) {
    // Counted as a read without an answer below.
  }
  MutexLock settingsLock(settingsMutex_);
  if (reads_.Sent(asked.sent, answered)) {
    ReadAgainLocked();
  }
  // On failure nothing else changes: the answer may still come late (OnLateConfig).
  if (answered) {
    SettingsAnsweredLocked(settings, asked);
  }
}

void LinkController::SettingsAnsweredLocked(const Message::ConfigSettings& settings, const NewestWord::Ticket& asked) {
  // The settings are read only whole, so an answer holds every setting; whether a change came
  // since its request went out is SettingsReads' to weigh, not a reason to drop it.
  if (session_->ClaimAnswer(asked) == NewestWord::Verdict::kConnectionGone) {
    return;
  }
  SettingsReads::Answer answer = reads_.Answered(asked.sent, ConfigSettingsFromMessage(settings));
  if (answer.apply) {
    configHandler_.SetLoaded(true);
    UpdateScreensLocked(*answer.apply, answer.edits);
  }
  if (answer.readAgain) {
    ReadAgainLocked();
  }
}

void LinkController::ForgetSettingsLocked() {
  configHandler_.SetLoaded(false);
  reads_.Reset();
  readOwed_ = false;
  ++settingsEpoch_;
}

void LinkController::ReadAgainLocked() {
  if (readOwed_ || !IsRunning()) {
    return;
  }
  PostRequest([this, epoch = settingsEpoch_] { ReadConfig(epoch); });
  readOwed_ = true;
}

void LinkController::OnSettingsChangeLost(uint64_t told) {
  MutexLock settings(settingsMutex_);
  if (reads_.Lost(told)) {
    ReadAgainLocked();
  }
}

void LinkController::OnLateConfig(const Message::ConfigSettings& settings, const NewestWord::Ticket& asked) {
  // A stop that comes after the check counts the settings as unread again once this thread ended.
  if (!IsRunning()) {
    return;
  }
  MutexLock settingsLock(settingsMutex_);
  SettingsAnsweredLocked(settings, asked);
}

void LinkController::UpdateScreensLocked(const std::map<std::string, Value>& settings, EditsStand edits) {
  configHandler_.ApplyServiceSettings(settings, edits);
  screens_ = locateScreens(configHandler_);
}

void LinkController::UpdateScreensLocked(const SettingsReads::Word& word) {
  configHandler_.ApplyServiceSettings(word.service, EditsStand::kNever);
  configHandler_.ApplyServiceSettings(word.echoed, EditsStand::kAlways);
  screens_ = locateScreens(configHandler_);
}

void LinkController::OnConfigEvent(Message::Event& event, uint64_t told) {
  if (!event.has_config_settings()) {
    return;
  }
  const std::map<std::string, Value> changed = ConfigSettingsFromMessage(event.config_settings());
  MutexLock settings(settingsMutex_);
  const SettingsReads::Word word = reads_.Changed(told, changed);
  if (!word.empty()) {
    UpdateScreensLocked(word);
  }
}

}  // namespace Tarq
