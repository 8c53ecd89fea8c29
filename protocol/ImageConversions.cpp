/*
 * Converts camera captures, background images and device calibration between the system's records
 * and the protobuf messages, and builds the matching FlatBuffers tables. Writers put pixels
 * through SetImageFields. Readers first check that the width, height and data fields are present
 * (Complete) and that the sent bytes cover width x height pixels (CoveredBySentData), and only
 * then let CopyPixels allocate the target and copy. Calibration travels as the fixed-size byte
 * block of a CalibrationRecord; the protobuf and FlatBuffers readers both go through
 * ParseCarriedRecord, so they share its checks and exception texts. For a raw image, a non-empty
 * four-byte image of the chosen camera wins over the one-byte image: the protobuf path reduces it
 * to bytes, while the table path sends only its size, marks it four bytes per pixel and halves the
 * scales.
 */
#include "protocol/ImageConversions.h"

#include <cstring>
#include <string>

#include "protocol/ByteReduction.h"
#include "protocol/Tarq.pb.h"
#include "protocol/Tarq_generated.h"

namespace {

// Values written to the format field of a RawImageTable, one for each pixel width.
constexpr int16_t kOneByteFormat = 0;
constexpr int16_t kFourByteFormat = 4;

// Every per-camera member of ImageSourceRecord is a two-element array, so this check keeps the
// camera index within those arrays.
bool ValidCamera(int camera) { return camera == 0 || camera == 1; }

// A zero or negative dimension counts as empty; callers then fall back to the one-byte image of
// the same camera.
bool HasPixels(const FastImage<uint32_t>& image) { return image.width > 0 && image.height > 0; }

// Width, height and pixel bytes of an image into an Image-like message. An image whose
// pixels cannot be read (null data, negative size) is written as an empty 0 x 0 image.
template <typename T, typename ImageMessage>
void SetImageFields(const FastImage<T>& image, ImageMessage* message) {
  const size_t pixels = image.PixelCount();
  if (image.width < 0 || image.height < 0 || (pixels != 0 && image.data == nullptr)) {
    message->set_width(0);
    message->set_height(0);
    message->set_data(std::string());
    return;
  }
  message->set_width(image.width);
  message->set_height(image.height);
  // The byte count is pixels times the pixel size: a 640 x 480 one-byte image sends 307,200 bytes,
  // and a 16-bit image of that size sends 614,400.
  message->set_data(reinterpret_cast<const char*>(image.data), pixels * sizeof(T));
}

// Whether an Image-like message describes an image of T pixels whose data covers it.
template <typename T, typename ImageMessage>
bool CoveredBySentData(const ImageMessage& message) {
  if (message.width() < 0 || message.height() < 0)
    return false;
  // Both dimensions are known to be non-negative here, and widening them to 64 bits before
  // multiplying keeps the product from overflowing: 65536 x 65536 x 2 is still compared correctly.
  // Data longer than needed is accepted.
  const uint64_t bytes = uint64_t(uint32_t(message.width())) * uint64_t(uint32_t(message.height())) * sizeof(T);
  return message.data().size() >= bytes;
}

template <typename ImageMessage>
bool Complete(const ImageMessage& message) {
  // Only presence is tested, not the values, so a width explicitly set to 0 still counts as
  // complete.
  return message.has_width() && message.has_height() && message.has_data();
}

// Allocates `buffer` for the message's size and copies its pixels; the message was checked.
template <typename T, typename ImageMessage>
bool CopyPixels(const ImageMessage& message, FastImage<T>* buffer) {
  // Allocate may refuse the size, and then nothing is copied and the caller gets false.
  if (!buffer->Allocate(message.width(), message.height()))
    return false;
  const size_t bytes = buffer->PixelCount() * sizeof(T);
  // With zero pixels the copy is skipped, because the buffer's data pointer may then be null.
  if (bytes != 0)
    std::memcpy(buffer->data, message.data().data(), bytes);
  return true;
}

// Shared by the RawImage, SourceImage and Calibration writers, so all three carry identical record
// bytes.
void SetRecord(const DeviceCalibration& calibration, Tarq::Message::Calibration* message) {
  const CalibrationRecord record(calibration);
  message->set_record(reinterpret_cast<const char*>(record.data()), record.size());
}

// Checks the length of carried record bytes and parses them into `calibration`; like every
// conversion, a null target makes it do nothing.
void ParseCarriedRecord(const unsigned char* bytes, size_t size, bool present, DeviceCalibration* calibration) {
  // The null target is tested first, so a null target returns quietly even when the bytes are
  // absent or have the wrong length.
  if (calibration == nullptr)
    return;
  if (!present)
    throw calibration_exception("Could not deserialize from an empty buffer");
  // Only the exact length is accepted, whether the bytes are shorter or longer.
  if (size != CalibrationRecord::kSize)
    throw calibration_exception("Invalid serialized calibration buffer size");
  // The fixed-extent span relies on the length check above for its kSize readable bytes.
  const CalibrationRecord record(
      std::span<const unsigned char, CalibrationRecord::kSize>(bytes, CalibrationRecord::kSize));
  *calibration = record;
}

}  // namespace

void RawImageFromSource(const DeviceCalibration& calibration, const ImageSourceRecord& source,
                        Tarq::Message::RawImage* message, int camera) {
  // An invalid camera index returns before anything is written, so the message stays exactly as it
  // was.
  if (message == nullptr || !ValidCamera(camera))
    return;
  message->set_camera_index(camera);
  // Offsets belong to the chosen camera; both cameras share the two scales.
  message->set_float_4(source.offset_x[camera]);
  message->set_float_5(source.offset_y[camera]);
  message->set_float_6(source.scale_x);
  message->set_float_7(source.scale_y);
  SetRecord(calibration, message->mutable_calibration());

  Tarq::Message::Image* image = message->mutable_image();
  const FastImage<uint32_t>& wide = source.images32[camera];
  // Without a four-byte image, the one-byte image of the same camera is sent as it is.
  if (!HasPixels(wide)) {
    SetImageFields(source.images[camera], image);
    return;
  }
  // Each thread reduces in its own work buffers, which keep their storage between calls.
  thread_local ByteReduction reduction;
  // Result is only valid until the next Reduce on the same thread, and it is used before this
  // function returns.
  if (reduction.Reduce(wide)) {
    SetImageFields(reduction.Result(), image);
  } else {
    SetImageFields(FastImage<uint8_t>(), image);
  }
}

// Only the one-byte images of both cameras are sent, never images32, and the inverse scales are
// left out because the reader derives them again.
void SourceImageToMessage(const DeviceCalibration& calibration, const ImageSourceRecord& source,
                          Tarq::Message::SourceImage* message) {
  if (message == nullptr)
    return;
  message->set_int64_2(source.int64_2);
  message->set_int64_3(source.int64_3);
  message->set_int32_4(source.int32_4);
  message->set_int32_5(source.int32_5);
  message->set_float_6(source.offset_x[0]);
  message->set_float_7(source.offset_y[0]);
  message->set_float_8(source.offset_x[1]);
  message->set_float_9(source.offset_y[1]);
  message->set_float_10(source.scale_x);
  message->set_float_11(source.scale_y);
  message->set_float_12(source.float_12);
  message->set_float_13(source.float_13);
  message->set_float_14(source.float_14);
  message->set_float_15(source.float_15);
  message->set_float_16(source.float_16);
  message->set_float_17(source.float_17);
  message->set_float_18(source.float_18);
  message->set_bool_23(source.bool_23);
  message->set_float_24(source.float_24);
  message->set_int32_25(source.int32_25);
  message->set_float_26(source.float_26);
  message->set_float_27(source.float_27);
  SetRecord(calibration, message->mutable_calibration());
  SetImageFields(source.images[0], message->mutable_camera0_image());
  SetImageFields(source.images[1], message->mutable_camera1_image());
}

bool SourceImageFromMessage(const Tarq::Message::SourceImage& message, ImageSourceRecord* source) {
  if (source == nullptr)
    return false;
  // Every presence test runs before the first write, so a rejected message leaves the record
  // untouched. The float and bool fields are not tested, and when absent they read as their
  // defaults.
  if (!message.has_int64_2() || !message.has_int64_3() || !message.has_int32_4() || !message.has_int32_5() ||
      !message.has_calibration() || !message.has_camera0_image() || !message.has_camera1_image()) {
    return false;
  }
  source->int64_2 = message.int64_2();
  source->int64_3 = message.int64_3();
  source->int32_4 = message.int32_4();
  source->int32_5 = message.int32_5();
  source->offset_x[0] = message.float_6();
  source->offset_y[0] = message.float_7();
  source->offset_x[1] = message.float_8();
  source->offset_y[1] = message.float_9();
  source->scale_x = message.float_10();
  source->scale_y = message.float_11();
  // The inverses are derived from the received scales rather than carried on the wire.
  source->inverse_scale_x = 1.0f / message.float_10();
  source->inverse_scale_y = 1.0f / message.float_11();
  source->float_12 = message.float_12();
  source->float_13 = message.float_13();
  source->float_14 = message.float_14();
  source->float_15 = message.float_15();
  source->float_16 = message.float_16();
  source->float_17 = message.float_17();
  source->float_18 = message.float_18();
  source->float_24 = message.float_24();
  source->float_26 = message.float_26();
  source->float_27 = message.float_27();
  source->bool_23 = message.bool_23();
  source->int32_25 = message.int32_25();
  // The results of these two calls are not checked. A camera image that fails the checks of
  // ImageFromMessage keeps its previous buffer, and the function still returns true.
  ImageFromMessage(message.camera0_image(), &source->images[0]);
  ImageFromMessage(message.camera1_image(), &source->images[1]);
  return true;
}

bool ImageFromMessage(const Tarq::Message::Image& image, FastImage<uint8_t>* buffer) {
  // One byte per pixel, so the data must hold at least width x height bytes.
  if (buffer == nullptr || !Complete(image) || !CoveredBySentData<uint8_t>(image))
    return false;
  return CopyPixels(image, buffer);
}

bool BackgroundToMessage(const BackgroundRecord& record, Tarq::Message::Background* message) {
  if (message == nullptr || record.images[0] == nullptr || record.images[1] == nullptr)
    return false;
  message->set_int64_4(record.int64_4);
  message->set_int64_2(record.int64_2);
  // Grows the list to two entries when needed; entries past the second are kept as they were.
  while (message->images_size() < 2)
    message->add_images();
  SetImageFields(*record.images[0], message->mutable_images(0));
  SetImageFields(*record.images[1], message->mutable_images(1));
  return true;
}

bool BackgroundFromMessage(const Tarq::Message::Background& message, BackgroundRecord* record) {
  if (record == nullptr || record->images[0] == nullptr || record->images[1] == nullptr)
    return false;
  if (!message.has_string_3() || message.images_size() < 2)
    return false;
  // Both images are validated before any field is written, so a bad second image still leaves the
  // record unchanged. An incomplete image is skipped here, not rejected.
  for (int i = 0; i < 2; ++i) {
    const auto& image = message.images(i);
    if (Complete(image) && !CoveredBySentData<uint16_t>(image))
      return false;
  }
  record->int64_4 = message.int64_4();
  record->int64_2 = message.int64_2();
  for (int i = 0; i < 2; ++i) {
    const auto& image = message.images(i);
    // An incomplete image leaves its target buffer as it was.
    if (Complete(image))
      CopyPixels(image, record->images[i]);
  }
  return true;
}

void CalibrationToMessage(const DeviceCalibration& calibration, Tarq::Message::Calibration* message) {
  if (message == nullptr)
    return;
  SetRecord(calibration, message);
}

void CalibrationFromMessage(const Tarq::Message::Calibration& message, DeviceCalibration* calibration) {
  const std::string& bytes = message.record();
  // The field's presence is passed on separately, so a present but empty record is reported as a
  // wrong size, not as an empty buffer.
  ParseCarriedRecord(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), message.has_record(),
                     calibration);
}

void CalibrationFromFlatBuffer(const CalibrationTable& table, DeviceCalibration* calibration) {
  const auto* record = table.record();
  // A missing vector becomes an absent record, which gives the "empty buffer" error.
  ParseCarriedRecord(record != nullptr ? record->data() : nullptr, record != nullptr ? record->size() : 0,
                     record != nullptr, calibration);
}

flatbuffers::Offset<CalibrationTable> CalibrationToFlatBuffer(const DeviceCalibration& calibration,
                                                              flatbuffers::FlatBufferBuilder& builder) {
  const CalibrationRecord record(calibration);
  // The byte vector is created before the table builder starts, because FlatBuffers does not allow
  // a vector to be created while a table is under construction.
  auto bytes = builder.CreateVector(record.data(), record.size());
  CalibrationTableBuilder table(builder);
  table.add_record(bytes);
  return table.Finish();
}

flatbuffers::Offset<RawImageTable> RawImageToFlatBuffer(const DeviceCalibration& calibration,
                                                        const ImageSourceRecord& source,
                                                        flatbuffers::FlatBufferBuilder& builder, int camera) {
  // For an invalid camera the offset is 0 and nothing is added to the builder; callers must not
  // treat 0 as a table.
  if (!ValidCamera(camera))
    return 0;
  // The nested tables are finished before the outer table builder starts, for the same FlatBuffers
  // rule; the scoped block ends the image builder first.
  auto calibrationTable = CalibrationToFlatBuffer(calibration, builder);

  const FastImage<uint32_t>& wide = source.images32[camera];
  const bool fourBytes = HasPixels(wide);
  flatbuffers::Offset<ImageTable> image;
  {
    ImageTableBuilder table(builder);
    if (fourBytes) {
      table.add_width(wide.width);
      table.add_height(wide.height);
      table.add_bytes_per_pixel(4);
    } else {
      table.add_width(source.images[camera].width);
      table.add_height(source.images[camera].height);
      table.add_bytes_per_pixel(1);
    }
    image = table.Finish();
  }
  // The scales are halved for four-byte images: a scale_x of 2 is written as 1.
  const float scale = fourBytes ? 0.5f : 1.0f;
  RawImageTableBuilder entry(builder);
  entry.add_calibration(calibrationTable);
  entry.add_camera_index(camera);
  entry.add_image(image);
  entry.add_format(fourBytes ? kFourByteFormat : kOneByteFormat);
  entry.add_offset_x(source.offset_x[camera]);
  entry.add_offset_y(source.offset_y[camera]);
  entry.add_scale_x(source.scale_x * scale);
  entry.add_scale_y(source.scale_y * scale);
  return entry.Finish();
}

namespace {

double ElementOr0(std::span<const double> values, size_t index) { return index < values.size() ? values[index] : 0.0; }

}  // namespace

flatbuffers::Offset<Vector3Table> Vector3ToFlatBuffer(std::span<const double> vector,
                                                      flatbuffers::FlatBufferBuilder& builder) {
  // With a span of two elements the table is (v[0], v[1], 0).
  return CreateVector3Table(builder, ElementOr0(vector, 0), ElementOr0(vector, 1), ElementOr0(vector, 2));
}

flatbuffers::Offset<Matrix3Table> Matrix3ToFlatBuffer(std::span<const double> matrix, size_t rows,
                                                      flatbuffers::FlatBufferBuilder& builder) {
  flatbuffers::Offset<Vector3Table> bases[3];
  for (size_t column = 0; column < 3; ++column) {
    // Element (r, c) sits at c * rows + r. With rows = 4, column 1 starts at index 4, so bases[1]
    // is elements 4, 5 and 6; when rows < 3, the rows that are missing read 0.
    const double x = rows > 0 ? ElementOr0(matrix, column * rows + 0) : 0.0;
    const double y = rows > 1 ? ElementOr0(matrix, column * rows + 1) : 0.0;
    const double z = rows > 2 ? ElementOr0(matrix, column * rows + 2) : 0.0;
    bases[column] = CreateVector3Table(builder, x, y, z);
  }
  return CreateMatrix3Table(builder, bases[0], bases[1], bases[2]);
}
