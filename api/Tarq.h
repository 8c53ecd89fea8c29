// The public interface of the Tarq client library: everything an application includes.
//
// Every class except the value types Vector and Matrix and the callback interface Listener
// is a handle: a small object with no data of its own that shares an implementation hidden
// in the library. Copies share the implementation; a handle on a part of a frame keeps the
// whole frame alive. Nothing here ever hands out null: an absent object is its class's
// invalid instance, whose isValid() is false.
//
// Text returned as `const char*` by the C-string members is freshly allocated; release it
// with Interface::deleteCString.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <locale>
#include <sstream>
#include <string>

#define TARQ_EXPORT __attribute__((visibility("default")))

namespace Tarq {

// ---------------------------------------------------------------------------------------------
// Value types. Defined wholly here so that the library exports nothing for them; all
// arithmetic is single precision.

// 2^-23: the threshold below which angleTo and normalized treat a length as zero.
constexpr float EPSILON = 1.1920928955078125e-7f;
// The float nearest pi; angleTo's result for opposite directions.
constexpr float PI = 3.14159265358979323846f;

// A position, direction, velocity or normal in the device's coordinate system.
struct Vector {
  Vector() : x(0), y(0), z(0) {}
  Vector(float xValue, float yValue, float zValue) : x(xValue), y(yValue), z(zValue) {}
  Vector(const Vector& other) = default;
  Vector& operator=(const Vector& other) = default;

  float magnitude() const { return std::sqrt(x * x + y * y + z * z); }
  float magnitudeSquared() const { return x * x + y * y + z * z; }

  float distanceTo(const Vector& other) const {
    const float dx = x - other.x;
    const float dy = y - other.y;
    const float dz = z - other.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  }

  // Radians from 0 to PI; 0 when either vector is (nearly) zero.
  float angleTo(const Vector& other) const {
    const float denominator = magnitudeSquared() * other.magnitudeSquared();
    if (denominator <= EPSILON) {
      return 0.0f;
    }
    const float value = dot(other) / std::sqrt(denominator);
    if (value >= 1.0f) {
      return 0.0f;
    }
    if (value <= -1.0f) {
      return PI;
    }
    return std::acos(value);
  }

  float pitch() const { return std::atan2(y, -z); }
  float yaw() const { return std::atan2(x, -z); }
  float roll() const { return std::atan2(x, -y); }

  float dot(const Vector& other) const { return x * other.x + y * other.y + z * other.z; }

  Vector cross(const Vector& other) const {
    return Vector(y * other.z - z * other.y, z * other.x - x * other.z, x * other.y - y * other.x);
  }

  // The unit vector in this direction, or zero when the squared length is at most EPSILON.
  Vector normalized() const {
    const float denominator = magnitudeSquared();
    if (denominator <= EPSILON) {
      return zero();
    }
    const float reciprocal = 1.0f / std::sqrt(denominator);
    return Vector(x * reciprocal, y * reciprocal, z * reciprocal);
  }

  Vector operator-() const { return Vector(-x, -y, -z); }
  Vector operator+(const Vector& other) const { return Vector(x + other.x, y + other.y, z + other.z); }
  Vector operator-(const Vector& other) const { return Vector(x - other.x, y - other.y, z - other.z); }
  Vector operator*(float scale) const { return Vector(x * scale, y * scale, z * scale); }
  Vector operator/(float divisor) const { return Vector(x / divisor, y / divisor, z / divisor); }

  // Exact comparison: no tolerance.
  bool operator==(const Vector& other) const { return x == other.x && y == other.y && z == other.z; }

  // False when any component is NaN or infinite.
  bool isValid() const {
    return x <= FLT_MAX && x >= -FLT_MAX && y <= FLT_MAX && y >= -FLT_MAX && z <= FLT_MAX && z >= -FLT_MAX;
  }

  // x, y and z for 0, 1 and 2; 0 for any other index.
  float operator[](unsigned int index) const {
    switch (index) {
      case 0:
        return x;
      case 1:
        return y;
      case 2:
        return z;
      default:
        return 0.0f;
    }
  }

  // "(x, y, z)" with six significant digits, whatever the application's global locale.
  std::string toString() const {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "(" << static_cast<double>(x) << ", " << static_cast<double>(y) << ", " << static_cast<double>(z) << ")";
    return out.str();
  }

  // Constants: each a single object made on first use. The direction names that coincide
  // with an axis return that axis's object.
  static const Vector& zero() {
    static const Vector value(0, 0, 0);
    return value;
  }
  static const Vector& xAxis() {
    static const Vector value(1, 0, 0);
    return value;
  }
  static const Vector& yAxis() {
    static const Vector value(0, 1, 0);
    return value;
  }
  static const Vector& zAxis() {
    static const Vector value(0, 0, 1);
    return value;
  }
  static const Vector& forward() {
    static const Vector value(0, 0, -1);
    return value;
  }
  static const Vector& backward() { return zAxis(); }
  static const Vector& left() {
    static const Vector value(-1, 0, 0);
    return value;
  }
  static const Vector& right() { return xAxis(); }
  static const Vector& up() { return yAxis(); }
  static const Vector& down() {
    static const Vector value(0, -1, 0);
    return value;
  }

  float x;
  float y;
  float z;
};

// A rigid transform: the images of the three axes and a translation.
struct Matrix {
  Matrix() : xBasis(1, 0, 0), yBasis(0, 1, 0), zBasis(0, 0, 1), origin(0, 0, 0) {}
  Matrix(const Vector& x, const Vector& y, const Vector& z) : xBasis(x), yBasis(y), zBasis(z), origin(0, 0, 0) {}
  Matrix(const Vector& x, const Vector& y, const Vector& z, const Vector& translation)
      : xBasis(x), yBasis(y), zBasis(z), origin(translation) {}
  Matrix(const Vector& axis, float angleRadians) : origin(0, 0, 0) { setRotation(axis, angleRadians); }
  Matrix(const Vector& axis, float angleRadians, const Vector& translation) : origin(translation) {
    setRotation(axis, angleRadians);
  }
  Matrix(const Matrix& other) = default;
  Matrix& operator=(const Matrix& other) = default;

  // Rotation by `angleRadians` about `axis` (normalised first); the origin is kept. A
  // (nearly) zero axis leaves a uniform scale by cos(angle).
  void setRotation(const Vector& axis, float angleRadians) {
    const Vector n = axis.normalized();
    const float s = std::sin(angleRadians);
    const float c = std::cos(angleRadians);
    const float C = 1.0f - c;
    xBasis = Vector(c + C * n.x * n.x, C * n.x * n.y - s * n.z, C * n.x * n.z + s * n.y);
    yBasis = Vector(C * n.x * n.y + s * n.z, c + C * n.y * n.y, C * n.y * n.z - s * n.x);
    zBasis = Vector(C * n.x * n.z - s * n.y, C * n.y * n.z + s * n.x, c + C * n.z * n.z);
  }

  Vector transformPoint(const Vector& point) const {
    return xBasis * point.x + yBasis * point.y + zBasis * point.z + origin;
  }
  Vector transformDirection(const Vector& direction) const {
    return xBasis * direction.x + yBasis * direction.y + zBasis * direction.z;
  }

  // The inverse, provided the bases are orthonormal (not checked).
  Matrix rigidInverse() const {
    Matrix inverse(Vector(xBasis.x, yBasis.x, zBasis.x), Vector(xBasis.y, yBasis.y, zBasis.y),
                   Vector(xBasis.z, yBasis.z, zBasis.z));
    inverse.origin = inverse.transformDirection(-origin);
    return inverse;
  }

  // Composition: `other` applied first, then this matrix.
  Matrix operator*(const Matrix& other) const {
    return Matrix(transformDirection(other.xBasis), transformDirection(other.yBasis), transformDirection(other.zBasis),
                  transformPoint(other.origin));
  }

  bool operator==(const Matrix& other) const {
    return xBasis == other.xBasis && yBasis == other.yBasis && zBasis == other.zBasis && origin == other.origin;
  }

  std::string toString() const {
    return "xBasis:" + xBasis.toString() + " yBasis:" + yBasis.toString() + " zBasis:" + zBasis.toString() +
           " origin:" + origin.toString();
  }

  static const Matrix& identity() {
    static const Matrix value;
    return value;
  }

  Vector xBasis;
  Vector yBasis;
  Vector zBasis;
  Vector origin;
};

// ---------------------------------------------------------------------------------------------
// The handle model.

// The reference state of one handle (owner and implementation); defined inside the library.
class SharedObject;
// The library's one way of binding a handle to an implementation.
struct HandleAccess;

// Base of every handle class.
class TARQ_EXPORT Interface {
public:
  // Base of every object a handle refers to.
  class TARQ_EXPORT Implementation {
  public:
    virtual ~Implementation();
  };

  Interface(const Interface& other);
  // Safe for self-assignment and for handles that share an owner.
  Interface& operator=(const Interface& other);
  virtual ~Interface();

  // The implementation this handle reads.
  Implementation* reference() const;

  // Releases text returned by any C-string member; null is ignored.
  static void deleteCString(const char* text);

protected:
  // `sharedImplementation` is the address of a std::shared_ptr<Interface::Implementation>;
  // the handle shares that implementation.
  explicit Interface(void* sharedImplementation);
  // `sharedOwner` is the address of a std::shared_ptr<void> owning the object that keeps
  // `implementation` alive (for a part of a frame, the frame).
  Interface(Implementation* implementation, void* sharedOwner);
  // Adopts an already filled reference state.
  explicit Interface(SharedObject* adopted);

private:
  SharedObject* object_;
};

// The members every value handle class X shares: its invalid instance, a default constructor
// that copies it, validity, identity equality and the text form. Binding a handle to an
// implementation stays inside the library.
#define TARQ_HANDLE_CORE(X)                  \
public:                                      \
  static const X& invalid();                 \
  X();                                       \
  ~X() override;                             \
  const char* toCString() const;             \
                                             \
protected:                                   \
  explicit X(::Tarq::SharedObject* adopted); \
  friend struct ::Tarq::HandleAccess;        \
                                             \
public:

// Two handles are equal when they share one implementation and this handle is valid.
#define TARQ_HANDLE_COMPARE(X)           \
public:                                  \
  bool isValid() const;                  \
  bool operator==(const X& other) const; \
  bool operator!=(const X& other) const;

#define TARQ_VALUE_HANDLE(X) \
  TARQ_HANDLE_CORE(X)        \
  TARQ_HANDLE_COMPARE(X)

// For the handle classes without an invalid instance (Controller, Config, BugReport, lists).
#define TARQ_HANDLE_BINDING(X)               \
public:                                      \
  ~X() override;                             \
                                             \
protected:                                   \
  explicit X(::Tarq::SharedObject* adopted); \
  friend struct ::Tarq::HandleAccess;        \
                                             \
public:

// ---------------------------------------------------------------------------------------------
// Every public class. Members are declared with the class that builds them; the order below
// lets each class name the ones it returns or takes.

class Controller;
// What a Controller shares with its copies; defined inside the library.
class ControllerImplementation;
class Listener;
class Frame;
class Hand;
class Arm;
class Bone;
class Pointable;
class Finger;
class Tool;
class Gesture;
class SwipeGesture;
class CircleGesture;
class ScreenTapGesture;
class KeyTapGesture;
class PointableList;
class FingerList;
class ToolList;
class HandList;
class GestureList;
class ScreenList;
class DeviceList;
class ImageList;
class MaskList;
class InteractionBox;
class Screen;
class TrackedQuad;
class Image;
class Mask;
class Device;
class Config;
class BugReport;

// One of the four segments of a finger, from one joint to the next. Keeps its frame alive.
class TARQ_EXPORT Bone : public Interface {
public:
  // A bone's place in its finger, from the palm outwards.
  enum Type : int32_t {
    TYPE_METACARPAL = 0,
    TYPE_PROXIMAL = 1,
    TYPE_INTERMEDIATE = 2,
    TYPE_DISTAL = 3,
  };

  TARQ_VALUE_HANDLE(Bone)

  Vector prevJoint() const;
  Vector nextJoint() const;
  // The midpoint of the two joints.
  Vector center() const;
  // Unit vector from the next joint to the previous one; zero when the joints coincide.
  Vector direction() const;
  float length() const;
  float width() const;
  Type type() const;
  Matrix basis() const;
};
TARQ_EXPORT std::ostream& operator<<(std::ostream& out, const Bone& bone);

// A finger or a tool seen in one frame. Keeps its frame alive. The text form is the finger's or
// tool's even through a Pointable handle.
class TARQ_EXPORT Pointable : public Interface {
public:
  // The touch zone as the service reports it.
  enum Zone : int32_t {
    ZONE_0 = 0,
    ZONE_1 = 1,
    ZONE_2 = 2,
    ZONE_3 = 3,
  };

  TARQ_VALUE_HANDLE(Pointable)

  int32_t id() const;
  Frame frame() const;
  // The frame's first hand with this pointable's hand id, else the invalid hand.
  Hand hand() const;
  Vector tipPosition() const;
  Vector tipVelocity() const;
  Vector direction() const;
  Vector stabilizedTipPosition() const;
  float width() const;
  float length() const;
  float touchDistance() const;
  float timeVisible() const;
  Zone touchZone() const;
  bool isExtended() const;
  bool isFinger() const;
  bool isTool() const;
};
TARQ_EXPORT std::ostream& operator<<(std::ostream& out, const Pointable& pointable);

class TARQ_EXPORT Finger : public Pointable {
public:
  enum Type : int32_t {
    TYPE_THUMB = 0,
    TYPE_INDEX = 1,
    TYPE_MIDDLE = 2,
    TYPE_RING = 3,
    TYPE_PINKY = 4,
  };
  // The joint at the far end of the bone of the same number.
  enum Joint : int32_t {
    JOINT_MCP = 0,
    JOINT_PIP = 1,
    JOINT_DIP = 2,
    JOINT_TIP = 3,
  };

  TARQ_HANDLE_CORE(Finger)

  // Shares the pointable when it is a finger, else the invalid finger.
  Finger(const Pointable& pointable);

  // 0 for a negative id, else the id modulo 10 (which may exceed 4).
  Type type() const;
  // The bone of type `type`; the invalid bone for any value outside 0 to 3.
  Bone bone(Bone::Type type) const;
  // The next joint of bone `joint`, with `joint` clamped to 0 to 3.
  Vector jointPosition(Joint joint) const;
};

class TARQ_EXPORT Tool : public Pointable {
public:
  TARQ_HANDLE_CORE(Tool)

  // Shares the pointable when it is a tool, else the invalid tool.
  Tool(const Pointable& pointable);
};

// The arm of a hand, from elbow to wrist: a second view on the hand. Keeps its frame alive.
class TARQ_EXPORT Arm : public Interface {
public:
  TARQ_VALUE_HANDLE(Arm)

  float width() const;
  Vector elbowPosition() const;
  Vector wristPosition() const;
  // The midpoint of elbow and wrist.
  Vector center() const;
  Matrix basis() const;
  // The basis's z axis, negated.
  Vector direction() const;
};
TARQ_EXPORT std::ostream& operator<<(std::ostream& out, const Arm& arm);

// One tracked hand of a frame, with its fingers, tools and arm. Keeps its frame alive.
class TARQ_EXPORT Hand : public Interface {
public:
  TARQ_VALUE_HANDLE(Hand)

  int32_t id() const;
  Frame frame() const;
  Vector palmPosition() const;
  Vector stabilizedPalmPosition() const;
  Vector palmVelocity() const;
  Vector palmNormal() const;
  Vector direction() const;
  Vector wristPosition() const;
  Vector sphereCenter() const;
  float palmWidth() const;
  float sphereRadius() const;
  float pinchStrength() const;
  float grabStrength() const;
  float timeVisible() const;
  float confidence() const;
  bool isLeft() const;
  bool isRight() const;
  // x: normal cross direction (negated for a left hand), y: -normal, z: -direction; not
  // normalised. The identity for the invalid hand.
  Matrix basis() const;
  Arm arm() const;
  Pointable pointable(int32_t id) const;
  Finger finger(int32_t id) const;
  Tool tool(int32_t id) const;
  // The fingers, one per finger type at most, in type order.
  FingerList fingers() const;
  ToolList tools() const;
  // The fingers in slot order, then the tools.
  PointableList pointables() const;

  // Motion between `since` and this hand, from the accumulated translation, rotation and
  // (logarithmic) scale the service reports. Each gives its neutral value (zero vector, identity,
  // angle 0, factor 1) when this hand is invalid, `since` is invalid or holds no hand with this id.
  Vector translation(const Frame& since) const;
  // The rotation from `since` to now, its bases the columns; origin zero.
  Matrix rotationMatrix(const Frame& since) const;
  // The unit axis of that rotation, taken from the antisymmetric part of the rotation matrix as
  // (zBasis.y - yBasis.z, xBasis.z - zBasis.x, yBasis.x - xBasis.y); zero for no rotation or a
  // half turn. Note the sign: a turn counterclockwise about n (right-hand rule) by an angle
  // between 0 and pi gives -n.
  Vector rotationAxis(const Frame& since) const;
  // Radians, never NaN.
  float rotationAngle(const Frame& since) const;
  // The angle times the cosine between the rotation axis and `axis`; 0 for a zero axis.
  float rotationAngle(const Frame& since, const Vector& axis) const;
  float scaleFactor(const Frame& since) const;
  // How much the recent motion looks like translation, rotation or scaling: measured over up to
  // six pairs of frames of the delivered-frame history when first asked for `since`, then kept
  // for the life of this hand (later calls with a frame of the same id return the same values).
  // All three are 0 when the pair is unusable (as above) or the motion is like none of the
  // three; otherwise they add up to 1. Needs a link controller reachable from the calling
  // thread's context for the first call (injectory_error otherwise).
  float translationProbability(const Frame& since) const;
  float rotationProbability(const Frame& since) const;
  float scaleProbability(const Frame& since) const;
};
TARQ_EXPORT std::ostream& operator<<(std::ostream& out, const Hand& hand);

class TARQ_EXPORT Gesture : public Interface {
public:
  // The values the service reports; anything else read from the wire is TYPE_INVALID.
  enum Type : int32_t {
    TYPE_INVALID = -1,
    TYPE_SWIPE = 1,
    TYPE_CIRCLE = 4,
    TYPE_SCREEN_TAP = 5,
    TYPE_KEY_TAP = 6,
  };
  enum State : int32_t {
    STATE_INVALID = -1,
    STATE_START = 1,
    STATE_UPDATE = 2,
    STATE_STOP = 3,
  };

  TARQ_HANDLE_CORE(Gesture)

  Type type() const;
  State state() const;
  int32_t id() const;
  // Microseconds.
  int64_t duration() const;
  float durationSeconds() const;
  Frame frame() const;
  // The frame's hands and pointables named by the gesture, in the gesture's order; ids with
  // nothing in the frame are skipped.
  HandList hands() const;
  PointableList pointables() const;
  // type() is not TYPE_INVALID.
  bool isValid() const;
  // Compares values: both valid, equal ids and states, and frames with equal ids.
  bool operator==(const Gesture& other) const;
  bool operator!=(const Gesture& other) const;
};
TARQ_EXPORT std::ostream& operator<<(std::ostream& out, const Gesture& gesture);

// The gesture kinds: each shares a gesture of its own type, or the invalid gesture.
class TARQ_EXPORT SwipeGesture : public Gesture {
public:
  static Type classType() { return TYPE_SWIPE; }
  SwipeGesture();
  SwipeGesture(const Gesture& gesture);
  ~SwipeGesture() override;

  Vector startPosition() const;
  Vector position() const;
  Vector direction() const;
  float speed() const;
  Pointable pointable() const;
};

class TARQ_EXPORT CircleGesture : public Gesture {
public:
  static Type classType() { return TYPE_CIRCLE; }
  CircleGesture();
  CircleGesture(const Gesture& gesture);
  ~CircleGesture() override;

  Vector center() const;
  Vector normal() const;
  float progress() const;
  float radius() const;
  Pointable pointable() const;
};

class TARQ_EXPORT ScreenTapGesture : public Gesture {
public:
  static Type classType() { return TYPE_SCREEN_TAP; }
  ScreenTapGesture();
  ScreenTapGesture(const Gesture& gesture);
  ~ScreenTapGesture() override;

  Vector position() const;
  Vector direction() const;
  float progress() const;
  Pointable pointable() const;
};

class TARQ_EXPORT KeyTapGesture : public Gesture {
public:
  static Type classType() { return TYPE_KEY_TAP; }
  KeyTapGesture();
  KeyTapGesture(const Gesture& gesture);
  ~KeyTapGesture() override;

  Vector position() const;
  Vector direction() const;
  float progress() const;
  Pointable pointable() const;
};

// The axis-aligned box in tracking space reported with a frame, for mapping positions into
// the unit cube and back. A box handle owns its own copy of the box and does not keep the
// frame alive.
class TARQ_EXPORT InteractionBox : public Interface {
  TARQ_VALUE_HANDLE(InteractionBox)

  Vector center() const;
  float width() const;
  float height() const;
  float depth() const;

  // The position in box coordinates: 0 to 1 inside the box on each axis. With `clamp` each
  // component is limited to [0, 1] (NaN gives 0). An invalid box maps everything to zero.
  Vector normalizePoint(const Vector& position, bool clamp = true) const;
  // The inverse mapping, unclamped.
  Vector denormalizePoint(const Vector& normalizedPosition) const;
};
TARQ_EXPORT std::ostream& operator<<(std::ostream& out, const InteractionBox& box);

// A rectangle in tracking space: a bottom-left corner and two edge vectors, against which rays
// are intersected and points projected. A screen handle owns its own copy of the screen.
class TARQ_EXPORT Screen : public Interface {
  TARQ_VALUE_HANDLE(Screen)

  // The screen's index; negative for the invalid screen.
  int32_t id() const;
  // Where the ray from `position` along `direction` meets the screen's plane, ahead of the
  // position: as fractions (u, v, 0) of the horizontal and vertical edge when `normalize`,
  // else as a point in tracking space. Each fraction is clamped to a range of width
  // `clampRatio` centred on the screen ([0, 1] for 1, [-0.5, 1.5] for 2). A ray parallel to
  // the plane or pointing away from it gives NaN in every component.
  Vector intersect(const Vector& position, const Vector& direction, bool normalize, float clampRatio = 1.0f) const;
  // The ray from the pointable's tip along its direction.
  Vector intersect(const Pointable& pointable, bool normalize, float clampRatio = 1.0f) const;
  // The point projected onto the screen's plane, as intersect reports a hit.
  Vector project(const Vector& position, bool normalize, float clampRatio = 1.0f) const;
  // The bottom edge, from the bottom-left to the bottom-right corner.
  Vector horizontalAxis() const;
  // The left edge, from the bottom-left to the top-left corner.
  Vector verticalAxis() const;
  Vector bottomLeftCorner() const;
  // The unit normal, horizontalAxis x verticalAxis; zero for a degenerate screen.
  Vector normal() const;
  int32_t widthPixels() const;
  int32_t heightPixels() const;
  // Signed distance from the screen's plane, positive on the side the normal points to.
  float distanceToPoint(const Vector& point) const;
};
TARQ_EXPORT std::ostream& operator<<(std::ostream& out, const Screen& screen);

// One tracking device the service reports: its view volume, placement, kind and state. A
// device handle owns its own copy of the device's record; it never changes afterwards.
class TARQ_EXPORT Device : public Interface {
  TARQ_VALUE_HANDLE(Device)

  // Full view angles, in radians.
  float horizontalViewAngle() const;
  float verticalViewAngle() const;
  // How far from the device tracking reaches.
  float range() const;
  // Distance between the cameras.
  float baseline() const;
  // How far `position` lies from the nearest edge of the view volume (the two view angles
  // about the device's axes, the range about its position); 0 beyond the range and for an
  // invalid device.
  float distanceToBoundary(const Vector& position) const;
  bool isEmbedded() const;
  bool isStreaming() const;
  bool isFlipped() const;
  // The device's kind as the service numbers it.
  int type() const;
  const char* serialNumberCString() const;
  Vector position() const;
  // The device's axes as the bases; origin zero.
  Matrix orientation() const;
};
TARQ_EXPORT std::ostream& operator<<(std::ostream& out, const Device& device);

// One camera image as the service sent it: pixels, size and format, and the mappings between
// image pixels and camera rays of the camera's calibration. Pixels are read in place from the
// received message, which any handle on the image keeps alive.
class TARQ_EXPORT Image : public Interface {
public:
  TARQ_HANDLE_CORE(Image)

  // The sequence id of the tracking moment the image belongs to.
  int64_t sequenceId() const;
  // The camera: 0 left, 1 right; -1 for the invalid image.
  int32_t id() const;
  // width() x height() x bytesPerPixel() bytes, valid while a handle on this image lives; null
  // when the image carries no pixels or fewer bytes than its size needs.
  const unsigned char* data() const;
  // As sent, even when data() is null; 0, 0 and 1 without a pixel table.
  int32_t width() const;
  int32_t height() const;
  int32_t bytesPerPixel() const;
  int32_t format() const;

  // A ray slope s lies at the fraction rayOffset + rayScale * s of the distortion grid, which
  // spans the slopes -4 to 4.
  float rayOffsetX() const;
  float rayOffsetY() const;
  float rayScaleX() const;
  float rayScaleY() const;

  // For 64 x 64 rays of slopes -4 to 4 (rows from the top slope down), the image position each
  // lands on as the pair (x, y), each 0 at the outer edge of the first pixel and 1 at the outer
  // edge of the last. Built on first use and valid while a handle on this image lives. These
  // members and rectify and warp throw calibration_exception when the image has no calibration
  // or no pixel table, its camera is neither 0 nor 1, or its calibration is not valid.
  const float* distortion() const;
  // Floats per row (128) and rows (64) of the distortion grid.
  int32_t distortionWidth() const;
  int32_t distortionHeight() const;
  // Image pixel to ray slopes (x, y, 0).
  Vector rectify(const Vector& position) const;
  // Ray slopes to image pixel (x, y, 0).
  Vector warp(const Vector& ray) const;

  bool isValid() const;
  // Both valid, with equal ids, read from the same received message and the same pixel table.
  bool operator==(const Image& other) const;
  bool operator!=(const Image& other) const;
};
TARQ_EXPORT std::ostream& operator<<(std::ostream& out, const Image& image);

// One rectangular pixel mask sent with a tracked quad. Pixels are read in place from the
// received message, which any handle on the mask keeps alive.
class TARQ_EXPORT Mask : public Interface {
public:
  TARQ_HANDLE_CORE(Mask)

  int64_t sequenceId() const;
  // -1 for the invalid mask.
  int32_t id() const;
  // width() x height() x the pixel table's bytes per pixel (1 unless sent), or null, as
  // Image::data().
  const unsigned char* data() const;
  int32_t width() const;
  int32_t height() const;
  int32_t offsetX() const;
  int32_t offsetY() const;

  bool isValid() const;
  // Both valid, with equal ids, read from the same received message and the same pixel table.
  bool operator==(const Mask& other) const;
  bool operator!=(const Mask& other) const;
};
TARQ_EXPORT std::ostream& operator<<(std::ostream& out, const Mask& mask);

// A flat rectangle the service tracks in the camera images: its size, resolution, visibility
// and placement, with its masks and the camera images of the same moment.
class TARQ_EXPORT TrackedQuad : public Interface {
public:
  TARQ_VALUE_HANDLE(TrackedQuad)

  float width() const;
  float height() const;
  int32_t resolutionX() const;
  int32_t resolutionY() const;
  bool visible() const;
  // The identity when the service sent no orientation.
  Matrix orientation() const;
  Vector position() const;
  // New lists on every call; they keep the received messages alive. The masks may be there
  // even when the quad itself is invalid.
  MaskList masks() const;
  ImageList images() const;
};
TARQ_EXPORT std::ostream& operator<<(std::ostream& out, const TrackedQuad& quad);

// The lists: handles on a shared vector of element handles. Copies of a list share it, so
// append through one copy shows in all. Indexes run from -count to count - 1 (negative ones
// count from the end); any other index gives the element class's invalid instance. A list
// keeps the frames of its elements alive. Reading is safe from any thread while nobody appends
// to the same list.
#define TARQ_LIST(X, T)                                                                                           \
  TARQ_HANDLE_BINDING(X)                                                                                          \
  X();                                                                                                            \
  int count() const;                                                                                              \
  bool isEmpty() const;                                                                                           \
  T operator[](int index) const;                                                                                  \
                                                                                                                  \
  /* Walks the list by index; the list must outlive the iterator. */                                              \
  class const_iterator {                                                                                          \
  public:                                                                                                         \
    const_iterator(const X& list, int index) : list_(&list), index_(index) {}                                     \
    T operator*() const { return (*list_)[index_]; }                                                              \
    const_iterator& operator++() {                                                                                \
      ++index_;                                                                                                   \
      return *this;                                                                                               \
    }                                                                                                             \
    const_iterator operator++(int) {                                                                              \
      const_iterator before = *this;                                                                              \
      ++index_;                                                                                                   \
      return before;                                                                                              \
    }                                                                                                             \
    bool operator==(const const_iterator& other) const { return list_ == other.list_ && index_ == other.index_; } \
    bool operator!=(const const_iterator& other) const { return !(*this == other); }                              \
                                                                                                                  \
  private:                                                                                                        \
    const X* list_;                                                                                               \
    int index_;                                                                                                   \
  };                                                                                                              \
  const_iterator begin() const;                                                                                   \
  /* Holds the count at the time of the call. */                                                                  \
  const_iterator end() const;

// The selections of the spatial lists: smallest x, largest x, smallest z of the element's
// position; the first of equal keys; the invalid element when the list is empty or no key is
// below the largest finite float (NaN keys included).
#define TARQ_LIST_SELECTION(T) \
  T leftmost() const;          \
  T rightmost() const;         \
  T frontmost() const;

class TARQ_EXPORT PointableList : public Interface {
public:
  TARQ_LIST(PointableList, Pointable)
  TARQ_LIST_SELECTION(Pointable)
  PointableList& append(const PointableList& other);
  PointableList& append(const FingerList& other);
  PointableList& append(const ToolList& other);
  // A new list of the extended elements, in order.
  PointableList extended() const;
};

class TARQ_EXPORT FingerList : public Interface {
public:
  TARQ_LIST(FingerList, Finger)
  TARQ_LIST_SELECTION(Finger)
  FingerList& append(const FingerList& other);
  FingerList extended() const;
  // A new list of the fingers of type `type`, in order; empty for a type outside 0 to 4.
  FingerList fingerType(Finger::Type type) const;
};

class TARQ_EXPORT ToolList : public Interface {
public:
  TARQ_LIST(ToolList, Tool)
  TARQ_LIST_SELECTION(Tool)
  ToolList& append(const ToolList& other);
};

class TARQ_EXPORT HandList : public Interface {
public:
  TARQ_LIST(HandList, Hand)
  // By palm position.
  TARQ_LIST_SELECTION(Hand)
  HandList& append(const HandList& other);
};

class TARQ_EXPORT GestureList : public Interface {
public:
  TARQ_LIST(GestureList, Gesture)
  GestureList& append(const GestureList& other);
};

class TARQ_EXPORT ScreenList : public Interface {
public:
  TARQ_LIST(ScreenList, Screen)
  // The screen the ray meets inside its bounds, the nearest of several; else the one it misses
  // by least. The invalid screen for an empty list or when the ray meets no screen's plane.
  Screen closestScreenHit(const Vector& position, const Vector& direction) const;
  // The ray from the pointable's tip along its direction.
  Screen closestScreenHit(const Pointable& pointable) const;
  // The screen onto which the position projects inside its bounds, the nearest of several; else
  // the one whose bounds it misses by least.
  Screen closestScreen(const Vector& position) const;
};

class TARQ_EXPORT DeviceList : public Interface {
public:
  TARQ_LIST(DeviceList, Device)
  DeviceList& append(const DeviceList& other);
};

class TARQ_EXPORT ImageList : public Interface {
public:
  TARQ_LIST(ImageList, Image)
  ImageList& append(const ImageList& other);
};

class TARQ_EXPORT MaskList : public Interface {
public:
  TARQ_LIST(MaskList, Mask)
  MaskList& append(const MaskList& other);
};

// One tracking result of the service: hands, fingers, tools, gestures and the interaction box,
// immutable once built. Handles on any of its parts keep the whole frame alive.
class TARQ_EXPORT Frame : public Interface {
public:
  TARQ_VALUE_HANDLE(Frame)

  int64_t id() const;
  // Microseconds.
  int64_t timestamp() const;
  float currentFramesPerSecond() const;

  // The first part with the id, in stored order, else the class's invalid instance.
  Hand hand(int32_t id) const;
  Finger finger(int32_t id) const;
  Tool tool(int32_t id) const;
  // Fingers are searched before tools.
  Pointable pointable(int32_t id) const;
  // The invalid gesture for a negative id.
  Gesture gesture(int32_t id) const;

  HandList hands() const;
  // Every finger, then every tool.
  PointableList pointables() const;
  FingerList fingers() const;
  ToolList tools() const;
  // The gestures of the types that some controller has enabled.
  GestureList gestures() const;
  // The gestures of the frames after `since` up to this one, oldest frame first, read from the
  // delivered-frame history; just this frame's when it is not in the history. Needs a link
  // controller reachable from the calling thread's context (injectory_error otherwise).
  GestureList gestures(const Frame& since) const;

  // A handle on a copy of the frame's box, or the invalid box when the frame reported none.
  InteractionBox interactionBox() const;

  // The camera images of the moment of this frame (when images were asked for), read in place
  // from the received message; empty when the frame has none.
  ImageList images() const;
  // The tracked quad of the moment of this frame, with the images of that moment; the invalid
  // quad when the frame has none.
  TrackedQuad trackedQuad() const;

  // Motion between `since` and this frame, from the accumulated translation, rotation and
  // (logarithmic) scale the service reports. Each gives its neutral value (zero vector, identity,
  // angle 0, factor 1) when either frame is invalid.
  Vector translation(const Frame& since) const;
  // The rotation from `since` to now, its bases the columns; origin zero.
  Matrix rotationMatrix(const Frame& since) const;
  // The unit axis of that rotation, taken from the antisymmetric part of the rotation matrix as
  // (zBasis.y - yBasis.z, xBasis.z - zBasis.x, yBasis.x - xBasis.y); zero for no rotation or a
  // half turn. Note the sign: a turn counterclockwise about n (right-hand rule) by an angle
  // between 0 and pi gives -n.
  Vector rotationAxis(const Frame& since) const;
  // Radians, never NaN.
  float rotationAngle(const Frame& since) const;
  // The angle times the cosine between the rotation axis and `axis`; 0 for a zero axis.
  float rotationAngle(const Frame& since, const Vector& axis) const;
  float scaleFactor(const Frame& since) const;
  // How much the recent motion looks like translation, rotation or scaling: measured over up to
  // six pairs of frames of the delivered-frame history when first asked for `since`, then kept
  // for the life of this frame (later calls with a frame of the same id return the same values).
  // All three are 0 when either frame is invalid or the motion is like none of the three;
  // otherwise they add up to 1. Needs a link controller reachable from the calling thread's
  // context for the first call (injectory_error otherwise).
  float translationProbability(const Frame& since) const;
  float rotationProbability(const Frame& since) const;
  float scaleProbability(const Frame& since) const;

  // The frame's message in packed form: 0x73 0x01, the message length as a varint, then the
  // message. `length` receives the byte count (the terminating zero byte added to the text is
  // not counted). When the message cannot be written the result is an empty text of length 0.
  // Release the result with Interface::deleteCString.
  const char* serializeCString(unsigned int& length) const;
  // Makes this handle refer to a new frame built from packed bytes made by serializeCString.
  // Damaged or short input gives a frame of what could be read (an empty frame with id 0 at
  // worst); `data` may be null when `length` is 0. Needs a link controller reachable from the
  // calling thread's context: without one it throws injectory_error and the handle keeps its
  // frame.
  void deserializeCString(const char* data, unsigned int length);
};
TARQ_EXPORT std::ostream& operator<<(std::ostream& out, const Frame& frame);

// Named settings of the tracking service. A Config made by the application is a private
// in-memory store (not to be used from two threads at once); the one Controller::config()
// returns reads and writes the service's settings, and save() sends the changes. Keys and
// string values are C strings; a null one is refused (setters return false, getters their
// defaults).
class TARQ_EXPORT Config : public Interface {
  TARQ_HANDLE_BINDING(Config)

  // What typeCString reports for a setting's value.
  enum SettingType : int32_t {
    TYPE_UNKNOWN = 0,  // absent, null, a list, an object, or another kind
    TYPE_BOOLEAN = 1,
    TYPE_INT32 = 2,  // any integer kind
    TYPE_FLOAT = 6,  // float or double
    TYPE_STRING = 8,
  };

  // A new private store.
  Config();

  SettingType typeCString(const char* key) const;
  // Getters convert the value (a list's first element) to the asked type; an absent value,
  // null or an empty list gives false, 0, 0.0 or "".
  bool getBoolCString(const char* key) const;
  int32_t getInt32CString(const char* key) const;
  float getFloatCString(const char* key) const;
  // Release the result with deleteCString.
  const char* getStringCString(const char* key) const;
  // Setters report whether the stored value changed; a float is stored as a double.
  bool setBoolCString(const char* key, bool value);
  bool setInt32CString(const char* key, int32_t value);
  bool setFloatCString(const char* key, float value);
  bool setStringCString(const char* key, const char* value);
  // Sends the changed settings to the service and waits for its answer (at most about a
  // second a request). True only when every value set before the call is at the service: also
  // those another thread's save is carrying (this one waits for that answer) and, while the
  // application has the focus, the gesture values saved without it or that a push failed to put
  // there (sent); false otherwise, and the values are then kept for the next save.
  bool save();
};

// Recording a bug report in the service, and the recording's state as last reported. A handle
// shows the state it was made with: fetch Controller::bugReport() again to see a newer one.
class TARQ_EXPORT BugReport : public Interface {
  TARQ_HANDLE_BINDING(BugReport)

  BugReport();

  // Ask the service to start or stop recording, without waiting for it. False when the request
  // cannot be sent (no controller is running); this handle then reads inactive, 0, 0.
  bool beginRecording();
  bool endRecording();
  bool isActive() const;
  float progress() const;
  float duration() const;
};

// The application's callbacks. Each has an empty default body; the argument is the controller
// the listener was added to (a listener added to two controllers hears from each). Exceptions
// thrown by a callback are dropped, except those of onInit called by Controller::addListener.
//
// Threads. onFrame, onFocusGained, onFocusLost, onDeviceChange, onImages and most onConnect and
// onDisconnect run on the library's delivery thread; onServiceConnect and onServiceDisconnect on
// the session's thread; onInit and onExit on the thread that adds or removes the listener or
// constructs or destroys its controller; a listener added while the service is connected gets
// its onServiceConnect and onConnect on the thread that adds it.
//
// Connections. A listener hears onFrame and onImages only for a connection whose
// onServiceConnect it has heard: one added while the service is away hears none of the frames
// the lost connection left waiting, and starts with the next connection. One that heard the lost
// connection may still hear onFrame for such frames after its onServiceDisconnect.
//
// The library's lock. Every callback runs holding the library's controller lock, one lock for
// all controllers of the process, except the onInit that a controller's constructor gives the
// listeners its implementation already has, which runs holding no lock of the library. These take
// that lock: the Controller constructor, destructor and assignment,
// addListener, removeListener, enableGesture, setPolicy, clearPolicy, setPolicyFlags, and BugReport::beginRecording and
// endRecording. The other Controller members (frame, images, devices, isConnected, config and
// the other queries) do not. A thread waiting for the lock waits for at most the delivery pass in
// progress (one round of callbacks), however slow the callbacks are.
//
// A callback may call every Controller member, on its own controller or any other: a call made
// from inside a callback already holds the lock and goes on at once. It may also destroy
// controllers, the last one included (the library then finishes stopping on a thread of its
// own), and construct one while another controller exists; constructing the only controller from
// a callback throws std::logic_error, since starting the library there would wait for the
// callback's own thread.
//
// The application's own locks. A callback must not wait for a lock (or anything else) that an
// application thread holds while it calls one of the members that take the library's lock: that
// thread waits for the library's lock, which the callback holds, and neither goes on. Call those
// members without holding a lock that a callback takes, or hand the work from the callback to
// another thread.
class TARQ_EXPORT Listener {
public:
  Listener() = default;
  virtual ~Listener() = default;

  // The listener joined a running controller.
  virtual void onInit(const Controller& controller);
  // A device started streaming, or the listener joined while one streams.
  virtual void onConnect(const Controller& controller);
  // Every device stopped streaming.
  virtual void onDisconnect(const Controller& controller);
  // The listener was removed, or its controller destroyed.
  virtual void onExit(const Controller& controller);
  // New frames entered the history; read them with Controller::frame(0), frame(1), ...
  virtual void onFrame(const Controller& controller);
  virtual void onFocusGained(const Controller& controller);
  virtual void onFocusLost(const Controller& controller);
  // The connection to the tracking service was made (again).
  virtual void onServiceConnect(const Controller& controller);
  virtual void onServiceDisconnect(const Controller& controller);
  // The list of devices changed.
  virtual void onDeviceChange(const Controller& controller);
  // Newer camera images are available.
  virtual void onImages(const Controller& controller);
};

// The application's connection to the tracking service. The first controller of a process
// starts the library's link to the service (it connects, and keeps reconnecting, on its own);
// the last one destroyed stops it. Copies share one controller; only the handle that was
// constructed is registered, and destroying it (or assigning to it) stops delivery to the
// listeners even while copies remain. Members may be called from any thread, also from
// listener callbacks.
class TARQ_EXPORT Controller : public Interface {
  TARQ_HANDLE_BINDING(Controller)

  // Policy bits: requested with setPolicy and friends, granted (or not) by the service.
  enum PolicyFlag : uint32_t {
    POLICY_DEFAULT = 0,
    POLICY_BACKGROUND_FRAMES = 0x1,
    POLICY_IMAGES = 0x2,
    POLICY_OPTIMIZE_HMD = 0x4,
    POLICY_ALLOW_PAUSE_RESUME = 0x8000,
    POLICY_RAW_IMAGES = 0x800000,
  };

  Controller();
  // As Controller(), then addListener(listener). When the listener's onInit throws, the
  // controller is unregistered again (listeners already there get onExit) and the exception
  // leaves the constructor.
  explicit Controller(Listener& listener);
  // A controller on `implementation`, which it takes over (nothing else may own it); a new one
  // when null. Registered as Controller() is.
  explicit Controller(ControllerImplementation* implementation);
  // As Controller(): what Controller(nullptr) means. Without it that call would be ambiguous, as
  // a null pointer would also fit the constructor the library binds handles with.
  explicit Controller(std::nullptr_t);
  // A handle sharing `other`'s controller; never registered itself.
  Controller(const Controller& other);
  // Assigning to the registered handle first unregisters it; an assigned handle is never
  // registered.
  Controller& operator=(const Controller& other);

  // False when the listener is already added. Calls its onInit, then onServiceConnect and
  // onConnect when the service and a device are already there, all before returning.
  bool addListener(Listener& listener);
  // False when the listener was not added. Calls its onExit; once this returns (on a thread
  // other than the one running a callback), the listener is not called again.
  bool removeListener(Listener& listener);

  // Entry `history` of the delivered frames, 0 the newest, up to 59; the invalid frame beyond.
  Frame frame(int history = 0) const;
  // The service's settings, shared by every controller.
  Config config() const;
  BugReport bugReport() const;
  // Streaming devices first.
  DeviceList devices() const;
  ScreenList locatedScreens() const;
  // The camera images of the newest image message delivered; empty when none.
  ImageList images() const;
  // The newest tracked quad delivered, with its camera images; the invalid quad when none.
  TrackedQuad trackedQuad() const;

  // The service is connected and some device streams.
  bool isConnected() const;
  bool isServiceConnected() const;
  bool hasFocus() const;

  // Gesture types outside 0 to 31 change nothing.
  void enableGesture(Gesture::Type type, bool enable = true) const;
  bool isGestureEnabled(Gesture::Type type) const;

  // The flags the service granted last.
  PolicyFlag policyFlags() const;
  bool isPolicySet(PolicyFlag flags) const;
  // Adds `flags` to the flags recorded by earlier setPolicy and clearPolicy calls and requests
  // the result.
  void setPolicy(PolicyFlag flags) const;
  // Removes `flags` from the recorded flags and requests the result.
  void clearPolicy(PolicyFlag flags) const;
  // Requests exactly `flags`, leaving the recorded flags as they were.
  void setPolicyFlags(PolicyFlag flags) const;
};

}  // namespace Tarq
