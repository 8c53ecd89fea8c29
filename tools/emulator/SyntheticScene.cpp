/*
 * Builds synthetic tracking frames. NextFrame measures time from the first timestamp it is given
 * and places each palm on a smooth sinusoidal path through PalmAt. AddHand derives the hand, its
 * arm and five finger pointables from that palm and from a tilting direction and normal. A circle
 * gesture follows the first hand's index fingertip for the first half second of every period after
 * the first. Images calls PalmAt again at the time of the last frame to draw bright blobs into two
 * greyscale images. So Images shows whatever NextFrame last set up, and only NextFrame changes the
 * scene's counters, timestamps and gesture state.
 */
#include "tools/emulator/SyntheticScene.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "protocol/Tarq.pb.h"

namespace tarq_emulator {

namespace {

using ::Tarq::Message::Frame;
using ::Tarq::Message::Gesture;
using ::Tarq::Message::Hand;
using ::Tarq::Message::Pointable;

// A plain 3-vector in doubles. All geometry is done in these and is converted to the message types
// only when written.
struct Vec {
  double x = 0, y = 0, z = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
// Returns the unit vector. A zero-length input falls back to (0, 0, -1), so the division by the
// length never sees zero.
Vec Normalized(Vec a) {
  const double n = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  return n > 0 ? a * (1.0 / n) : Vec{0, 0, -1};
}
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Put narrows each component to float for Vector fields, while PutD keeps doubles for VectorD
// fields.
void Put(::Tarq::Message::Vector* out, Vec v) {
  out->set_x(static_cast<float>(v.x));
  out->set_y(static_cast<float>(v.y));
  out->set_z(static_cast<float>(v.z));
}
void PutD(::Tarq::Message::VectorD* out, Vec v) {
  out->set_x(v.x);
  out->set_y(v.y);
  out->set_z(v.z);
}
// Writes the three vectors as the x, y and z bases of a MatrixD.
void PutBasis(::Tarq::Message::MatrixD* out, Vec x, Vec y, Vec z) {
  PutD(out->mutable_x_basis(), x);
  PutD(out->mutable_y_basis(), y);
  PutD(out->mutable_z_basis(), z);
}

// Millimetres above the device; the hands sway in a figure of eight over the middle.
Vec PalmAt(double t, double phase, bool left) {
  // side mirrors the path across x. For example, at t = 0 with phase 0 the right palm is at (70,
  // 200, 0) and the left palm at (-70, 200, 0).
  const double side = left ? -1.0 : 1.0;
  return {side * 70.0 + 60.0 * std::sin(0.7 * t + phase), 200.0 + 40.0 * std::sin(1.1 * t + phase),
          30.0 * std::sin(1.4 * t + 2.0 * phase)};
}

// These tables are indexed 0..4. Each length is split 45/30/25 over the three segments beyond the
// knuckle, so the middle finger's tip lies 78 mm past its knuckle.
constexpr double kFingerLength[5] = {50, 70, 78, 72, 58};  // thumb to little finger
constexpr double kFingerWidth[5] = {20, 18, 17.5, 16.5, 15};
constexpr double kFingerSpread[5] = {-45, -18, 0, 16, 32};  // millimetres across the palm at the knuckles

// Appends one Hand and five Pointables with ids id*10+finger, so hand 1 owns pointables 10..14. A
// zero dt (the first frame) gives zero velocity, and visibleS becomes every time_visible.
void AddHand(Frame& frame, int id, bool left, double t, double phase, double dt, double visibleS) {
  const double side = left ? -1.0 : 1.0;
  const Vec palm = PalmAt(t, phase, left);
  const Vec before = PalmAt(t - dt, phase, left);
  // Backward difference in millimetres per second: the palm now minus the palm dt seconds earlier,
  // divided by dt.
  const Vec velocity = dt > 0 ? (palm - before) * (1.0 / dt) : Vec{};
  // The hand points away from the user (-z) and faces down, tilting a little as it moves.
  const double tilt = 0.2 * std::sin(0.9 * t + phase);
  const Vec direction = Normalized({0.1 * side + tilt, 0.15, -1.0});
  const Vec normal = Normalized({tilt * 0.5, -1.0, -0.1});
  // A unit vector across the palm, multiplied by side so that the finger spread offsets mirror
  // between the left and right hands.
  const Vec across = Normalized(Cross(direction, normal)) * side;
  // grab swings between 0 and 1. It shrinks the sphere radius from 110 to 50 and raises pinch from
  // 0 to 0.3.
  const double grab = 0.5 + 0.5 * std::sin(0.5 * t + phase);

  Hand* hand = frame.add_hands();
  hand->set_id(id);
  Put(hand->mutable_movement()->mutable_position(), palm);
  Put(hand->mutable_movement()->mutable_direction(), direction);
  Put(hand->mutable_movement()->mutable_velocity(), velocity);
  Put(hand->mutable_palm_normal(), normal);
  auto* sphere = hand->mutable_sphere();
  Put(sphere->mutable_center(), palm + normal * 40.0);
  sphere->set_radius(static_cast<float>(110.0 - 60.0 * grab));
  sphere->set_int32_3(id);
  // The palm's displacement since the previous frame, in millimetres and not per second.
  PutD(hand->mutable_translation(), palm - before);
  PutBasis(hand->mutable_rotation(), {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  hand->set_scale(0.0);
  hand->set_time_visible(static_cast<float>(visibleS));
  // The stabilized position trails the palm by 10 ms of its velocity.
  Put(hand->mutable_stabilized_palm_position(), palm - velocity * 0.01);
  hand->set_is_left(left);
  hand->set_pinch_strength(static_cast<float>(0.3 * grab));
  hand->set_grab_strength(static_cast<float>(grab));
  hand->set_confidence(0.9f);
  hand->set_palm_width(85.0f);
  const Vec wrist = palm - direction * 60.0;
  // The elbow is 250 mm behind the wrist along the hand direction and 40 mm lower.
  const Vec elbow = wrist - direction * 250.0 + Vec{0, -40, 0};
  Put(hand->mutable_wrist_position(), wrist);
  Put(hand->mutable_elbow_position(), elbow);
  hand->set_arm_width(60.0f);
  const Vec armZ = Normalized(elbow - wrist);
  // The arm's y basis is the back of the hand (minus the normal), its z basis runs from the wrist
  // to the elbow, and x completes the set.
  PutBasis(hand->mutable_arm_basis(), Normalized(Cross(normal * -1.0, armZ)), normal * -1.0, armZ);

  for (int finger = 0; finger < 5; ++finger) {
    Pointable* p = frame.add_pointables();
    p->set_id(id * 10 + finger);
    p->set_hand_id(id);
    p->set_pointable_kind(Pointable::FINGER);
    p->set_width(static_cast<float>(kFingerWidth[finger]));
    p->set_length(static_cast<float>(kFingerLength[finger]));
    // Fingers curl once grab reaches 0.7. The index finger (1) always stays extended, so the
    // circle gesture's fingertip keeps pointing.
    const bool extended = grab < 0.7 || finger == 1;
    p->set_is_extended(extended);
    p->set_time_visible(static_cast<float>(visibleS));
    // Joints outward from the wrist: base (19), knuckle (18), two middle joints (17, 16), tip (20).
    const double curl = extended ? 0.1 : 1.2;
    // curl is in radians and bends the finger from the hand direction toward the palm normal. The
    // thumb ignores curl and angles sideways along minus across.
    const Vec fingerDir = finger == 0 ? Normalized(direction + across * -0.8)
                                      : Normalized(direction * std::cos(curl) + normal * std::sin(curl));
    // The base joint sits at the wrist, spread at 40% of the knuckle offset, so the bones fan out
    // toward the knuckles.
    const Vec base = wrist + across * (kFingerSpread[finger] * 0.4);
    const Vec knuckle = palm + across * kFingerSpread[finger] + direction * (finger == 0 ? 0.0 : 35.0);
    const double l = kFingerLength[finger];
    const Vec j1 = knuckle + fingerDir * (0.45 * l);
    const Vec j2 = j1 + fingerDir * (0.30 * l);
    const Vec tip = j2 + fingerDir * (0.25 * l);
    Put(p->mutable_joint_position_3(), base);
    Put(p->mutable_joint_position_2(), knuckle);
    Put(p->mutable_joint_position_1(), j1);
    Put(p->mutable_joint_position_0(), j2);
    Put(p->mutable_joint_position_4(), tip);
    const Vec joints[5] = {base, knuckle, j1, j2, tip};
    // Four bones lie between the five joints. Each bone's z axis points from its distal joint back
    // toward its proximal one, x is perpendicular to the back of the hand and z, and y = z × x
    // completes a right-handed basis.
    for (int bone = 0; bone < 4; ++bone) {
      const Vec z = Normalized(joints[bone] - joints[bone + 1]);
      const Vec x = Normalized(Cross(normal * -1.0, z));
      PutBasis(p->add_bone_bases(), x, Cross(z, x), z);
    }
    Put(p->mutable_movement()->mutable_position(), tip);
    Put(p->mutable_movement()->mutable_direction(), fingerDir);
    Put(p->mutable_movement()->mutable_velocity(), velocity);
    Put(p->mutable_stabilized_tip_position(), tip - velocity * 0.01);
    // touch is 0 at tip.z = -20 and 1 at tip.z = 40, and it is clamped to [-1, 1]. Only a strictly
    // positive value gives ZONE_1.
    const double touch = std::clamp((tip.z + 20.0) / 60.0, -1.0, 1.0);
    p->set_touch_distance(static_cast<float>(touch));
    p->set_touch_zone(touch > 0 ? Pointable::ZONE_1 : Pointable::ZONE_2);
  }
}

// Writes the float's IEEE bits little-endian whatever the host byte order. PutWord does the same
// for an integer. Both index without checks, so offset + 4 must not exceed the record size.
void PutFloat(std::vector<unsigned char>& record, std::size_t offset, float value) {
  const uint32_t word = std::bit_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i)
    record[offset + i] = static_cast<unsigned char>(word >> (8 * i));
}
void PutWord(std::vector<unsigned char>& record, std::size_t offset, uint32_t word) {
  for (int i = 0; i < 4; ++i)
    record[offset + i] = static_cast<unsigned char>(word >> (8 * i));
}

}  // namespace

SyntheticScene::SyntheticScene(SceneOptions options) : options_(options) {
  // Clamping to 0..2 keeps handPhase_, which has two entries, from being indexed past its end.
  options_.hands = std::clamp(options_.hands, 0, 2);
  // With the cap, 1e6 s becomes at most 1e12 microseconds in NextFrame, well within int64.
  options_.circle_every_s = std::min(options_.circle_every_s, 1e6);  // a period that fits in microseconds
  handPhase_ = {0.0, 1.7};
}

void SyntheticScene::NextFrame(int64_t timestampUs, Frame& frame) {
  frame.Clear();
  // The first call fixes the time origin, and all motion and circle timing count from it.
  if (firstTimestampUs_ < 0)
    firstTimestampUs_ = timestampUs;
  const double t = static_cast<double>(timestampUs - firstTimestampUs_) * 1e-6;
  // dt is zero on the first frame, so that frame reports zero velocity and zero frames per second.
  const double dt = frameId_ == 0 ? 0.0 : static_cast<double>(timestampUs - lastTimestampUs_) * 1e-6;
  lastTimestampUs_ = timestampUs;
  frame.set_id(++frameId_);
  frame.set_sequence_id(++sequenceId_);
  frame.set_timestamp(timestampUs);
  // Hand 0 is the left hand with id 1, and hand 1 is the right hand with id 2. Each hand's time
  // visible equals the scene time t.
  for (int h = 0; h < options_.hands; ++h)
    AddHand(frame, h + 1, h == 0, t, handPhase_[h], dt, t);

  // A circle drawn by the first hand's index finger, about half a second long.
  if (options_.hands > 0 && options_.circle_every_s > 0) {
    constexpr int64_t kCircleUs = 500000;
    // A period shorter than one circle gives circles back to back (and never a zero divisor).
    const int64_t periodUs = std::max(static_cast<int64_t>(options_.circle_every_s * 1e6), kCircleUs);
    const int64_t since = timestampUs - firstTimestampUs_;
    const int64_t inPeriod = since % periodUs;
    // The first period never has a circle. With a 3 s period, circles cover since in [3.0, 3.5) s,
    // [6.0, 6.5) s, and so on.
    if (since >= periodUs && inPeriod < kCircleUs) {
      // A new gesture id starts when there is none yet or when the last one began at least 500 ms
      // ago. Its start snaps to the period boundary, so a frame at since = 3.01 s gets a start of
      // 3.00 s and a duration of 10,000 us.
      if (gestureStartUs_ < 0 || timestampUs - gestureStartUs_ >= kCircleUs) {
        gestureStartUs_ = timestampUs - inPeriod;
        ++gestureId_;
      }
      const int64_t duration = timestampUs - gestureStartUs_;
      // last is true when the next frame, taken one dt later, would fall outside the window. At
      // 120 fps dt is about 8333 us, so inPeriod = 492,000 is last.
      const bool last = inPeriod + static_cast<int64_t>(dt * 1e6 + 0.5) >= kCircleUs;
      Gesture* g = frame.add_gestures();
      g->set_id(gestureId_);
      g->set_type(Gesture::CIRCLE);
      // STATE_1 appears only when a frame lands exactly on the period boundary, otherwise STATE_3
      // on the last frame and STATE_2 between.
      g->set_state(duration == 0 ? Gesture::STATE_1 : last ? Gesture::STATE_3 : Gesture::STATE_2);
      g->set_duration(duration);
      // Progress reaches 1.25 at 500 ms.
      g->set_progress(static_cast<float>(static_cast<double>(duration) / kCircleUs * 1.25));
      g->set_speed_or_radius(25.0f);
      Put(g->mutable_direction(), {0, 0, -1});
      // Pointable 1 is the first hand's index finger (id 11), because hand 1's five fingers are
      // appended before any others. The hands > 0 check guarantees that it exists.
      const auto& tip = frame.pointables(1).movement().position();
      Put(g->mutable_position(), {tip.x(), tip.y(), tip.z()});
      g->add_hand_ids(1);
      g->add_pointable_ids(11);
    }
  }

  Put(frame.mutable_interaction_box_center(), {0, 200, 0});
  Put(frame.mutable_interaction_box_size(), {235, 235, 147});
  PutD(frame.mutable_translation(), {});
  PutBasis(frame.mutable_rotation(), {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  frame.set_scale(0.0);
  // For example, dt = 0.008333 s gives 120 frames per second.
  frame.set_current_frames_per_second(dt > 0 ? static_cast<float>(1.0 / dt) : 0.0f);
}

std::vector<CameraImage> SyntheticScene::Images() const {
  const int w = options_.image_width, h = options_.image_height;
  // Before any frame, firstTimestampUs_ is -1 and is raised to 0, and lastTimestampUs_ is 0, so t
  // is 0.
  const double t = static_cast<double>(lastTimestampUs_ - std::max<int64_t>(firstTimestampUs_, 0)) * 1e-6;
  const std::vector<unsigned char> calibration = SampleCalibrationRecord();
  std::vector<CameraImage> images(2);
  for (int camera = 0; camera < 2; ++camera) {
    CameraImage& image = images[camera];
    image.camera_index = camera;
    image.width = w;
    image.height = h;
    image.calibration = calibration;
    // Fills the image with a dark background of 16 before the blobs are drawn.
    image.pixels.assign(static_cast<std::size_t>(w) * h, 16);
    // Bright blobs where the palms are, as an infrared camera sees hands over a dark room.
    for (int hand = 0; hand < options_.hands; ++hand) {
      const Vec palm = PalmAt(t, handPhase_[hand], hand == 0);
      // Palm x and z in millimetres are scaled by 2 pixels each, and the two cameras shift the
      // blob 20 px in opposite directions.
      const double cx = w * 0.5 + palm.x * 2.0 + (camera == 0 ? 20.0 : -20.0);
      const double cy = h * 0.5 + palm.z * 2.0;
      // The radius shrinks with height: y = 200 gives 30 px, and heights below 50 are treated as
      // 50, which gives at most 120 px.
      const double r = 6000.0 / std::max(palm.y, 50.0);
      // Both loops are clipped to the image bounds, so a blob that partly leaves the image writes
      // no pixel outside it.
      for (int y = std::max(0, static_cast<int>(cy - r)); y < std::min(h, static_cast<int>(cy + r) + 1); ++y)
        for (int x = std::max(0, static_cast<int>(cx - r)); x < std::min(w, static_cast<int>(cx + r) + 1); ++x) {
          const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
          if (d2 <= r * r)
            image.pixels[static_cast<std::size_t>(y) * w + x] = static_cast<unsigned char>(230 - 100 * d2 / (r * r));
        }
    }
  }
  return images;
}

std::vector<unsigned char> SampleCalibrationRecord() {
  // Two fisheye-like cameras 40 mm apart. Camera block: f, ox, oy, p1, p2, k1..k6, f', cx', cy', r0, r1, r2.
  static constexpr float kLeft[17] = {181.5f,  319.2f,    121.7f,  0.00031f, -0.00017f, -0.065f,
                                      0.0011f, -0.00002f, -0.398f, 0.0012f,  -0.00003f, 150.0f,
                                      1.25f,   -0.75f,    0.004f,  -0.012f,  0.0021f};
  static constexpr float kRight[17] = {179.8f, 322.6f,    118.9f,  -0.00022f, 0.00009f,  -0.063f,
                                       0.001f, -0.00002f, -0.4f,   0.0013f,   -0.00003f, 150.0f,
                                       -1.1f,  0.6f,      -0.003f, 0.011f,    -0.0017f};
  // The layout is a 16-byte header, two 17-float camera blocks at offsets 16 and 84 (16 + 68) that
  // end at 152, and a 4-byte checksum at 152.
  std::vector<unsigned char> record(156, 0);
  record[0] = 'C';
  record[1] = 'A';
  record[2] = 3;    // version
  record[3] = 150;  // field of view
  PutWord(record, 4, 1400000000u);
  PutFloat(record, 8, 40.0f);
  PutFloat(record, 12, 0.05f);
  for (int i = 0; i < 17; ++i) {
    PutFloat(record, 16 + 4 * i, kLeft[i]);
    PutFloat(record, 84 + 4 * i, kRight[i]);
  }
  // The checksum is a wrapping sum of the 38 little-endian 32-bit words in bytes 0..151.
  uint32_t sum = 0;
  for (std::size_t offset = 0; offset < 152; offset += 4)
    sum += uint32_t{record[offset]} | uint32_t{record[offset + 1]} << 8 | uint32_t{record[offset + 2]} << 16 |
           uint32_t{record[offset + 3]} << 24;
  PutWord(record, 152, sum);
  return record;
}

::Tarq::Message::Device DefaultDevice() {
  ::Tarq::Message::Device device;
  // A single device at the origin with identity orientation.
  device.set_id(1);
  device.set_serial_number("EM0000000001");
  device.set_horizontal_view_angle(2.6f);
  device.set_vertical_view_angle(2.3f);
  device.set_range(470.0f);
  Put(device.mutable_position(), {});
  device.set_device_class(::Tarq::Message::Device::CLASS_1);
  device.set_type_code(3);
  device.set_is_streaming(true);
  device.set_is_listed(true);
  device.set_device_version("1.0");
  PutBasis(device.mutable_orientation(), {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  device.set_baseline(40.0f);
  return device;
}

}  // namespace tarq_emulator
