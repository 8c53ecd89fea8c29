#pragma once

#include <cstdint>
#include <string>

// How this client process presents itself to the tracking service in the handshake.
struct ProcessIdentity {
  // Handshake keys under which the three fields travel.
  static constexpr const char* kPidKey = "pid";
  static constexpr const char* kTitleKey = "title";
  static constexpr const char* kAppKey = "app";

  // pid from getpid(); app is the process's short name as the kernel reports it (empty when it
  // cannot be read); title stays empty: a Linux process has no title of its own.
  ProcessIdentity();

  int pid;
  std::string title;
  std::string app;
};

// Tells whether the application the service reports as frontmost is this process. One owner,
// one thread at a time; no locking.
class FrontmostAppDetector {
public:
  explicit FrontmostAppDetector(int ownPid);

  // Asking again about the pid of the previous question repeats the previous answer. Pid 0
  // (no frontmost application known) and the own pid answer true. Another process's pid
  // answers false: this platform offers no way to tell which application is in front, and
  // the caller treats that as "not frontmost". Never throws.
  bool IsFrontmost(uint32_t pid) noexcept;

private:
  int ownPid_;
  uint32_t lastPid_ = 0;
  bool lastResult_ = true;
};
