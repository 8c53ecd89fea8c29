/*
 * Builds fully populated Tarq messages. MakeTwoHandFrame fills a Frame with two hands, each adding
 * five fingers to the frame's pointables, plus a tool, two gestures, a device, motion fields and
 * diagnostic blocks. MakeFrameEvent wraps that frame in an EVENT envelope. The Set helpers fill
 * every coordinate of Vector, VectorD and MatrixD. Each block sets all the fields the schema marks
 * required, so the frame passes IsInitialized and WriteMessageToArray, which refuses incomplete
 * messages, can write it.
 */
#pragma once
// Realistic messages for tests and benchmarks: a frame event as the service sends it while two
// hands are tracked, with every kind of content a frame may carry.

#include <string>

#include "protocol/Tarq.pb.h"

namespace tarq_test {

// Sets all three components, although Vector requires only x and y.
inline void SetVector(::Tarq::Message::Vector* v, float x, float y, float z) {
  v->set_x(x);
  v->set_y(y);
  v->set_z(z);
}

// Sets all three components, although VectorD requires only x and y.
inline void SetVectorD(::Tarq::Message::VectorD* v, double x, double y, double z) {
  v->set_x(x);
  v->set_y(y);
  v->set_z(z);
}

// Fills the three required bases of a MatrixD, with 1 on the diagonal and angle or -angle in some
// other entries. Angle 0 gives the identity, and each angle used below gives a distinguishable
// matrix.
inline void SetMatrix(::Tarq::Message::MatrixD* m, double angle) {
  SetVectorD(m->mutable_x_basis(), 1.0, 0.0, angle);
  SetVectorD(m->mutable_y_basis(), 0.0, 1.0, -angle);
  SetVectorD(m->mutable_z_basis(), -angle, angle, 1.0);
}

// Sets position and direction, which Movement requires, plus velocity. The position follows from
// base: base 11 gives (11, 161, -11).
inline void SetMovement(::Tarq::Message::Movement* m, float base) {
  SetVector(m->mutable_position(), base, base + 150.0f, -base);
  SetVector(m->mutable_direction(), 0.1f, 0.2f, -0.97f);
  SetVector(m->mutable_velocity(), base * 0.5f, -3.25f, 12.0f);
}

inline void AddTrackedFinger(::Tarq::Message::Frame& frame, int hand_id, int finger) {
  // The same value hand_id * 10 + finger is the pointable id, so hand 1 owns ids 10 to 14 and hand
  // 2 owns 20 to 24. The gestures refer to 11, 21 and 22 among these.
  const float base = static_cast<float>(hand_id * 10 + finger);
  ::Tarq::Message::Pointable* p = frame.add_pointables();
  p->set_id(hand_id * 10 + finger);
  p->set_hand_id(hand_id);
  SetMovement(p->mutable_movement(), base);
  // Width shrinks and length grows with the finger index: finger 0 is 18.5 wide and 55 long,
  // finger 4 is 14.5 and 59.
  p->set_width(18.5f - static_cast<float>(finger));
  p->set_length(55.0f + static_cast<float>(finger));
  p->set_pointable_kind(::Tarq::Message::Pointable::FINGER);
  p->set_touch_zone(::Tarq::Message::Pointable::ZONE_1);
  p->set_touch_distance(0.25f);
  SetVector(p->mutable_stabilized_tip_position(), base, base + 149.5f, -base);
  p->set_time_visible(1.75f);
  // Only finger 2 of each hand is marked as not extended.
  p->set_is_extended(finger != 2);
  SetVector(p->mutable_joint_position_0(), base, 100.0f, 1.0f);
  SetVector(p->mutable_joint_position_1(), base, 110.0f, 2.0f);
  SetVector(p->mutable_joint_position_2(), base, 120.0f, 3.0f);
  SetVector(p->mutable_joint_position_3(), base, 130.0f, 4.0f);
  SetVector(p->mutable_joint_position_4(), base, 140.0f, 5.0f);
  // Four bone bases per finger, with angles 0, 0.05, 0.10 and 0.15.
  for (int bone = 0; bone < 4; ++bone) {
    SetMatrix(p->add_bone_bases(), 0.05 * bone);
  }
}

inline void AddHand(::Tarq::Message::Frame& frame, int id, bool left) {
  // side mirrors the x coordinates: the left hand (-1) sits at negative x and the right hand at
  // positive x.
  const float side = left ? -1.0f : 1.0f;
  ::Tarq::Message::Hand* h = frame.add_hands();
  h->set_id(id);
  SetMovement(h->mutable_movement(), side * 80.0f);
  SetVector(h->mutable_palm_normal(), 0.0f, -1.0f, 0.0f);
  ::Tarq::Message::Sphere* s = h->mutable_sphere();
  SetVector(s->mutable_center(), side * 75.0f, 190.0f, 10.0f);
  s->set_radius(72.5f);
  s->set_int32_3(1);
  SetVectorD(h->mutable_translation(), 1.5, -2.25, 0.125);
  SetMatrix(h->mutable_rotation(), 0.01);
  h->set_scale(0.0312);
  h->set_time_visible(3.5f);
  SetVector(h->mutable_stabilized_palm_position(), side * 79.0f, 229.0f, 40.0f);
  h->set_is_left(left);
  h->set_pinch_strength(0.1f);
  h->set_grab_strength(0.8f);
  h->set_confidence(0.95f);
  h->set_palm_width(85.0f);
  SetVector(h->mutable_elbow_position(), side * 150.0f, 20.0f, 250.0f);
  h->set_arm_width(60.0f);
  SetVector(h->mutable_wrist_position(), side * 85.0f, 200.0f, 90.0f);
  SetMatrix(h->mutable_arm_basis(), 0.2);
  // Fingers go into the frame's pointables, not into the hand, which has no such field. Each
  // finger refers back to its hand through hand_id.
  for (int finger = 0; finger < 5; ++finger) {
    AddTrackedFinger(frame, id, finger);
  }
}

// A frame with two hands and ten fingers, a tool, two gestures, a device, the motion fields and
// the diagnostic blocks the client carries without reading.
inline void MakeTwoHandFrame(::Tarq::Message::Frame& frame) {
  frame.set_id(123456);
  frame.set_timestamp(987654321012LL);
  // Hand 1 is left and hand 2 is right. Their ten fingers fill pointable slots 0 to 9, so the tool
  // added next is the eleventh pointable.
  AddHand(frame, 1, true);
  AddHand(frame, 2, false);

  ::Tarq::Message::Pointable* tool = frame.add_pointables();
  // The tool carries only id, movement and kind; id is the one field Pointable requires.
  tool->set_id(90);
  SetMovement(tool->mutable_movement(), 5.0f);
  tool->set_pointable_kind(::Tarq::Message::Pointable::TOOL);

  ::Tarq::Message::Gesture* circle = frame.add_gestures();
  circle->set_id(7);
  circle->set_type(::Tarq::Message::Gesture::CIRCLE);
  circle->set_state(::Tarq::Message::Gesture::STATE_2);
  circle->set_duration(250000);
  circle->set_progress(1.25f);
  circle->set_speed_or_radius(12.5f);
  SetVector(circle->mutable_direction(), 0.0f, 0.0f, 1.0f);
  SetVector(circle->mutable_position(), 10.0f, 200.0f, 0.0f);
  // The circle refers to hand 1 and its finger 11; the swipe below refers to hand 2 and its
  // fingers 21 and 22.
  circle->add_hand_ids(1);
  circle->add_pointable_ids(11);
  ::Tarq::Message::Gesture* swipe = frame.add_gestures();
  swipe->set_id(8);
  swipe->set_type(::Tarq::Message::Gesture::SWIPE);
  swipe->set_state(::Tarq::Message::Gesture::STATE_1);
  swipe->set_speed_or_radius(900.0f);
  SetVector(swipe->mutable_start_position(), -50.0f, 180.0f, 0.0f);
  swipe->add_hand_ids(2);
  swipe->add_pointable_ids(21);
  swipe->add_pointable_ids(22);

  frame.set_string_6("diagnostic text");
  frame.set_sequence_id(4242);
  SetVectorD(frame.mutable_translation(), 0.5, 1.5, -2.5);
  SetMatrix(frame.mutable_rotation(), 0.003);
  frame.set_scale(-0.0021);
  frame.set_int32_24(-3);
  SetVector(frame.mutable_interaction_box_center(), 0.0f, 200.0f, 0.0f);
  SetVector(frame.mutable_interaction_box_size(), 235.0f, 235.0f, 147.0f);
  frame.set_current_frames_per_second(110.5f);

  ::Tarq::Message::Device* device = frame.add_devices();
  // Every Device field is optional, so this block does not affect completeness.
  device->set_id(1);
  device->set_serial_number("LP0123456789");
  device->set_horizontal_view_angle(2.0f);
  device->set_vertical_view_angle(2.3f);
  device->set_range(470.0f);
  SetVector(device->mutable_position(), 0.0f, 0.0f, 0.0f);
  device->set_device_class(::Tarq::Message::Device::CLASS_1);
  device->set_type_code(0x10003);
  device->set_is_streaming(true);
  device->set_device_version("3.1");
  SetMatrix(device->mutable_orientation(), 0.0);
  device->set_baseline(40.0f);

  // Blocks the client carries without reading.
  ::Tarq::Message::CHand* c_hand = frame.add_c_hands();
  c_hand->set_float_1(0.5f);
  SetVectorD(c_hand->mutable_vector_d_2(), 1.0, 2.0, 3.0);
  SetMatrix(c_hand->mutable_matrix_d_3(), 0.1);
  SetVector(c_hand->add_vector_4(), 1.0f, 2.0f, 3.0f);
  // Point2D requires both x and y, so both are set through the same sub-message.
  c_hand->mutable_point_2d_11()->set_x(4.0f);
  c_hand->mutable_point_2d_11()->set_y(5.0f);
  // The debug vector gets x and y, which Vector requires, keeping the nested block complete.
  SetVector(c_hand->mutable_debug_data()->add_vector_3(), 7.0f, 8.0f, 9.0f);
  c_hand->set_bool_15(true);
  ::Tarq::Message::CTool* c_tool = frame.add_c_tools();
  c_tool->add_int32_13(-1);
  c_tool->add_int32_13(300);
  c_tool->add_int32_16(5);
  c_tool->set_double_15(0.75);
  ::Tarq::Message::ProfilingStatistics* stats = frame.mutable_profiling_statistics();
  stats->set_float_1(1.0f);
  stats->set_float_2(2.0f);
  stats->set_float_3(3.0f);
  ::Tarq::Message::Sphere* sphere = frame.add_spheres();
  SetVector(sphere->mutable_center(), 1.0f, 1.0f, 1.0f);
  sphere->set_radius(2.0f);
  sphere->set_int32_3(0);
  SetVector(frame.mutable_axis_aligned_box()->mutable_vector_1(), -1.0f, -1.0f, -1.0f);
  SetVector(frame.mutable_axis_aligned_box()->mutable_vector_2(), 1.0f, 1.0f, 1.0f);
  // Benchmark requires data. The explicit length 4 keeps the embedded zero byte, which would end a
  // plain C string.
  frame.add_benchmarks()->set_data(std::string("\x00\x01\x02\xff", 4));
  ::Tarq::Message::PeakPoint* peak = frame.add_peak_points();
  // PeakPoint requires its three doubles and two vectors; all five are set, and the optional
  // int32_6 and float_7 are left out.
  peak->set_double_1(1.0);
  peak->set_double_2(2.0);
  peak->set_double_3(3.0);
  SetVector(peak->mutable_vector_4(), 4.0f, 4.0f, 4.0f);
  SetVector(peak->mutable_vector_5(), 5.0f, 5.0f, 5.0f);
  ::Tarq::Message::ESample* e = frame.add_e_samples();
  // ESample requires fields 1 to 6, all set here; RSample below requires fields 1 to 5, all set
  // too.
  SetVector(e->mutable_vector_1(), 1.0f, 0.0f, 0.0f);
  SetVector(e->mutable_vector_2(), 0.0f, 1.0f, 0.0f);
  e->set_int32_3(3);
  e->set_int32_4(4);
  SetVector(e->mutable_vector_5(), 0.0f, 0.0f, 1.0f);
  SetVector(e->mutable_vector_6(), 1.0f, 1.0f, 1.0f);
  ::Tarq::Message::RSample* r = frame.add_r_samples();
  SetVector(r->mutable_vector_1(), 1.0f, 0.0f, 0.0f);
  SetVector(r->mutable_vector_2(), 0.0f, 1.0f, 0.0f);
  SetVector(r->mutable_vector_3(), 0.0f, 0.0f, 1.0f);
  r->set_int32_4(4);
  r->set_int32_5(5);
}

// The FRAME event envelope carrying MakeTwoHandFrame.
inline void MakeFrameEvent(::Tarq::Message::Message& envelope) {
  // Message.type and Event.type are required; frontmost_pid and pause_background are optional
  // extras.
  envelope.set_type(::Tarq::Message::Message::EVENT);
  ::Tarq::Message::Event* event = envelope.mutable_event();
  event->set_type(::Tarq::Message::Event::FRAME);
  event->set_frontmost_pid(4321);
  event->set_pause_background(false);
  MakeTwoHandFrame(*event->mutable_frame());
}

}  // namespace tarq_test
