#pragma once
// Received image and tracked-quad messages for the image, mask and tracked-quad tests.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "api/ImageImplementation.h"
#include "calibration/DeviceCalibration.h"
#include "protocol/FlatBuffersMessage.h"
#include "protocol/Tarq_generated.h"
#include "tools/emulator/FlatBuffersEvents.h"

namespace tarq_test {

// A received message holding `buffers`, as the link keeps it.
inline std::shared_ptr<FlatBuffersMessage> Received(FlatBuffersMessage::BufferList buffers) {
  return std::make_shared<FlatBuffersMessage>(std::move(buffers));
}

// The 156-byte record of a distortion-free calibration: focal length `focal` for both cameras,
// principal point (ox, oy), rectified focal length equal to `focal` and no rotation, so that
// the ray of slopes (u, v) lands on sensor pixel (ox + focal u, oy + focal v). `radial` sets the
// first radial coefficient of both cameras.
inline std::vector<unsigned char> PinholeRecord(float focal, float ox, float oy, float radial = 0.0f) {
  CameraModel camera;
  camera.params.focal = focal;
  camera.params.offset[0] = ox;
  camera.params.offset[1] = oy;
  camera.params.radial[0] = radial;
  camera.params.rectifiedFocal = focal;
  const DeviceCalibration calibration(1, 120, 40.0f, 0.0f, camera, camera);
  const CalibrationRecord record(calibration);
  return std::vector<unsigned char>(record.bytes.begin(), record.bytes.end());
}

// One image entry with everything under the test's control; pixels are given inline, attached,
// or both.
struct ImageEntry {
  int32_t id = 0;
  std::optional<int32_t> width = 4;  // nothing: the field is left out
  std::optional<int32_t> height = 2;
  int32_t bytesPerPixel = 1;
  std::optional<std::vector<unsigned char>> inlinePixels;  // nothing: no data vector
  bool pixelTable = true;
  std::vector<unsigned char> calibration;  // empty: no calibration table
  float offsetX = 0, offsetY = 0, scaleX = 1, scaleY = 1;
};

// An image event with `entries` and `attachments` out-of-band buffers (before the table
// buffer, in order).
inline std::shared_ptr<FlatBuffersMessage> ImageMessage(
    int64_t sequenceId, const std::vector<ImageEntry>& entries,
    const std::vector<std::vector<unsigned char>>& attachments = {}) {
  tarq_emulator::FlatBuffersMessageBuilder out;
  for (const auto& attachment : attachments)
    out.Attach(attachment);
  auto& fbb = out.Builder();
  fbb.ForceDefaults(true);  // a field given as 0 is present
  std::vector<flatbuffers::Offset<RawImageTable>> tables;
  for (const ImageEntry& entry : entries) {
    flatbuffers::Offset<CalibrationTable> calibration;
    if (!entry.calibration.empty())
      calibration = CreateCalibrationTable(fbb, 0, 0, fbb.CreateVector(entry.calibration));
    flatbuffers::Offset<ImageTable> pixels;
    if (entry.pixelTable) {
      flatbuffers::Offset<flatbuffers::Vector<uint8_t>> data;
      if (entry.inlinePixels)
        data = fbb.CreateVector(*entry.inlinePixels);
      ImageTableBuilder image(fbb);
      if (entry.width)
        image.add_width(*entry.width);
      if (entry.height)
        image.add_height(*entry.height);
      image.add_bytes_per_pixel(entry.bytesPerPixel);
      if (entry.inlinePixels)
        image.add_data(data);
      pixels = image.Finish();
    }
    RawImageTableBuilder table(fbb);
    if (!entry.calibration.empty())
      table.add_calibration(calibration);
    table.add_camera_index(entry.id);
    if (entry.pixelTable)
      table.add_image(pixels);
    table.add_offset_x(entry.offsetX);
    table.add_offset_y(entry.offsetY);
    table.add_scale_x(entry.scaleX);
    table.add_scale_y(entry.scaleY);
    tables.push_back(table.Finish());
  }
  const auto frame = CreateImageFrameTable(fbb, sequenceId, fbb.CreateVector(tables));
  EventTableBuilder event(fbb);
  event.add_type(tarq_emulator::kImageEventKind);
  event.add_image_frame(frame);
  return Received(out.FinishEvent(event.Finish()));
}

}  // namespace tarq_test
