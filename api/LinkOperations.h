#pragma once

#include <map>
#include <string>

#include "api/SettingsReads.h"
#include "support/Value.h"

namespace Tarq {

// What the configuration back end and the bug-report handles need of the process-wide link.
// The link implements it; a BugReport finds the link through an Autowired field of this type,
// so the link must be a member of the context (normally the global one) where handles are made.
class LinkOperations {
public:
  virtual ~LinkOperations() = default;

  // Whether the application has the focus (the answer of the link's last focus check). Called
  // with the configuration handler's lock held, so it must take no lock of the link's.
  virtual bool HasFocus() const = 0;

  // Sends one configuration write with the given settings and waits for the service's answer
  // on the calling thread (at most about a second). Accepted at once for an empty map; otherwise
  // whether the service accepted the write, refused it (or it could not be sent), or did not
  // answer in time. The handler calls it without holding its lock.
  virtual SaveOutcome SendConfigSettings(const std::map<std::string, Value>& settings) = 0;

  // Asks the service to start (true) or stop (false) recording a bug report, without waiting:
  // the request is posted to the link's own thread, and the service's answer arrives later as
  // a bug-report event. Returns whether the request was posted: false when the link is not
  // running (no controller started it) or its queue refused the post.
  virtual bool SetBugReport(bool start) = 0;
};

}  // namespace Tarq
