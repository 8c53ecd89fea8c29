#pragma once

#include <cstdint>
#include <vector>

namespace Tarq {

class Frame;

// What frames and motion need of the process-wide link: the delivered-frame history and the
// gestures some controller enabled. The link implements it; a frame finds it from the calling
// thread's context (InjectedRef<LinkFrames>), so this header is all that frame code includes of
// the link.
class LinkFrames {
public:
  virtual ~LinkFrames() = default;

  // History entry `history`, 0 the newest; the invalid frame when out of range.
  virtual Frame GetFrame(int history) const = 0;
  // The whole history, newest first, as one consistent copy.
  virtual std::vector<Frame> GetHistory() const = 0;
  // Bit t is set when some registered controller has gesture type t enabled.
  virtual uint32_t GetEnabledGestureMask() const = 0;
};

}  // namespace Tarq
