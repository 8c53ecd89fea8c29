#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <flatbuffers/flatbuffers.h>

#include "calibration/DeviceCalibration.h"
#include "protocol/FastImage.h"

// The generated messages and tables are only named here; callers that build or read them
// include "protocol/Tarq.pb.h" or "protocol/Tarq_generated.h" themselves.
namespace Tarq::Message {
class Background;
class Calibration;
class Image;
class RawImage;
class SourceImage;
}  // namespace Tarq::Message
struct CalibrationTable;
struct Matrix3Table;
struct RawImageTable;
struct Vector3Table;

// Camera images and device calibration in both wire formats.

// The images and parameters of both cameras of one capture. Four-byte images, when not
// empty, are preferred over the one-byte ones.
struct ImageSourceRecord {
  FastImage<uint8_t> images[2];
  FastImage<uint32_t> images32[2];
  int32_t int32_25 = 0;
  int64_t int64_2 = 0;
  int64_t int64_3 = 0;
  int32_t int32_4 = 0;
  int32_t int32_5 = 0;
  float offset_x[2] = {0, 0};  // x offset of each camera's image in sensor pixels
  float offset_y[2] = {0, 0};
  float scale_x = 0;  // sensor pixels per image pixel (both cameras)
  float scale_y = 0;
  float inverse_scale_x = 0;  // 1 / scale_x, set when read from a message
  float inverse_scale_y = 0;
  float float_26 = 0;
  float float_27 = 0;
  float float_12 = 0;
  float float_13 = 0;
  float float_14 = 0;
  float float_15 = 0;
  float float_16 = 0;
  float float_17 = 0;
  float float_18 = 0;
  float float_24 = 0;
  bool bool_23 = false;
};

// Two 16-bit background images (not owned) with their two identifiers.
struct BackgroundRecord {
  int64_t int64_4 = 0;
  int64_t int64_2 = 0;
  FastImage<uint16_t>* images[2] = {nullptr, nullptr};
};

// Fills one RawImage for camera 0 or 1 (other cameras change nothing): parameters, the
// calibration record and the image. A four-byte image is reduced to one byte per pixel;
// when the reduction fails its image errors are written and the image is sent empty
// (0 x 0). Safe to call from several threads at once.
void RawImageFromSource(const DeviceCalibration& calibration, const ImageSourceRecord& source,
                        Tarq::Message::RawImage* message, int camera);

void SourceImageToMessage(const DeviceCalibration& calibration, const ImageSourceRecord& source,
                          Tarq::Message::SourceImage* message);
// False, changing nothing, unless the identifiers, the calibration and both images are
// present. The calibration itself is read by CalibrationFromMessage.
bool SourceImageFromMessage(const Tarq::Message::SourceImage& message, ImageSourceRecord* source);

// False, changing nothing, when a field is missing, a dimension is negative, the data is
// shorter than width x height bytes or the width is refused by FastImage::Allocate.
bool ImageFromMessage(const Tarq::Message::Image& image, FastImage<uint8_t>* buffer);

bool BackgroundToMessage(const BackgroundRecord& record, Tarq::Message::Background* message);
// False, changing nothing, when an image pointer is null, string_3 is absent, fewer than
// two images are sent, or a complete image has a negative size or too few bytes.
bool BackgroundFromMessage(const Tarq::Message::Background& message, BackgroundRecord* record);

// The 156-byte calibration record in the Calibration message's `record` field. Reading
// throws calibration_exception when the field is absent or not exactly 156 bytes long,
// and passes on the record parser's own errors; a null target does nothing.
void CalibrationToMessage(const DeviceCalibration& calibration, Tarq::Message::Calibration* message);
void CalibrationFromMessage(const Tarq::Message::Calibration& message, DeviceCalibration* calibration);

// The same checks and texts for the record vector of a CalibrationTable.
void CalibrationFromFlatBuffer(const CalibrationTable& table, DeviceCalibration* calibration);
inline void CalibrationFromFlatBuffer(DeviceCalibration& calibration, const CalibrationTable& table) {
  CalibrationFromFlatBuffer(table, &calibration);
}

// FlatBuffers builders; each returns the offset of the table it finished. Scalars equal to
// their defaults are left out unless the builder forces defaults. No pixels go into the
// tables: a sender puts the chosen image's pixels in the out-of-band buffer at position
// camera_index.
flatbuffers::Offset<CalibrationTable> CalibrationToFlatBuffer(const DeviceCalibration& calibration,
                                                              flatbuffers::FlatBufferBuilder& builder);
flatbuffers::Offset<RawImageTable> RawImageToFlatBuffer(const DeviceCalibration& calibration,
                                                        const ImageSourceRecord& source,
                                                        flatbuffers::FlatBufferBuilder& builder, int camera);
// A dense column of doubles: x, y, z are elements 0, 1, 2 (missing elements read 0).
flatbuffers::Offset<Vector3Table> Vector3ToFlatBuffer(std::span<const double> vector,
                                                      flatbuffers::FlatBufferBuilder& builder);
// A dense column-major matrix with `rows` rows and three columns; the bases are the first
// three rows of columns 0, 1 and 2 (missing elements read 0).
flatbuffers::Offset<Matrix3Table> Matrix3ToFlatBuffer(std::span<const double> matrix, size_t rows,
                                                      flatbuffers::FlatBufferBuilder& builder);
