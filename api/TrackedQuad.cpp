/*
 * Builds the tracked-quad value handle from a frame's serialized quad message, copying its sizes,
 * resolution, visibility, orientation and position into the implementation once, at construction.
 * Frame::trackedQuad passes the frame's quad and image messages to MakeTrackedQuad, which returns
 * the invalid handle when the quad message is null. Both messages stay held by the implementation
 * so that masks and images can be built from them later. If any table in the root, event,
 * tracked_quad, quad chain is absent, the record stays invalid and the constructor sets none of
 * its fields.
 */
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "api/FrameHandles.h"
#include "api/ImageImplementation.h"
#include "protocol/Tarq_generated.h"

namespace Tarq {

namespace {

const TrackedQuadImplementation& QuadOf(const Interface& handle) {
  return implementationOf<TrackedQuadImplementation>(handle);
}

// An absent vector table yields a default-constructed Vector, so a missing position or basis
// becomes Vector() rather than an error.
Vector VectorOf(const Vector3Table* table) {
  if (table == nullptr) {
    return Vector();
  }
  return Vector(static_cast<float>(table->x()), static_cast<float>(table->y()), static_cast<float>(table->z()));
}

}  // namespace

TrackedQuadImplementation::TrackedQuadImplementation(std::shared_ptr<FlatBuffersMessage> quadMessage,
                                                     std::shared_ptr<FlatBuffersMessage> imageMessage)
    : quadMessage_(std::move(quadMessage)), imageMessage_(std::move(imageMessage)) {
  // Any null link stops the chain before valid_ is set.
  const MessageTable* root = quadMessage_ != nullptr ? quadMessage_->GetRoot() : nullptr;
  const EventTable* event = root != nullptr ? root->event() : nullptr;
  const TrackedQuadEventTable* frame = event != nullptr ? event->tracked_quad() : nullptr;
  const QuadTable* quad = frame != nullptr ? frame->quad() : nullptr;
  if (quad == nullptr) {
    return;
  }
  valid_ = true;
  width_ = static_cast<float>(quad->width());
  height_ = static_cast<float>(quad->height());
  resolutionX_ = quad->resolution_x();
  resolutionY_ = quad->resolution_y();
  visible_ = quad->visible();
  // Assigned only when the matrix table exists; otherwise orientation_ keeps its initial value.
  if (const Matrix3Table* orientation = quad->orientation()) {
    orientation_ =
        Matrix(VectorOf(orientation->x_basis()), VectorOf(orientation->y_basis()), VectorOf(orientation->z_basis()));
  }
  position_ = VectorOf(quad->position());
}

TrackedQuadImplementation::~TrackedQuadImplementation() = default;

TrackedQuad MakeTrackedQuad(std::shared_ptr<FlatBuffersMessage> quadMessage,
                            std::shared_ptr<FlatBuffersMessage> imageMessage) {
  // A non-null quad message without a quad table still gets a handle, but one whose valid_ is
  // false.
  if (quadMessage == nullptr) {
    return TrackedQuad::invalid();
  }
  return HandleAccess::share<TrackedQuad>(
      std::make_shared<TrackedQuadImplementation>(std::move(quadMessage), std::move(imageMessage)));
}

TrackedQuad Frame::trackedQuad() const {
  const FrameImplementation& frame = implementationOf<FrameImplementation>(*this);
  return MakeTrackedQuad(frame.TrackedQuadMessage(), frame.ImageMessage());
}

template <>
struct HandleTraits<TrackedQuad> {
  static TrackedQuad makeInvalid() {
    // The invalid handle is backed by a real implementation with both messages null, so QuadOf
    // always has an object to read and isValid reports false.
    return HandleAccess::share<TrackedQuad>(std::make_shared<TrackedQuadImplementation>(nullptr, nullptr));
  }
  static bool isValid(const TrackedQuad& quad) { return QuadOf(quad).valid_; }
  static std::string text(const TrackedQuad& quad) {
    const TrackedQuadImplementation& record = QuadOf(quad);
    if (!record.valid_) {
      return "Invalid Tracked Quad";
    }
    // The stream's default formatting, whatever the application's global locale.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // With default precision, a width of 0.5 and a height of 2 print as "Tracked Quad: 0.5 2".
    out << "Tracked Quad: " << static_cast<double>(record.width_) << " " << static_cast<double>(record.height_);
    return out.str();
  }
};

TARQ_DEFINE_VALUE_HANDLE(TrackedQuad, Interface)

float TrackedQuad::width() const { return QuadOf(*this).width_; }
float TrackedQuad::height() const { return QuadOf(*this).height_; }
int32_t TrackedQuad::resolutionX() const { return QuadOf(*this).resolutionX_; }
int32_t TrackedQuad::resolutionY() const { return QuadOf(*this).resolutionY_; }
bool TrackedQuad::visible() const { return QuadOf(*this).visible_; }
Matrix TrackedQuad::orientation() const { return QuadOf(*this).orientation_; }
Vector TrackedQuad::position() const { return QuadOf(*this).position_; }
// Masks and images are rebuilt from the held messages on every call, not cached.
MaskList TrackedQuad::masks() const { return MakeMaskList(QuadOf(*this).quadMessage_); }
ImageList TrackedQuad::images() const { return MakeImageList(QuadOf(*this).imageMessage_); }

}  // namespace Tarq
