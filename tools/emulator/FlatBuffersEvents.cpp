/*
 * Builds event messages as lists of separately owned buffers. A FlatBuffersMessageBuilder collects
 * optional attachments, used for pixel data kept outside the tables, next to its FlatBuffers
 * table. Finish returns a fresh copy of each attachment in Attach order, with the serialized
 * message last. Each Make* function creates child tables and vectors before starting the builder
 * of their parent, wraps the result in an EventTable, and lets FinishEvent wrap that in a
 * MessageTable. ForceDefaults makes fields be written even when they equal their schema default.
 */
#include "tools/emulator/FlatBuffersEvents.h"

#include <cstring>

#include "protocol/Tarq_generated.h"

namespace tarq_emulator {

namespace {

// Copies `size` bytes into a new array. An empty input still allocates one byte, while the
// recorded size stays 0.
std::shared_ptr<FlatBuffersMessage::Buffer> OwnedBuffer(const unsigned char* data, std::size_t size) {
  const auto n = static_cast<uint32_t>(size);
  auto buffer = std::make_shared<FlatBuffersMessage::Buffer>(new unsigned char[n == 0 ? 1 : n], n, n, true);
  if (n > 0)
    std::memcpy(buffer->data, data, n);
  return buffer;
}

// The pixels go either into the image table as a data vector or out as an attachment. In the
// attachment case, the table holds only width, height and bytes per pixel, and the index Attach
// returns is not used.
flatbuffers::Offset<ImageTable> AddPixels(FlatBuffersMessageBuilder& out, int32_t width, int32_t height,
                                          int32_t bytes_per_pixel, const std::vector<unsigned char>& pixels,
                                          bool inTable) {
  auto& fbb = out.Builder();
  flatbuffers::Offset<flatbuffers::Vector<uint8_t>> data;
  // The data vector must be created before ImageTableBuilder starts, because FlatBuffers cannot
  // create a vector while a table is being built.
  if (inTable)
    data = fbb.CreateVector(pixels);
  else
    out.Attach(pixels);
  ImageTableBuilder image(fbb);
  image.add_width(width);
  image.add_height(height);
  image.add_bytes_per_pixel(bytes_per_pixel);
  if (inTable)
    image.add_data(data);
  return image.Finish();
}

flatbuffers::Offset<Vector3Table> AddVector3(flatbuffers::FlatBufferBuilder& fbb, const std::array<double, 3>& v) {
  return CreateVector3Table(fbb, v[0], v[1], v[2]);
}

}  // namespace

int32_t FlatBuffersMessageBuilder::Attach(std::vector<unsigned char> bytes) {
  attachments_.push_back(std::move(bytes));
  // The index is the attachment's position. Finish emits attachments first, so it is also its
  // position in the returned list: the first Attach gives 0.
  return static_cast<int32_t>(attachments_.size() - 1);
}

FlatBuffersMessage::BufferList FlatBuffersMessageBuilder::Finish(flatbuffers::Offset<MessageTable> root) {
  builder_.Finish(root);
  FlatBuffersMessage::BufferList buffers;
  buffers.reserve(attachments_.size() + 1);
  for (const auto& attachment : attachments_)
    buffers.push_back(OwnedBuffer(attachment.data(), attachment.size()));
  // The serialized message always comes after every attachment.
  buffers.push_back(OwnedBuffer(builder_.GetBufferPointer(), builder_.GetSize()));
  // Only the attachments are cleared; builder_ keeps its finished buffer.
  attachments_.clear();
  return buffers;
}

FlatBuffersMessage::BufferList FlatBuffersMessageBuilder::FinishEvent(flatbuffers::Offset<EventTable> event) {
  MessageTableBuilder root(builder_);
  root.add_type(kFlatBuffersEventEnvelope);
  root.add_event(event);
  return Finish(root.Finish());
}

FlatBuffersMessage::BufferList MakeImageEvent(int64_t sequenceId, const std::vector<CameraImage>& images) {
  FlatBuffersMessageBuilder out;
  auto& fbb = out.Builder();
  fbb.ForceDefaults(true);
  std::vector<flatbuffers::Offset<RawImageTable>> entries;
  for (const CameraImage& image : images) {
    flatbuffers::Offset<CalibrationTable> calibration;
    // The calibration is created before the entry builder starts, and is added only when present,
    // so entries without one simply lack the field.
    if (!image.calibration.empty())
      calibration = CreateCalibrationTable(fbb, 0, 0, fbb.CreateVector(image.calibration));
    const auto pixels =
        AddPixels(out, image.width, image.height, image.bytes_per_pixel, image.pixels, image.pixels_in_table);
    RawImageTableBuilder entry(fbb);
    if (!image.calibration.empty())
      entry.add_calibration(calibration);
    entry.add_camera_index(image.camera_index);
    entry.add_image(pixels);
    entry.add_format(image.format);
    entry.add_offset_x(image.offset_x);
    entry.add_offset_y(image.offset_y);
    entry.add_scale_x(image.scale_x);
    entry.add_scale_y(image.scale_y);
    entries.push_back(entry.Finish());
  }
  const auto frame = CreateImageFrameTable(fbb, sequenceId, fbb.CreateVector(entries));
  EventTableBuilder event(fbb);
  event.add_type(kImageEventKind);
  event.add_image_frame(frame);
  return out.FinishEvent(event.Finish());
}

FlatBuffersMessage::BufferList MakeTrackedQuadEvent(const TrackedQuadUpdate& update) {
  FlatBuffersMessageBuilder out;
  auto& fbb = out.Builder();
  fbb.ForceDefaults(true);
  std::vector<flatbuffers::Offset<MaskTable>> masks;
  for (const QuadMask& mask : update.masks) {
    const auto pixels = AddPixels(out, mask.width, mask.height, 1, mask.pixels, mask.pixels_in_table);
    masks.push_back(CreateMaskTable(fbb, mask.id, mask.offset_x, mask.offset_y, pixels));
  }
  // Orientation and position are optional: each is built only when set, and is otherwise left out
  // of the quad.
  flatbuffers::Offset<Matrix3Table> orientation;
  if (update.orientation) {
    const auto& m = *update.orientation;
    orientation = CreateMatrix3Table(fbb, AddVector3(fbb, m[0]), AddVector3(fbb, m[1]), AddVector3(fbb, m[2]));
  }
  flatbuffers::Offset<Vector3Table> position;
  if (update.position)
    position = AddVector3(fbb, *update.position);
  QuadTableBuilder quad(fbb);
  quad.add_width(update.width);
  quad.add_height(update.height);
  quad.add_resolution_x(update.resolution_x);
  quad.add_resolution_y(update.resolution_y);
  quad.add_visible(update.visible);
  if (update.orientation)
    quad.add_orientation(orientation);
  if (update.position)
    quad.add_position(position);
  const auto quadOffset = quad.Finish();
  // The mask vector is created after the quad is finished and before the next table builder
  // starts, keeping to FlatBuffers' rule that only one table is built at a time.
  const auto maskVector = fbb.CreateVector(masks);
  TrackedQuadEventTableBuilder table(fbb);
  table.add_int64_0(update.marker);
  table.add_frame_id(update.sequence_id);
  table.add_quad(quadOffset);
  table.add_masks(maskVector);
  const auto tableOffset = table.Finish();
  EventTableBuilder event(fbb);
  event.add_type(kTrackedQuadEventKind);
  event.add_tracked_quad(tableOffset);
  return out.FinishEvent(event.Finish());
}

FlatBuffersMessage::BufferList MakeBugReportEvent(bool active, float progress, float duration) {
  FlatBuffersMessageBuilder out;
  auto& fbb = out.Builder();
  fbb.ForceDefaults(true);
  const auto state = CreateBugReportTable(fbb, active, progress, duration);
  EventTableBuilder event(fbb);
  event.add_type(kBugReportEventKind);
  event.add_bug_report(state);
  return out.FinishEvent(event.Finish());
}

// A deep copy: each buffer gets its own memory, so the copy outlives the originals. Null entries
// stay null, in the same positions.
FlatBuffersMessage::BufferList CopyBuffers(const FlatBuffersMessage::BufferList& buffers) {
  FlatBuffersMessage::BufferList copy;
  copy.reserve(buffers.size());
  for (const auto& buffer : buffers)
    copy.push_back(buffer ? OwnedBuffer(buffer->data, buffer->size) : nullptr);
  return copy;
}

}  // namespace tarq_emulator
