/*
 * Builds this process's identity from getpid() and the kernel's short name, and answers frontmost
 * questions by comparing pids, caching the last question and its answer.
 */
#include "support/ProcessIdentity.h"

#include <unistd.h>

#include <fstream>

namespace {

std::string ReadProcessName() {
  // getline stops at the newline the kernel puts after the name, so that newline is not kept.
  std::ifstream in("/proc/self/comm");
  std::string name;
  if (!in || !std::getline(in, name))
    return {};
  return name;
}

}  // namespace

ProcessIdentity::ProcessIdentity() : pid(static_cast<int>(getpid())), app(ReadProcessName()) {}

FrontmostAppDetector::FrontmostAppDetector(int ownPid) : ownPid_(ownPid) {}

bool FrontmostAppDetector::IsFrontmost(uint32_t pid) noexcept {
  if (pid == lastPid_)
    return lastResult_;
  lastPid_ = pid;
  lastResult_ = pid == 0 || pid == static_cast<uint32_t>(ownPid_);
  return lastResult_;
}
