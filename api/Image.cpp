/*
 * Backs the Image and Mask handles. Each handle owns an implementation that keeps its flatbuffer
 * message alive and points into that message's tables. MakeImageList and MakeMaskList walk root,
 * event, frame and entries, and produce an empty list when any level is missing or the entries
 * exceed kMaxListedImages. An image computes its distortion map lazily through GetDistortion,
 * which keeps the map per image and shares it across images with equal DistortionKeys through a
 * process-wide cache of weak references, so a map lives only while some image holds it.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <compare>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/FrameHandles.h"
#include "api/ImageImplementation.h"
#include "protocol/ImageConversions.h"
#include "protocol/Tarq_generated.h"

namespace Tarq {

namespace {

// Message of the error thrown when an image has no calibration or pixel table, or has a camera
// other than 0 or 1.
constexpr const char* kNoCalibration = "Calibration data not found for image";

// Everything a distortion map is computed from. Two images with equal keys have equal maps, so
// images made again from the same message entry (images() makes new ones on every call), or
// from another message with the same calibration and geometry, share one map and one parsed
// calibration.
struct DistortionKey {
  // No int32 width or height can equal this value, so it marks an absent field without colliding
  // with any sent value.
  static constexpr int64_t kNoField = std::numeric_limits<int64_t>::min();

  // The calibration bytes are compared whole, so any byte difference gives a separate map.
  std::array<unsigned char, CalibrationRecord::kSize> record{};
  int32_t camera = 0;
  std::array<uint32_t, 4> offsetAndScale{};  // bit patterns: -0.0 and NaNs stay apart
  // kNoField when the pixel table has no such field: a sent -1 gives another map than none.
  int64_t width = kNoField;
  int64_t height = kNoField;

  // The defaulted comparison orders keys field by field, which std::map needs. Holding the floats
  // as bit patterns keeps that order strict even with NaNs, where float comparison would not.
  auto operator<=>(const DistortionKey&) const = default;
};

// Maps that some image still holds, by key. Entries whose map is gone are swept on insertion,
// so the cache holds at most as many entries as maps in use plus the expired ones of one sweep.
//
// Lock order: mutex_ is a leaf; an image's distortion mutex may be held when it is taken.
class DistortionCache {
public:
  // Created on first use and never destroyed, so calls made during static destruction still find
  // it.
  static DistortionCache& Instance() {
    static DistortionCache* const cache = new DistortionCache;
    return *cache;
  }

  std::shared_ptr<const ImageImplementation::Distortion> Find(const DistortionKey& key) {
    MutexLock lock(mutex_);
    const auto found = maps_.find(key);
    // An expired entry locks to null, which tells the caller to build the map again.
    return found != maps_.end() ? found->second.lock() : nullptr;
  }

  // Keeps `built` unless another image stored a live map under the key first; returns the
  // map to use.
  std::shared_ptr<const ImageImplementation::Distortion> Insert(
      const DistortionKey& key, std::shared_ptr<const ImageImplementation::Distortion> built) {
    MutexLock lock(mutex_);
    // Sweeping here bounds the cache without a separate cleanup pass.
    std::erase_if(maps_, [](const auto& entry) { return entry.second.expired(); });
    auto [position, inserted] = maps_.try_emplace(key, built);
    if (!inserted) {
      // Two images that both missed in Find may build maps at the same time. The first map stored
      // stays shared, and the later build is dropped with the caller's temporary.
      if (auto existing = position->second.lock()) {
        return existing;
      }
      // An entry can still expire after the sweep, because the last holder releases its map
      // without taking mutex_. Such an entry is taken over by the new map.
      position->second = built;
    }
    return built;
  }

private:
  Mutex mutex_;
  std::map<DistortionKey, std::weak_ptr<const ImageImplementation::Distortion>> maps_ TARQ_GUARDED_BY(mutex_);
};

// The key of an image's map, or nothing when the image's calibration cannot be a record (its
// build throws and nothing is cached).
bool KeyOf(const ImageImplementation& image, DistortionKey& key) {
  const flatbuffers::Vector<uint8_t>* record = image.calibrationTable_->record();
  // A record of any size other than kSize cannot be keyed, and GetDistortion then builds without
  // the cache.
  if (record == nullptr || record->size() != CalibrationRecord::kSize) {
    return false;
  }
  std::memcpy(key.record.data(), record->data(), CalibrationRecord::kSize);
  key.camera = image.camera_;
  key.offsetAndScale = {std::bit_cast<uint32_t>(image.offsetX_), std::bit_cast<uint32_t>(image.offsetY_),
                        std::bit_cast<uint32_t>(image.scaleX_), std::bit_cast<uint32_t>(image.scaleY_)};
  // An absent field is keyed as kNoField rather than as what width() reads for it, so it stays
  // apart from any sent value.
  key.width =
      TableHasField(*image.pixelTable_, ImageTable::VT_WIDTH) ? image.pixelTable_->width() : DistortionKey::kNoField;
  key.height =
      TableHasField(*image.pixelTable_, ImageTable::VT_HEIGHT) ? image.pixelTable_->height() : DistortionKey::kNoField;
  return true;
}

const ImageImplementation& ImageOf(const Interface& handle) { return implementationOf<ImageImplementation>(handle); }
const MaskImplementation& MaskOf(const Interface& handle) { return implementationOf<MaskImplementation>(handle); }

const CameraModel& CameraOf(const ImageImplementation& image, const ImageImplementation::Distortion& distortion) {
  // Relies on camera_ being 0 or 1. GetDistortion throws before any use otherwise, and every
  // caller goes through it first.
  return distortion.calibration.cameras[image.camera_];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records.

ImageImplementation::Distortion::Distortion() : calibration(100.0f, 40.0f) {}

// Fields start in the invalid state, so a null message or table leaves id -1, which is how the
// invalid image is made. Otherwise id_ and camera_ both take the table's camera index.
ImageImplementation::ImageImplementation(std::shared_ptr<FlatBuffersMessage> message, const RawImageTable* table,
                                         int64_t sequenceId)
    : sequenceId_(sequenceId),
      id_(-1),
      camera_(0),
      message_(std::move(message)),
      pixelTable_(nullptr),
      data_(nullptr),
      dataLength_(0),
      format_(0),
      calibrationTable_(nullptr),
      offsetX_(0),
      offsetY_(0),
      scaleX_(0),
      scaleY_(0) {
  if (message_ == nullptr || table == nullptr) {
    return;
  }
  id_ = table->camera_index();
  camera_ = id_;
  pixelTable_ = table->image();
  const PixelData pixels = message_->GetPixels(pixelTable_, id_);
  data_ = pixels.data;
  dataLength_ = pixels.length;
  format_ = table->format();
  calibrationTable_ = table->calibration();
  offsetX_ = table->offset_x();
  offsetY_ = table->offset_y();
  scaleX_ = table->scale_x();
  scaleY_ = table->scale_y();
}

ImageImplementation::~ImageImplementation() = default;

// Parses the calibration, then passes SampleGrid a 64 by 64 ray grid spanning -4 to 4 on each
// axis, with y running from 4 down to -4, together with the image's pixel grid. SampleGrid fills a
// kWidth by kHeight buffer.
std::shared_ptr<const ImageImplementation::Distortion> ImageImplementation::BuildDistortion() const {
  auto distortion = std::make_shared<Distortion>();
  CalibrationFromFlatBuffer(distortion->calibration, *calibrationTable_);
  distortion->buffer.reset(new float[static_cast<std::size_t>(Distortion::kWidth) * Distortion::kHeight]);

  constexpr int kRays = 64;
  GridMapping rays;
  const float rayRect[4] = {-4.0f, 4.0f, 4.0f, -4.0f};
  MakeGridMapping(rays, rayRect, kRays, kRays, false);

  // Without a width (height) field the pixel grid has no cells along that axis: the map then
  // holds whatever the division by zero gives (infinities and NaNs), as nothing better exists.
  const bool hasWidth = TableHasField(*pixelTable_, ImageTable::VT_WIDTH);
  const bool hasHeight = TableHasField(*pixelTable_, ImageTable::VT_HEIGHT);
  const int w = hasWidth ? pixelTable_->width() : 0;
  const int h = hasHeight ? pixelTable_->height() : 0;
  // The pixel rectangle runs from offset - scale to offset + scale × (size - 1), so offset 0,
  // scale 1 and width 640 give x from -1 to 639. The size minus one is taken in 64 bits so it
  // cannot overflow.
  const float x0 = offsetX_ - scaleX_;
  const float y0 = offsetY_ - scaleY_;
  const float pixelRect[4] = {x0, y0, hasWidth ? offsetX_ + scaleX_ * static_cast<float>(int64_t{w} - 1) : x0,
                              hasHeight ? offsetY_ + scaleY_ * static_cast<float>(int64_t{h} - 1) : y0};
  GridMapping pixels;
  MakeGridMapping(pixels, pixelRect, w, h, true);

  CameraOf(*this, *distortion).SampleGrid(6, distortion->buffer.get(), rays, kRays, kRays, pixels);
  return distortion;
}

// distortionMutex_ stays held through the build, so concurrent calls on one image build only once.
// The cache mutex is taken inside it, matching the lock order.
const ImageImplementation::Distortion& ImageImplementation::GetDistortion() const {
  MutexLock lock(distortionMutex_);
  if (distortion_ != nullptr) {
    return *distortion_;
  }
  // The calibration holds two cameras; any other id has none.
  if (calibrationTable_ == nullptr || pixelTable_ == nullptr || (camera_ != 0 && camera_ != 1)) {
    throw calibration_exception(kNoCalibration);
  }
  DistortionKey key;
  if (!KeyOf(*this, key)) {
    // Cannot be a valid record: the build throws the calibration layer's own error.
    distortion_ = BuildDistortion();
    return *distortion_;
  }
  // Find and Insert lock separately, so two images may both miss and both build. Insert settles
  // which map they share.
  std::shared_ptr<const Distortion> distortion = DistortionCache::Instance().Find(key);
  if (distortion == nullptr) {
    distortion = DistortionCache::Instance().Insert(key, BuildDistortion());
  }
  // The image's own strong reference keeps the cache entry live for the image's lifetime.
  distortion_ = std::move(distortion);
  return *distortion_;
}

MaskImplementation::MaskImplementation(std::shared_ptr<FlatBuffersMessage> message, const MaskTable* table,
                                       int64_t sequenceId)
    : sequenceId_(sequenceId),
      id_(-1),
      offsetX_(0),
      offsetY_(0),
      message_(std::move(message)),
      pixelTable_(nullptr),
      data_(nullptr),
      dataLength_(0) {
  // A null message or table leaves id -1 and no data, as for the invalid mask.
  if (message_ == nullptr || table == nullptr) {
    return;
  }
  id_ = table->id();
  offsetX_ = table->offset_x();
  offsetY_ = table->offset_y();
  pixelTable_ = table->image();
  const PixelData pixels = message_->GetPixels(pixelTable_, id_);
  // A mask has one byte per pixel whatever its table declares (a caller sizes its copy from width x
  // height alone), so a table that declares fewer bytes per pixel must still carry that many.
  if (pixels.data != nullptr && pixelTable_ != nullptr &&
      uint64_t{pixels.length} >= uint64_t(pixelTable_->width()) * uint64_t(pixelTable_->height())) {
    // Reached only when the bytes cover width × height, computed in 64 bits so two int32 sizes
    // cannot overflow. A negative size turns into a huge value that fails the check, and width 4
    // by height 3 needs at least 12 bytes. On failure, data stays null with length 0 while the id
    // stays set.
    data_ = pixels.data;
    dataLength_ = pixels.length;
  }
}

MaskImplementation::~MaskImplementation() = default;

// ---------------------------------------------------------------------------------------------
// Lists.

ImageList MakeImageList(const std::shared_ptr<FlatBuffersMessage>& imageMessage) {
  std::vector<Image> images;
  const MessageTable* root = imageMessage != nullptr ? imageMessage->GetRoot() : nullptr;
  const EventTable* event = root != nullptr ? root->event() : nullptr;
  const ImageFrameTable* frame = event != nullptr ? event->image_frame() : nullptr;
  const auto* entries = frame != nullptr ? frame->images() : nullptr;
  // More entries than kMaxListedImages give an empty list, not a truncated one.
  if (entries != nullptr && entries->size() <= static_cast<flatbuffers::uoffset_t>(kMaxListedImages)) {
    images.reserve(entries->size());
    for (const RawImageTable* entry : *entries) {
      // Each image shares the message, so its pointers into it stay valid, and each takes the
      // frame id as its sequence id.
      images.push_back(
          HandleAccess::share<Image>(std::make_shared<ImageImplementation>(imageMessage, entry, frame->frame_id())));
    }
  }
  return MakeList<ImageList>(std::move(images));
}

MaskList MakeMaskList(const std::shared_ptr<FlatBuffersMessage>& quadMessage) {
  std::vector<Mask> masks;
  const MessageTable* root = quadMessage != nullptr ? quadMessage->GetRoot() : nullptr;
  const EventTable* event = root != nullptr ? root->event() : nullptr;
  const TrackedQuadEventTable* frame = event != nullptr ? event->tracked_quad() : nullptr;
  const auto* entries = frame != nullptr ? frame->masks() : nullptr;
  // Same limit and same empty result as for images.
  if (entries != nullptr && entries->size() <= static_cast<flatbuffers::uoffset_t>(kMaxListedImages)) {
    masks.reserve(entries->size());
    for (const MaskTable* entry : *entries) {
      masks.push_back(
          HandleAccess::share<Mask>(std::make_shared<MaskImplementation>(quadMessage, entry, frame->frame_id())));
    }
  }
  return MakeList<MaskList>(std::move(masks));
}

TARQ_DEFINE_LIST(ImageList, Image)
TARQ_DEFINE_LIST_APPEND(ImageList, Image, ImageList, Image)

TARQ_DEFINE_LIST(MaskList, Mask)
TARQ_DEFINE_LIST_APPEND(MaskList, Mask, MaskList, Mask)

ImageList Frame::images() const { return MakeImageList(implementationOf<FrameImplementation>(*this).ImageMessage()); }

// ---------------------------------------------------------------------------------------------
// Image.

template <>
struct HandleTraits<Image> {
  static Image makeInvalid() {
    // A null message and table leave id -1, so this image reports itself invalid and has no data.
    return HandleAccess::share<Image>(std::make_shared<ImageImplementation>(nullptr, nullptr, -1));
  }
  static std::string text(const Image& image) {
    const int32_t id = ImageOf(image).id_;
    return id != -1 ? "Image " + std::to_string(id) : "Invalid Image";
  }
};

TARQ_DEFINE_HANDLE_CORE(Image, Interface)
TARQ_DEFINE_HANDLE_STREAM(Image)

int64_t Image::sequenceId() const { return ImageOf(*this).sequenceId_; }
int32_t Image::id() const { return ImageOf(*this).id_; }
const unsigned char* Image::data() const { return ImageOf(*this).data_; }

int32_t Image::width() const {
  const ImageTable* pixels = ImageOf(*this).pixelTable_;
  return pixels != nullptr ? pixels->width() : 0;
}

int32_t Image::height() const {
  const ImageTable* pixels = ImageOf(*this).pixelTable_;
  return pixels != nullptr ? pixels->height() : 0;
}

int32_t Image::bytesPerPixel() const {
  const ImageTable* pixels = ImageOf(*this).pixelTable_;
  // An image without a pixel table reports 0 by 0 with 1 byte per pixel.
  return pixels != nullptr ? pixels->bytes_per_pixel() : 1;
}

int32_t Image::format() const { return ImageOf(*this).format_; }
// Fixed to match the ray grid of the map: ray × 0.125 + 0.5 takes the span -4 to 4 onto 0 to 1.
float Image::rayOffsetX() const { return 0.5f; }
float Image::rayOffsetY() const { return 0.5f; }
float Image::rayScaleX() const { return 0.125f; }
float Image::rayScaleY() const { return 0.125f; }

// These read the map through GetDistortion, so they throw calibration_exception for an image
// without calibration.
const float* Image::distortion() const { return ImageOf(*this).GetDistortion().buffer.get(); }
int32_t Image::distortionWidth() const { return ImageOf(*this).GetDistortion().width; }
int32_t Image::distortionHeight() const { return ImageOf(*this).GetDistortion().height; }

Vector Image::rectify(const Vector& position) const {
  const ImageImplementation& image = ImageOf(*this);
  const ImageImplementation::Distortion& distortion = image.GetDistortion();
  float x = 0.0f;
  float y = 0.0f;
  // The position is first taken to raw pixel coordinates, so offset 10, scale 2 and x 5 give 20.
  CameraOf(image, distortion)
      .PixelToRay(image.offsetX_ + position.x * image.scaleX_, image.offsetY_ + position.y * image.scaleY_, &x, &y);
  return Vector(x, y, 0.0f);
}

Vector Image::warp(const Vector& ray) const {
  const ImageImplementation& image = ImageOf(*this);
  const ImageImplementation::Distortion& distortion = image.GetDistortion();
  float x = 0.0f;
  float y = 0.0f;
  CameraOf(image, distortion).RayToPixel(ray.x, ray.y, &x, &y);
  // The inverse of rectify's pixel step, so a raw pixel x of 20 with offset 10 and scale 2 gives
  // 5.
  return Vector((x - image.offsetX_) / image.scaleX_, (y - image.offsetY_) / image.scaleY_, 0.0f);
}

bool Image::isValid() const { return ImageOf(*this).id_ != -1; }

bool Image::operator==(const Image& other) const {
  const ImageImplementation& a = ImageOf(*this);
  const ImageImplementation& b = ImageOf(other);
  // Compares content rather than implementation. Images made anew by separate images() calls on
  // one frame are equal when they share id, message and pixel table. An invalid image equals
  // nothing, not even itself.
  return a.id_ != -1 && b.id_ != -1 && a.id_ == b.id_ && a.message_ == b.message_ && a.pixelTable_ == b.pixelTable_;
}

bool Image::operator!=(const Image& other) const { return !(*this == other); }

// ---------------------------------------------------------------------------------------------
// Mask.

template <>
struct HandleTraits<Mask> {
  static Mask makeInvalid() {
    return HandleAccess::share<Mask>(std::make_shared<MaskImplementation>(nullptr, nullptr, -1));
  }
  static std::string text(const Mask& mask) {
    const int32_t id = MaskOf(mask).id_;
    return id != -1 ? "Mask " + std::to_string(id) : "Invalid Mask";
  }
};

TARQ_DEFINE_HANDLE_CORE(Mask, Interface)
TARQ_DEFINE_HANDLE_STREAM(Mask)

int64_t Mask::sequenceId() const { return MaskOf(*this).sequenceId_; }
int32_t Mask::id() const { return MaskOf(*this).id_; }
const unsigned char* Mask::data() const { return MaskOf(*this).data_; }

int32_t Mask::width() const {
  const ImageTable* pixels = MaskOf(*this).pixelTable_;
  return pixels != nullptr ? pixels->width() : 0;
}

int32_t Mask::height() const {
  const ImageTable* pixels = MaskOf(*this).pixelTable_;
  return pixels != nullptr ? pixels->height() : 0;
}

int32_t Mask::offsetX() const { return MaskOf(*this).offsetX_; }
int32_t Mask::offsetY() const { return MaskOf(*this).offsetY_; }
bool Mask::isValid() const { return MaskOf(*this).id_ != -1; }

bool Mask::operator==(const Mask& other) const {
  const MaskImplementation& a = MaskOf(*this);
  const MaskImplementation& b = MaskOf(other);
  // Same content comparison as for images.
  return a.id_ != -1 && b.id_ != -1 && a.id_ == b.id_ && a.message_ == b.message_ && a.pixelTable_ == b.pixelTable_;
}

bool Mask::operator!=(const Mask& other) const { return !(*this == other); }

}  // namespace Tarq
