#pragma once

#include <cstdint>
#include <vector>

#include "api/DeviceImplementation.h"
#include "protocol/WireRecords.h"

namespace Tarq {

// The link's view of the service connection and of what it delivers: whether a session is up and
// announced, the device list and how many devices stream, focus, the background state, whether
// frames are delivered, and the notifications raised for the delivery loop. A plain value: each
// transition below changes it and returns what the caller must report or do, and nothing here
// locks, waits or calls out. The link keeps one under its connection mutex, which the protobuf
// event thread (frames, device events), the session's dispatch thread (connection and loss), the
// delivery thread (notifications) and application threads (devices, a stop) take to use it.
class ConnectionState {
public:
  // Notifications raised for the delivery loop, by the bit it reports them under.
  static constexpr unsigned kDeviceChange = 0x2;
  static constexpr unsigned kConnect = 0x4;
  static constexpr unsigned kDisconnect = 0x8;
  static constexpr unsigned kFocusChange = 0x20;

  // Policy bits granted by the service that decide about frames.
  static constexpr uint32_t kPolicyBackground = 0x1;
  static constexpr uint32_t kPolicyPauseResume = 0x8000;

  // What the intake knows of one frame event.
  struct FrameEvent {
    uint32_t frontmostPid = 0;  // 0: no frontmost application known
    bool frontmost = false;     // the detector's answer for frontmostPid (unused when it is 0)
    uint32_t granted = 0;       // the policy flags the service granted
    bool pauseBackground = false;
  };
  // What the intake does with it.
  struct FrameVerdict {
    bool deliver = false;      // queue the frame
    bool dropPending = false;  // the background state changed: frames queued before are dropped
    bool started = false;      // the first delivered frame: focus gained is raised
    bool stopped = false;      // the first frame not delivered: focus lost is raised, and the kept
                               // images and tracked quads are dropped
  };

  // --- the service connection ---

  // A session was granted; the listeners are not told yet. Returns the connection's serial
  // number, which the work that belongs to this connection carries.
  uint64_t SessionUp() {
    sessionUp_ = true;
    return ++connectionSerial_;
  }
  // The connection is to be announced. False, changing nothing, when the session went away
  // meanwhile. Otherwise the service counts as connected, and a delivery that the previous
  // connection left running is ended with focus lost, reported after this connection's first pass.
  bool ServiceConnected();
  // The session ended. Empties the device list; ends delivery (focus lost is raised). True when
  // the listeners are to hear onDisconnect now, with the service's loss: a device streamed and
  // they heard it connect. A connection not yet reported is dropped instead, so that nobody hears a
  // disconnection before its connection.
  bool ServiceDisconnected();
  // The link stopped: forgets the connection and every notification, including a focus change
  // (a controller of the next run never heard focus gained, so it must not hear it lost). Focus
  // and the background state are kept.
  void Stop();

  // --- devices ---

  // The service told the device list (an event, a delivered frame, an answer): replaces the list
  // with the listed `records` when any of them is new or changed, or their number differs,
  // raising device change and, as the number of streaming devices moves from or to 0, connect or
  // disconnect. True when the list was replaced, or when a disconnection waits to be reported
  // without a connection.
  bool DevicesUpdated(const std::vector<DeviceInfo>& records);

  // --- frames ---

  // Decides about one frame event: records focus, applies the background policy and starts or
  // ends delivery. A deliverable frame is delivered only while IsConnected(); any frame not
  // delivered ends delivery, also one refused because no device streams.
  FrameVerdict FrameArrived(const FrameEvent& event);

  // --- the delivery loop ---

  // The notifications to report now, cleared: none while the service is not connected (they wait
  // for the next connection).
  unsigned TakeNotices();

  // --- queries ---

  bool sessionUp() const { return sessionUp_; }
  // Counts the sessions announced; the current one's serial while sessionUp().
  uint64_t connectionSerial() const { return connectionSerial_; }
  bool serviceConnected() const { return serviceConnected_; }
  // Service connected, devices listed and one of them streaming.
  bool IsConnected() const { return serviceConnected_ && !devices_.empty() && streamingCount_ != 0; }
  bool focus() const { return focus_; }
  bool background() const { return background_; }
  bool delivering() const { return delivering_; }
  uint32_t streamingCount() const { return streamingCount_; }
  // How many device lists the service has told (never reset): a change shows that one was told
  // since the count was read.
  uint64_t deviceLists() const { return deviceLists_; }
  const std::vector<DeviceImplementation>& devices() const { return devices_; }
  // Notifications raised and not yet taken.
  unsigned raised() const { return raised_; }

private:
  bool sessionUp_ = false;
  uint64_t connectionSerial_ = 0;
  bool serviceConnected_ = false;
  bool delivering_ = false;
  bool focus_ = false;
  bool background_ = false;
  uint32_t streamingCount_ = 0;
  uint64_t deviceLists_ = 0;
  std::vector<DeviceImplementation> devices_;
  unsigned raised_ = 0;
};

}  // namespace Tarq
