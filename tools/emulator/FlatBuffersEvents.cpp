#include "tools/emulator/FlatBuffersEvents.h"

namespace tarq_emulator {

int32_t FlatBuffersMessageBuilder::Attach(std::vector<unsigned char> bytes) {
  attachments_.push_back(std::move(bytes));
  return static_cast<int32_t>(attachments_.size() - 1);
}
FlatBuffersMessage::BufferList FlatBuffersMessageBuilder::Finish(flatbuffers::Offset<MessageTable>) { return {}; }
FlatBuffersMessage::BufferList FlatBuffersMessageBuilder::FinishEvent(flatbuffers::Offset<EventTable>) { return {}; }
FlatBuffersMessage::BufferList MakeImageEvent(int64_t, const std::vector<CameraImage>&) { return {}; }
FlatBuffersMessage::BufferList MakeTrackedQuadEvent(const TrackedQuadUpdate&) { return {}; }
FlatBuffersMessage::BufferList MakeBugReportEvent(bool, float, float) { return {}; }
FlatBuffersMessage::BufferList CopyBuffers(const FlatBuffersMessage::BufferList&) { return {}; }

}  // namespace tarq_emulator
