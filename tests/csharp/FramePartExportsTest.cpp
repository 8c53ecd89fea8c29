// The exports of the value types, frames, hands, arms, bones, pointables, fingers, tools and their
// lists, read the way the C# side reads them and compared with the C++ members they wrap.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csharp/Exports.h"
#include "protocol/Tarq.pb.h"
#include "tests/api/FrameTestSupport.h"
#include "tests/csharp/ExportRecorder.h"
#include "tests/protocol/SampleMessages.h"

namespace tarq_test {
namespace {

// ---- Readings: a text that identifies a value, so that one table can compare results of any
// type. Owned results are freed through their delete export as they are read.

std::string Read(float value) {
  // Nine significant digits are enough to tell any two different finite floats apart, so two
  // readings match only when the values match. The 32-byte buffer holds the longest such text, for
  // example "-1.17549435e-38".
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}
std::string Read(int value) { return std::to_string(value); }
std::string Read(int64_t value) { return std::to_string(value); }
// The exports hand booleans to C# as 0 or 1 in a uint32_t, so unsigned results are read with a
// "bool " prefix that bool members share. For example, true and 1u both read "bool 1".
std::string Read(uint32_t value) { return "bool " + std::to_string(value); }
// A bool member is mapped to 0u or 1u and read the same way, so it compares equal to the export's
// unsigned result.
std::string Read(bool value) { return Read(value ? 1u : 0u); }
std::string Read(const std::string& text) { return text; }
// For example, Vector(1.5f, -2.0f, 3.25f) reads "(1.5, -2, 3.25)".
std::string Read(const Tarq::Vector& v) { return "(" + Read(v.x) + ", " + Read(v.y) + ", " + Read(v.z) + ")"; }
// The four vector readings are joined in the order xBasis, yBasis, zBasis, origin. Two matrices
// therefore read the same only when all twelve components match.
std::string Read(const Tarq::Matrix& m) { return Read(m.xBasis) + Read(m.yBasis) + Read(m.zBasis) + Read(m.origin); }
// A handle is identified by the implementation it shares, its validity and its text.
std::string ReadHandle(const Tarq::Interface& handle, const char* text) {
  // The address comes first, so a copy of a handle (which shares its implementation) reads like
  // the original. A handle that only carries equal text reads differently.
  char address[32];
  // The implementation pointer identifies which object is shared. This is why an export that
  // returns a copy of the member's handle reads equal, invalid instances included.
  std::snprintf(address, sizeof address, "%p ", static_cast<void*>(handle.reference()));
  std::string reading = address + std::string(text);
  // This takes ownership of text and releases it here. Callers pass a fresh toCString result and
  // must not touch it afterwards.
  Tarq::Interface::deleteCString(text);
  return reading;
}
// Overload resolution prefers the non-template Read overloads on an exact match. This template
// therefore only serves handle types that have toCString and no overload of their own.
template <typename Handle>
std::string Read(const Handle& handle) requires requires {
  handle.toCString();
}
{ return ReadHandle(handle, handle.toCString()); }
// A box handle owns a copy of its box, so it is identified by what it holds.
std::string Read(const Tarq::InteractionBox& box) {
  // The box is compared by validity, centre and extents, never by address.
  return Read(box.isValid()) + Read(box.center()) + Read(box.width()) + Read(box.height()) + Read(box.depth());
}
// A list by its elements.
template <typename List>
std::string Read(const List& list) requires requires {
  list.count();
}
{
  // The count leads the reading, for example "[2] <hand> <hand>". Lists of different lengths thus
  // differ even when one is a prefix of the other.
  std::string reading = "[" + std::to_string(list.count()) + "]";
  // The indices run from 0 to count - 1. Negative and out-of-range indexing is left to the rows
  // that test it.
  for (int i = 0; i < list.count(); ++i) {
    reading += " " + Read(list[i]);
  }
  return reading;
}

// The delete export of each owned result class.
template <typename T>
inline void (*const kDelete)(void*) = nullptr;
// Each specialisation maps a result class to its delete export. Take<T> needs one for its T,
// because the primary value is null.
template <>
inline void (*const kDelete<Tarq::Vector>)(void*) = CSharp_delete_Vector;
template <>
inline void (*const kDelete<Tarq::Matrix>)(void*) = CSharp_delete_Matrix;
template <>
inline void (*const kDelete<Tarq::Frame>)(void*) = CSharp_delete_Frame;
template <>
inline void (*const kDelete<Tarq::Hand>)(void*) = CSharp_delete_Hand;
template <>
inline void (*const kDelete<Tarq::Arm>)(void*) = CSharp_delete_Arm;
template <>
inline void (*const kDelete<Tarq::Bone>)(void*) = CSharp_delete_Bone;
template <>
inline void (*const kDelete<Tarq::Pointable>)(void*) = CSharp_delete_Pointable;
template <>
inline void (*const kDelete<Tarq::Finger>)(void*) = CSharp_delete_Finger;
template <>
inline void (*const kDelete<Tarq::Tool>)(void*) = CSharp_delete_Tool;
template <>
inline void (*const kDelete<Tarq::PointableList>)(void*) = CSharp_delete_PointableList;
template <>
inline void (*const kDelete<Tarq::FingerList>)(void*) = CSharp_delete_FingerList;
template <>
inline void (*const kDelete<Tarq::ToolList>)(void*) = CSharp_delete_ToolList;
template <>
inline void (*const kDelete<Tarq::HandList>)(void*) = CSharp_delete_HandList;
template <>
inline void (*const kDelete<Tarq::Gesture>)(void*) = CSharp_delete_Gesture;
template <>
inline void (*const kDelete<Tarq::GestureList>)(void*) = CSharp_delete_GestureList;
template <>
inline void (*const kDelete<Tarq::InteractionBox>)(void*) = CSharp_delete_InteractionBox;
template <>
inline void (*const kDelete<Tarq::ImageList>)(void*) = CSharp_delete_ImageList;
template <>
inline void (*const kDelete<Tarq::TrackedQuad>)(void*) = CSharp_delete_TrackedQuad;

// An owned object result of class T: read, then freed once.
template <typename T>
std::string Take(void* result) {
  // A null result reads as a fixed text, so a failing export shows up as a mismatch against the
  // member's reading rather than as a crash.
  if (result == nullptr) {
    return "null result";
  }
  // The object is read before it is deleted, because the reading comes from the object the delete
  // export frees. Each result is freed exactly once.
  std::string reading = Read(*static_cast<const T*>(result));
  kDelete<T>(result);
  return reading;
}

// A text result: the string callback's copy, freed as the C# side's marshaller would.
std::string Text(char* text) {
  // A null text (no string callback, or a failure) reads as a fixed text that no member produces.
  if (text == nullptr) {
    return "null text";
  }
  // The text is copied into a std::string before free, so the reading outlives the buffer.
  std::string reading = text;
  free(text);
  return reading;
}
template <typename T>
std::string TextOf(const T& handle) {
  // This gives the member's text alone, without the address that ReadHandle adds. It is compared
  // with a ToString export, which returns only text.
  const char* text = handle.toCString();
  std::string copy = text;
  Tarq::Interface::deleteCString(text);
  return copy;
}

// One export against the member it wraps.
struct Row {
  // name holds the export expression as written, shown through SCOPED_TRACE when the two readings
  // differ.
  std::string name;
  // This produces the export's reading; Take or Text inside it frees whatever the export
  // allocated.
  std::function<std::string()> exported;
  // This produces the reading of the C++ member the export wraps.
  std::function<std::string()> member;
};
// clang-format off
#define ROW(exported, member) Row{#exported, [&] { return exported; }, [&] { return Read(member); }}
// clang-format on

void CheckRows(const std::vector<Row>& rows) {
  // The ROW lambdas capture by reference, so the rows run only here. CheckRows must be called
  // while the locals they capture are still alive, which each test does by calling it in the same
  // scope.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.member(), row.exported());
  }
}

// A frame with two hands of five fingers with bones, a tool, a gesture of each kind and an
// interaction box, and the frame before it; built through a link that is reachable while the
// fixture lives.
class FramePartExportsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The recorder is cleared before the callbacks are registered. Each test then starts with no
    // reports or delegate calls from earlier tests.
    ExportRecorder::Instance().Reset();
    RegisterAll();
    // This is enabled on the link before any frame is built from it. The gesture count asserted at
    // the end of SetUp is taken from a frame built after this call.
    link_.EnableAllGestures();
    Tarq::Message::Frame message;
    tarq_test::MakeTwoHandFrame(message);
    // This adds a screen tap with id 9 that refers to pointable 11.
    Tarq::Message::Gesture* screenTap = AddGesture(message, 9, Tarq::Message::Gesture::SCREEN_TAP);
    screenTap->add_pointable_ids(11);
    // This adds a key tap with id 10 that refers to pointable 21.
    Tarq::Message::Gesture* keyTap = AddGesture(message, 10, Tarq::Message::Gesture::KEY_TAP);
    keyTap->add_pointable_ids(21);
    // frame_ is built before the message is changed. The same message object is then reused and
    // altered to make since_.
    frame_ = link_.Build(message);
    // The frame before it: everything moved back a little and turned the other way.
    message.set_id(message.id() - 1);
    // The frame's translation, rotation and scale all differ from frame_'s. This makes the
    // frame-motion exports return non-trivial values, which the later tests assert against the
    // zero vector.
    tarq_test::SetVectorD(message.mutable_translation(), -1.0, 0.5, 2.0);
    tarq_test::SetMatrix(message.mutable_rotation(), -0.02);
    message.set_scale(0.01);
    // Each hand is given its own motion too, so the hand-motion exports have something to measure
    // against since_.
    for (Tarq::Message::Hand& hand : *message.mutable_hands()) {
      tarq_test::SetVectorD(hand.mutable_translation(), -3.0, 1.0, 0.5);
      tarq_test::SetMatrix(hand.mutable_rotation(), 0.04);
      hand.set_scale(-0.05);
    }
    // since_ comes from the same link and message, so it differs from frame_ only in the fields
    // changed above.
    since_ = link_.Build(message);
    // A failed assertion here ends SetUp, and gtest then skips the test body.
    ASSERT_TRUE(frame_.isValid());
    ASSERT_EQ(2, frame_.hands().count());
    ASSERT_EQ(4, frame_.gestures().count());
  }

  static std::vector<Reported> Reports() { return ExportRecorder::Instance().Reports(); }
  // Reports other than text handed to the string callback.
  static std::size_t Failures() {
    std::size_t failures = 0;
    for (const Reported& reported : Reports()) {
      failures += reported.kind != "string" ? 1 : 0;
    }
    return failures;
  }

  // link_ is declared before the frames, so it is destroyed after them. The frames never outlive
  // the link they were built through.
  LinkScope link_;
  Tarq::Frame frame_;
  Tarq::Frame since_;
};

// Every Vector and Matrix export against the inline member it runs; owned results are freed
// once through their delete export as they are read.
TEST_F(FramePartExportsTest, VectorAndMatrixExportsGiveTheMembersResults) {
  Tarq::Vector a(1.5f, -2.0f, 3.25f);
  Tarq::Vector b(-0.5f, 4.0f, 0.75f);
  Tarq::Vector c(0.25f, 0.5f, -1.0f);
  // NaN in one component makes this the vector that IsValid must reject.
  Tarq::Vector notANumber(NAN, 0.0f, 0.0f);
  Tarq::Matrix m(Tarq::Vector(0, 1, 0), 0.5f, Tarq::Vector(1, 2, 3));
  Tarq::Matrix n(Tarq::Vector(1, 1, 0), -1.25f);
  // The exports take untyped pointers, as the C# side passes them. These aliases keep the rows
  // short.
  void* const A = &a;
  void* const B = &b;
  void* const C = &c;
  void* const M = &m;
  void* const N = &n;
  using Tarq::Matrix;
  using Tarq::Vector;
  // The rotation is applied to a copy made through the copy-constructor export. m itself stays
  // unchanged for the other rows, and Take frees the copy.
  const auto rotated = [&](void* axis, float angle) {
    void* copy = CSharp_new_Matrix__SWIG_1(M);
    CSharp_Matrix_SetRotation(copy, axis, angle);
    return Take<Matrix>(copy);
  };
  // The member side takes the same steps: it copies m and sets the same axis and angle on the
  // copy.
  Matrix setRotationMember = m;
  setRotationMember.setRotation(b, 0.75f);

  // The rows indexing components 3 and 0xFFFFFFFF expect 0.0f, and the Failures check afterwards
  // shows that no failure is reported for them. The epsilon row expects 1/8388608, which is 2^-23.
  CheckRows({
      ROW(Take<Vector>(CSharp_new_Vector__SWIG_0()), Vector()),
      ROW(Take<Vector>(CSharp_new_Vector__SWIG_1(1.5f, -2.0f, 3.25f)), a),
      ROW(Take<Vector>(CSharp_new_Vector__SWIG_2(B)), b),
      ROW(Read(CSharp_Vector_DistanceTo(A, B)), a.distanceTo(b)),
      ROW(Read(CSharp_Vector_AngleTo(A, B)), a.angleTo(b)),
      ROW(Read(CSharp_Vector_Dot(A, B)), a.dot(b)),
      ROW(Take<Vector>(CSharp_Vector_Cross(A, B)), a.cross(b)),
      ROW(Take<Vector>(CSharp_Vector__operator_add(A, B)), a + b),
      ROW(Take<Vector>(CSharp_Vector__operator_sub__SWIG_0(A)), -a),
      ROW(Take<Vector>(CSharp_Vector__operator_sub__SWIG_1(A, B)), a - b),
      ROW(Take<Vector>(CSharp_Vector__operator_mul(A, -2.5f)), a * -2.5f),
      ROW(Take<Vector>(CSharp_Vector__operator_div(A, 4.0f)), a / 4.0f),
      ROW(Read(CSharp_Vector__operator_get(A, 0)), a.x),
      ROW(Read(CSharp_Vector__operator_get(A, 2)), a.z),
      ROW(Read(CSharp_Vector__operator_get(A, 3)), 0.0f),
      ROW(Read(CSharp_Vector__operator_get(A, 0xFFFFFFFFu)), 0.0f),
      ROW(Read(CSharp_Vector_Equals(A, B)), a == b),
      ROW(Read(CSharp_Vector_Equals(A, A)), true),
      ROW(Read(CSharp_Vector_IsValid(A)), true),
      ROW(Read(CSharp_Vector_IsValid(&notANumber)), false),
      ROW(Read(CSharp_Vector_x_get(A)), a.x),
      ROW(Read(CSharp_Vector_y_get(A)), a.y),
      ROW(Read(CSharp_Vector_z_get(A)), a.z),
      ROW(Read(CSharp_Vector_Magnitude_get(A)), a.magnitude()),
      ROW(Read(CSharp_Vector_MagnitudeSquared_get(A)), a.magnitudeSquared()),
      ROW(Read(CSharp_Vector_Pitch_get(A)), a.pitch()),
      ROW(Read(CSharp_Vector_Roll_get(A)), a.roll()),
      ROW(Read(CSharp_Vector_Yaw_get(A)), a.yaw()),
      ROW(Take<Vector>(CSharp_Vector_Normalized_get(A)), a.normalized()),
      ROW(Text(CSharp_Vector_ToString(A)), a.toString()),
      ROW(Read(CSharp_ePSILON_get()), 1.0f / 8388608.0f),

      ROW(Take<Matrix>(CSharp_new_Matrix__SWIG_0()), Matrix()),
      ROW(Take<Matrix>(CSharp_new_Matrix__SWIG_1(M)), m),
      ROW(Take<Matrix>(CSharp_new_Matrix__SWIG_2(A, B, C)), Matrix(a, b, c)),
      ROW(Take<Matrix>(CSharp_new_Matrix__SWIG_3(A, B, C, A)), Matrix(a, b, c, a)),
      ROW(Take<Matrix>(CSharp_new_Matrix__SWIG_4(B, 0.75f)), Matrix(b, 0.75f)),
      ROW(Take<Matrix>(CSharp_new_Matrix__SWIG_5(B, 0.75f, C)), Matrix(b, 0.75f, c)),
      ROW(rotated(B, 0.75f), setRotationMember),
      ROW(Take<Vector>(CSharp_Matrix_TransformPoint(M, A)), m.transformPoint(a)),
      ROW(Take<Vector>(CSharp_Matrix_TransformDirection(M, A)), m.transformDirection(a)),
      ROW(Take<Matrix>(CSharp_Matrix_RigidInverse(M)), m.rigidInverse()),
      ROW(Take<Matrix>(CSharp_Matrix__operator_mul(M, N)), m * n),
      ROW(Read(CSharp_Matrix_Equals(M, N)), false),
      ROW(Read(CSharp_Matrix_Equals(M, M)), true),
      ROW(Text(CSharp_Matrix_ToString(M)), m.toString()),
  });
  // Only the string reports from the ToString rows are allowed. Any exception or null-argument
  // report during the rows fails here.
  EXPECT_EQ(0u, Failures());
}

// The exports of a frame, its hands, arms, pointables, fingers, tools and bones, and their lists,
// against the members they call. Handles are read by the implementation they share, so a row
// shows that the export returned a copy of the member's handle (invalid instances included).
TEST_F(FramePartExportsTest, FramePartExportsGiveTheMembersResults) {
  // The fixture's frames are used by reference, so the member side and the export side read the
  // same objects.
  const Tarq::Frame& frame = frame_;
  const Tarq::Frame& since = since_;
  // 0.6² + 0.8² = 1, so the axis passed to the RotationAngle overloads is already a unit vector.
  Tarq::Vector axis(0.0f, 0.6f, 0.8f);
  // This is the earlier frame as the untyped pointer that every motion export takes as its second
  // argument.
  void* const S = &since_;
  // Hand 2, finger 21, pointable 13 and tool 90 are parts of frame_. The assertion below checks
  // they are valid, so their rows compare real data rather than invalid instances.
  const Tarq::Hand hand = frame.hand(2);
  const Tarq::Arm arm = hand.arm();
  const Tarq::Finger finger = frame.finger(21);
  const Tarq::Pointable pointable = frame.pointable(13);
  const Tarq::Tool tool = frame.tool(90);
  // The bone is taken from the finger on the member side. The export side does the same through
  // CSharp_Finger_Bone on G.
  const Tarq::Bone bone = finger.bone(Tarq::Bone::TYPE_INTERMEDIATE);
  ASSERT_TRUE(hand.isValid() && finger.isValid() && tool.isValid() && bone.isValid() && pointable.isValid());
  // A zero translation would let a motion export that ignored its argument still match. These
  // assertions rule that out for the frame and for the hand.
  ASSERT_NE(Tarq::Vector(), frame.translation(since));
  ASSERT_NE(Tarq::Vector(), hand.translation(since));

  // The exported handles, made through exports themselves and freed at the end.
  void* const F = const_cast<Tarq::Frame*>(&frame);
  // Each Owned frees its handle through the named delete export when the test ends. The export
  // side's parts are therefore made and freed through exports alone.
  Owned<CSharp_delete_Hand> H(CSharp_Frame_Hand(F, 2));
  Owned<CSharp_delete_Arm> A(CSharp_Hand_Arm_get(H.get()));
  Owned<CSharp_delete_Finger> G(CSharp_Frame_Finger(F, 21));
  Owned<CSharp_delete_Pointable> P(CSharp_Frame_Pointable(F, 13));
  Owned<CSharp_delete_Tool> T(CSharp_Frame_Tool(F, 90));
  Owned<CSharp_delete_Bone> O(CSharp_Finger_Bone(G.get(), Tarq::Bone::TYPE_INTERMEDIATE));
  Owned<CSharp_delete_PointableList> PL(CSharp_Frame_Pointables_get(F));
  Owned<CSharp_delete_FingerList> FL(CSharp_Frame_Fingers_get(F));
  Owned<CSharp_delete_ToolList> TL(CSharp_Frame_Tools_get(F));
  Owned<CSharp_delete_HandList> HL(CSharp_Frame_Hands_get(F));
  // These are the member-side lists, built independently of the exported ones held in PL, FL, TL
  // and HL.
  const Tarq::PointableList pointables = frame.pointables();
  const Tarq::FingerList fingers = frame.fingers();
  const Tarq::ToolList tools = frame.tools();
  const Tarq::HandList hands = frame.hands();
  // A pointable handle on a tool, for the pointable-to-tool and pointable-to-finger conversions.
  Owned<CSharp_delete_Pointable> PT(CSharp_Frame_Pointable(F, 90));
  using namespace Tarq;

  // Several rows look up ids that give invalid instances: hand 77, gesture -1, finger 90 (a tool),
  // joint 9, bone type 7, finger type 9, and list index 99. The export's copy then still shares
  // the member's invalid implementation. Two invalid frames compare unequal through Equals.
  CheckRows({
      // Frame.
      ROW(Read(CSharp_Frame_Id_get(F)), frame.id()),
      ROW(Read(CSharp_Frame_Timestamp_get(F)), frame.timestamp()),
      ROW(Read(CSharp_Frame_CurrentFramesPerSecond_get(F)), frame.currentFramesPerSecond()),
      ROW(Read(CSharp_Frame_IsValid_get(F)), true),
      ROW(Read(CSharp_Frame_Equals(F, F)), true),
      ROW(Read(CSharp_Frame_Equals(CSharp_Frame_Invalid_get(), CSharp_Frame_Invalid_get())), false),
      ROW(Take<Hand>(CSharp_Frame_Hand(F, 1)), frame.hand(1)),
      ROW(Take<Hand>(CSharp_Frame_Hand(F, 77)), frame.hand(77)),
      ROW(Take<Pointable>(CSharp_Frame_Pointable(F, 90)), frame.pointable(90)),
      ROW(Take<Finger>(CSharp_Frame_Finger(F, 12)), frame.finger(12)),
      ROW(Take<Finger>(CSharp_Frame_Finger(F, 90)), frame.finger(90)),
      ROW(Take<Tool>(CSharp_Frame_Tool(F, 90)), frame.tool(90)),
      ROW(Take<Gesture>(CSharp_Frame_Gesture(F, 8)), frame.gesture(8)),
      ROW(Take<Gesture>(CSharp_Frame_Gesture(F, -1)), frame.gesture(-1)),
      ROW(Take<GestureList>(CSharp_Frame_Gestures__SWIG_0(F)), frame.gestures()),
      ROW(Take<GestureList>(CSharp_Frame_Gestures__SWIG_1(F, F)), frame.gestures(frame)),
      ROW(Take<PointableList>(CSharp_Frame_Pointables_get(F)), frame.pointables()),
      ROW(Take<FingerList>(CSharp_Frame_Fingers_get(F)), frame.fingers()),
      ROW(Take<ToolList>(CSharp_Frame_Tools_get(F)), frame.tools()),
      ROW(Take<HandList>(CSharp_Frame_Hands_get(F)), frame.hands()),
      ROW(Take<InteractionBox>(CSharp_Frame_InteractionBox_get(F)), frame.interactionBox()),
      ROW(Take<ImageList>(CSharp_Frame_Images_get(F)), frame.images()),
      ROW(Take<TrackedQuad>(CSharp_Frame_TrackedQuad_get(F)), frame.trackedQuad()),
      ROW(Text(CSharp_Frame_ToString(F)), TextOf(frame)),

      // Motion since the earlier frame, of the frame and of a hand.
      ROW(Take<Vector>(CSharp_Frame_Translation(F, S)), frame.translation(since)),
      ROW(Take<Vector>(CSharp_Frame_RotationAxis(F, S)), frame.rotationAxis(since)),
      ROW(Take<Matrix>(CSharp_Frame_RotationMatrix(F, S)), frame.rotationMatrix(since)),
      ROW(Read(CSharp_Frame_RotationAngle__SWIG_0(F, S)), frame.rotationAngle(since)),
      ROW(Read(CSharp_Frame_RotationAngle__SWIG_1(F, S, &axis)), frame.rotationAngle(since, axis)),
      ROW(Read(CSharp_Frame_ScaleFactor(F, S)), frame.scaleFactor(since)),
      ROW(Read(CSharp_Frame_TranslationProbability(F, S)), frame.translationProbability(since)),
      ROW(Read(CSharp_Frame_RotationProbability(F, S)), frame.rotationProbability(since)),
      ROW(Read(CSharp_Frame_ScaleProbability(F, S)), frame.scaleProbability(since)),
      ROW(Take<Vector>(CSharp_Hand_Translation(H.get(), S)), hand.translation(since)),
      ROW(Take<Vector>(CSharp_Hand_RotationAxis(H.get(), S)), hand.rotationAxis(since)),
      ROW(Take<Matrix>(CSharp_Hand_RotationMatrix(H.get(), S)), hand.rotationMatrix(since)),
      ROW(Read(CSharp_Hand_RotationAngle__SWIG_0(H.get(), S)), hand.rotationAngle(since)),
      ROW(Read(CSharp_Hand_RotationAngle__SWIG_1(H.get(), S, &axis)), hand.rotationAngle(since, axis)),
      ROW(Read(CSharp_Hand_ScaleFactor(H.get(), S)), hand.scaleFactor(since)),
      ROW(Read(CSharp_Hand_TranslationProbability(H.get(), S)), hand.translationProbability(since)),
      ROW(Read(CSharp_Hand_RotationProbability(H.get(), S)), hand.rotationProbability(since)),
      ROW(Read(CSharp_Hand_ScaleProbability(H.get(), S)), hand.scaleProbability(since)),

      // Hand.
      ROW(Read(CSharp_Hand_Id_get(H.get())), hand.id()),
      ROW(Take<Pointable>(CSharp_Hand_Pointable(H.get(), 22)), hand.pointable(22)),
      ROW(Take<Pointable>(CSharp_Hand_Pointable(H.get(), 12)), hand.pointable(12)),
      ROW(Take<Finger>(CSharp_Hand_Finger(H.get(), 24)), hand.finger(24)),
      ROW(Take<Tool>(CSharp_Hand_Tool(H.get(), 90)), hand.tool(90)),
      ROW(Take<PointableList>(CSharp_Hand_Pointables_get(H.get())), hand.pointables()),
      ROW(Take<FingerList>(CSharp_Hand_Fingers_get(H.get())), hand.fingers()),
      ROW(Take<ToolList>(CSharp_Hand_Tools_get(H.get())), hand.tools()),
      ROW(Take<Vector>(CSharp_Hand_PalmPosition_get(H.get())), hand.palmPosition()),
      ROW(Take<Vector>(CSharp_Hand_PalmVelocity_get(H.get())), hand.palmVelocity()),
      ROW(Take<Vector>(CSharp_Hand_PalmNormal_get(H.get())), hand.palmNormal()),
      ROW(Take<Vector>(CSharp_Hand_Direction_get(H.get())), hand.direction()),
      ROW(Take<Vector>(CSharp_Hand_SphereCenter_get(H.get())), hand.sphereCenter()),
      ROW(Take<Vector>(CSharp_Hand_StabilizedPalmPosition_get(H.get())), hand.stabilizedPalmPosition()),
      ROW(Take<Vector>(CSharp_Hand_WristPosition_get(H.get())), hand.wristPosition()),
      ROW(Take<Matrix>(CSharp_Hand_Basis_get(H.get())), hand.basis()),
      ROW(Read(CSharp_Hand_IsValid_get(H.get())), true),
      ROW(Read(CSharp_Hand_SphereRadius_get(H.get())), hand.sphereRadius()),
      ROW(Read(CSharp_Hand_GrabStrength_get(H.get())), hand.grabStrength()),
      ROW(Read(CSharp_Hand_PinchStrength_get(H.get())), hand.pinchStrength()),
      ROW(Read(CSharp_Hand_PalmWidth_get(H.get())), hand.palmWidth()),
      ROW(Read(CSharp_Hand_TimeVisible_get(H.get())), hand.timeVisible()),
      ROW(Read(CSharp_Hand_Confidence_get(H.get())), hand.confidence()),
      ROW(Read(CSharp_Hand_IsLeft_get(H.get())), false),
      ROW(Read(CSharp_Hand_IsRight_get(H.get())), true),
      ROW(Take<Frame>(CSharp_Hand_Frame_get(H.get())), frame),
      ROW(Take<Arm>(CSharp_Hand_Arm_get(H.get())), arm),
      ROW(Read(CSharp_Hand_Equals(H.get(), H.get())), true),
      ROW(Read(CSharp_Hand_Equals(H.get(), CSharp_Hand_Invalid_get())), false),
      ROW(Text(CSharp_Hand_ToString(H.get())), TextOf(hand)),

      // Arm.
      ROW(Read(CSharp_Arm_Width_get(A.get())), arm.width()),
      ROW(Take<Vector>(CSharp_Arm_Center_get(A.get())), arm.center()),
      ROW(Take<Vector>(CSharp_Arm_Direction_get(A.get())), arm.direction()),
      ROW(Take<Vector>(CSharp_Arm_ElbowPosition_get(A.get())), arm.elbowPosition()),
      ROW(Take<Vector>(CSharp_Arm_WristPosition_get(A.get())), arm.wristPosition()),
      ROW(Take<Matrix>(CSharp_Arm_Basis_get(A.get())), arm.basis()),
      ROW(Read(CSharp_Arm_IsValid_get(A.get())), true),
      ROW(Read(CSharp_Arm_Equals(A.get(), A.get())), arm == arm),
      ROW(Text(CSharp_Arm_ToString(A.get())), TextOf(arm)),

      // Pointable (a finger seen as a pointable prints the finger's text).
      ROW(Read(CSharp_Pointable_Id_get(P.get())), pointable.id()),
      ROW(Take<Hand>(CSharp_Pointable_Hand_get(P.get())), pointable.hand()),
      ROW(Take<Vector>(CSharp_Pointable_TipPosition_get(P.get())), pointable.tipPosition()),
      ROW(Take<Vector>(CSharp_Pointable_TipVelocity_get(P.get())), pointable.tipVelocity()),
      ROW(Take<Vector>(CSharp_Pointable_Direction_get(P.get())), pointable.direction()),
      ROW(Take<Vector>(CSharp_Pointable_StabilizedTipPosition_get(P.get())), pointable.stabilizedTipPosition()),
      ROW(Read(CSharp_Pointable_Width_get(P.get())), pointable.width()),
      ROW(Read(CSharp_Pointable_Length_get(P.get())), pointable.length()),
      ROW(Read(CSharp_Pointable_IsTool_get(P.get())), false),
      ROW(Read(CSharp_Pointable_IsTool_get(PT.get())), true),
      ROW(Read(CSharp_Pointable_IsFinger_get(P.get())), true),
      ROW(Read(CSharp_Pointable_IsExtended_get(P.get())), pointable.isExtended()),
      ROW(Read(CSharp_Pointable_IsValid_get(P.get())), true),
      ROW(Read(CSharp_Pointable_TouchZone_get(P.get())), pointable.touchZone()),
      ROW(Read(CSharp_Pointable_TouchDistance_get(P.get())), pointable.touchDistance()),
      ROW(Read(CSharp_Pointable_TimeVisible_get(P.get())), pointable.timeVisible()),
      ROW(Take<Frame>(CSharp_Pointable_Frame_get(P.get())), frame),
      ROW(Read(CSharp_Pointable_Equals(P.get(), P.get())), true),
      ROW(Text(CSharp_Pointable_ToString(P.get())), TextOf(pointable)),

      // Finger, and the conversions from a pointable.
      ROW(Read(CSharp_Finger_Type_get(G.get())), finger.type()),
      ROW(Take<Vector>(CSharp_Finger_JointPosition(G.get(), Finger::JOINT_PIP)),
          finger.jointPosition(Finger::JOINT_PIP)),
      ROW(Take<Vector>(CSharp_Finger_JointPosition(G.get(), 9)), finger.jointPosition(static_cast<Finger::Joint>(9))),
      ROW(Take<Bone>(CSharp_Finger_Bone(G.get(), Bone::TYPE_DISTAL)), finger.bone(Bone::TYPE_DISTAL)),
      ROW(Take<Bone>(CSharp_Finger_Bone(G.get(), 7)), Bone::invalid()),
      ROW(Text(CSharp_Finger_ToString(G.get())), TextOf(finger)),
      ROW(Take<Finger>(CSharp_new_Finger__SWIG_1(P.get())), Finger(pointable)),
      ROW(Take<Finger>(CSharp_new_Finger__SWIG_1(PT.get())), Finger::invalid()),
      ROW(Take<Finger>(CSharp_new_Finger__SWIG_0()), Finger()),

      // Tool.
      ROW(Take<Tool>(CSharp_new_Tool__SWIG_1(PT.get())), tool),
      ROW(Take<Tool>(CSharp_new_Tool__SWIG_1(P.get())), Tool::invalid()),
      ROW(Take<Tool>(CSharp_new_Tool__SWIG_0()), Tool()),
      ROW(Text(CSharp_Tool_ToString(T.get())), TextOf(tool)),

      // Bone.
      ROW(Take<Vector>(CSharp_Bone_PrevJoint_get(O.get())), bone.prevJoint()),
      ROW(Take<Vector>(CSharp_Bone_NextJoint_get(O.get())), bone.nextJoint()),
      ROW(Take<Vector>(CSharp_Bone_Center_get(O.get())), bone.center()),
      ROW(Take<Vector>(CSharp_Bone_Direction_get(O.get())), bone.direction()),
      ROW(Read(CSharp_Bone_Length_get(O.get())), bone.length()),
      ROW(Read(CSharp_Bone_Width_get(O.get())), bone.width()),
      ROW(Read(CSharp_Bone_Type_get(O.get())), bone.type()),
      ROW(Take<Matrix>(CSharp_Bone_Basis_get(O.get())), bone.basis()),
      ROW(Read(CSharp_Bone_IsValid_get(O.get())), true),
      ROW(Read(CSharp_Bone_Equals(O.get(), O.get())), bone == bone),
      ROW(Text(CSharp_Bone_ToString(O.get())), TextOf(bone)),

      // Lists: indexing from both ends and beyond, counts, selections and filters.
      ROW(Read(CSharp_PointableList_Count_get(PL.get())), pointables.count()),
      ROW(Read(CSharp_PointableList_IsEmpty_get(PL.get())), false),
      ROW(Take<Pointable>(CSharp_PointableList__operator_get(PL.get(), 3)), pointables[3]),
      ROW(Take<Pointable>(CSharp_PointableList__operator_get(PL.get(), -1)), pointables[-1]),
      ROW(Take<Pointable>(CSharp_PointableList__operator_get(PL.get(), 99)), Pointable::invalid()),
      ROW(Take<Pointable>(CSharp_PointableList_Leftmost_get(PL.get())), pointables.leftmost()),
      ROW(Take<Pointable>(CSharp_PointableList_Rightmost_get(PL.get())), pointables.rightmost()),
      ROW(Take<Pointable>(CSharp_PointableList_Frontmost_get(PL.get())), pointables.frontmost()),
      ROW(Take<PointableList>(CSharp_PointableList_Extended(PL.get())), pointables.extended()),
      ROW(Read(CSharp_FingerList_Count_get(FL.get())), fingers.count()),
      ROW(Read(CSharp_FingerList_IsEmpty_get(FL.get())), false),
      ROW(Take<Finger>(CSharp_FingerList__operator_get(FL.get(), -10)), fingers[-10]),
      ROW(Take<Finger>(CSharp_FingerList_Leftmost_get(FL.get())), fingers.leftmost()),
      ROW(Take<Finger>(CSharp_FingerList_Rightmost_get(FL.get())), fingers.rightmost()),
      ROW(Take<Finger>(CSharp_FingerList_Frontmost_get(FL.get())), fingers.frontmost()),
      ROW(Take<FingerList>(CSharp_FingerList_Extended(FL.get())), fingers.extended()),
      ROW(Take<FingerList>(CSharp_FingerList_FingerType(FL.get(), Finger::TYPE_RING)),
          fingers.fingerType(Finger::TYPE_RING)),
      ROW(Take<FingerList>(CSharp_FingerList_FingerType(FL.get(), 9)), FingerList()),
      ROW(Read(CSharp_ToolList_Count_get(TL.get())), 1),
      ROW(Take<Tool>(CSharp_ToolList__operator_get(TL.get(), 0)), tools[0]),
      ROW(Take<Tool>(CSharp_ToolList_Leftmost_get(TL.get())), tools.leftmost()),
      ROW(Take<Tool>(CSharp_ToolList_Rightmost_get(TL.get())), tools.rightmost()),
      ROW(Take<Tool>(CSharp_ToolList_Frontmost_get(TL.get())), tools.frontmost()),
      ROW(Read(CSharp_HandList_Count_get(HL.get())), 2),
      ROW(Read(CSharp_HandList_IsEmpty_get(HL.get())), false),
      ROW(Take<Hand>(CSharp_HandList__operator_get(HL.get(), 1)), hands[1]),
      ROW(Take<Hand>(CSharp_HandList_Leftmost_get(HL.get())), hands.leftmost()),
      ROW(Take<Hand>(CSharp_HandList_Rightmost_get(HL.get())), hands.rightmost()),
      ROW(Take<Hand>(CSharp_HandList_Frontmost_get(HL.get())), hands.frontmost()),
      ROW(Read(CSharp_HandList_IsEmpty_get(Owned<CSharp_delete_HandList>(CSharp_new_HandList()).get())), true),
  });
  // As in the vector test, only string reports from the ToString rows are allowed.
  EXPECT_EQ(0u, Failures());
}

// Borrowed results are never copies: the invalid instances, the constants and the matrix
// fields; an append returns the list it was called on. Deleting null is harmless.
TEST_F(FramePartExportsTest, BorrowedResultsAreTheLibrarysOwnObjects) {
  // Each entry pairs a getter export with the address of the library object it must lend, rather
  // than a copy.
  struct Borrowed {
    const char* name;
    void* (*get)();
    const void* expected;
  };
  using Tarq::Vector;
  // Backward, Right and Up are listed against zAxis, xAxis and yAxis, so each must return the very
  // same object as those constants.
  const std::vector<Borrowed> borrowed = {
      {"Frame", CSharp_Frame_Invalid_get, &Tarq::Frame::invalid()},
      {"Hand", CSharp_Hand_Invalid_get, &Tarq::Hand::invalid()},
      {"Arm", CSharp_Arm_Invalid_get, &Tarq::Arm::invalid()},
      {"Bone", CSharp_Bone_Invalid_get, &Tarq::Bone::invalid()},
      {"Pointable", CSharp_Pointable_Invalid_get, &Tarq::Pointable::invalid()},
      {"Finger", CSharp_Finger_Invalid_get, &Tarq::Finger::invalid()},
      {"Tool", CSharp_Tool_Invalid_get, &Tarq::Tool::invalid()},
      {"Zero", CSharp_Vector_Zero_get, &Vector::zero()},
      {"XAxis", CSharp_Vector_XAxis_get, &Vector::xAxis()},
      {"YAxis", CSharp_Vector_YAxis_get, &Vector::yAxis()},
      {"ZAxis", CSharp_Vector_ZAxis_get, &Vector::zAxis()},
      {"Forward", CSharp_Vector_Forward_get, &Vector::forward()},
      {"Backward is ZAxis", CSharp_Vector_Backward_get, &Vector::zAxis()},
      {"Left", CSharp_Vector_Left_get, &Vector::left()},
      {"Right is XAxis", CSharp_Vector_Right_get, &Vector::xAxis()},
      {"Up is YAxis", CSharp_Vector_Up_get, &Vector::yAxis()},
      {"Down", CSharp_Vector_Down_get, &Vector::down()},
      {"Identity", CSharp_Matrix_Identity_get, &Tarq::Matrix::identity()},
  };
  // Calling each getter twice checks that it returns the same address every time, so no fresh
  // object is made per call.
  for (const Borrowed& b : borrowed) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(b.expected, b.get());
    EXPECT_EQ(b.get(), b.get());
  }
  // Forward is (0, 0, -1), which separates it from the zAxis object that Backward lends.
  EXPECT_EQ(Vector(0, 0, -1), *static_cast<Vector*>(CSharp_Vector_Forward_get()));
  // The invalid instances read as invalid through their own exports, giving 0u.
  EXPECT_EQ(0u, CSharp_Hand_IsValid_get(CSharp_Hand_Invalid_get()));
  EXPECT_EQ(0u, CSharp_Frame_IsValid_get(CSharp_Frame_Invalid_get()));

  // Fields: vector setters write through, matrix getters lend the field itself, and a null object
  // or value changes nothing.
  Tarq::Matrix matrix;
  Vector value(7, 8, 9);
  Vector vector;
  const struct {
    const char* name;
    void* (*get)(void*);
    void (*set)(void*, void*);
    Vector Tarq::Matrix::*field;
  } fields[] = {{"xBasis", CSharp_Matrix_xBasis_get, CSharp_Matrix_xBasis_set, &Tarq::Matrix::xBasis},
                {"yBasis", CSharp_Matrix_yBasis_get, CSharp_Matrix_yBasis_set, &Tarq::Matrix::yBasis},
                {"zBasis", CSharp_Matrix_zBasis_get, CSharp_Matrix_zBasis_set, &Tarq::Matrix::zBasis},
                {"origin", CSharp_Matrix_origin_get, CSharp_Matrix_origin_set, &Tarq::Matrix::origin}};
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    // The getter returns the address of the field inside the matrix, so a write through that
    // pointer changes the matrix itself.
    EXPECT_EQ(&(matrix.*f.field), f.get(&matrix));
    // A null value here and a null object on the next line both leave the field untouched. Neither
    // is reported, since Reports is checked empty at the end.
    f.set(&matrix, nullptr);
    f.set(nullptr, &value);
    EXPECT_EQ(Tarq::Matrix::identity().*f.field, matrix.*f.field);
    // Only a non-null object together with a non-null value writes the field.
    f.set(&matrix, &value);
    EXPECT_EQ(value, matrix.*f.field);
  }
  CSharp_Vector_x_set(&vector, 1.5f);
  CSharp_Vector_y_set(&vector, -2.5f);
  CSharp_Vector_z_set(&vector, 3.5f);
  // A null object is ignored here as well; the vector keeps the three values set above.
  CSharp_Vector_x_set(nullptr, 4.0f);
  EXPECT_EQ(Vector(1.5f, -2.5f, 3.5f), vector);

  // Append returns the list it was given, now holding both; the other list is unchanged.
  void* const F = &frame_;
  // count reads the list that is appended to, and otherCount reads the list that is appended.
  // destroy and destroyOther free each one through its own delete export.
  struct Append {
    const char* name;
    void* list;
    void* other;
    void* (*append)(void*, void*);
    int (*count)(void*);
    int (*otherCount)(void*);
    void (*destroy)(void*);
    void (*destroyOther)(void*);
    int expected;
  };
  // The expected counts follow from frame_: 11 pointables (10 fingers and 1 tool) and 2 hands.
  // That gives 11 + 11 = 22, 11 + 10 = 21, 11 + 1 = 12, 10 + 10 = 20, 1 + 1 = 2 and 2 + 2 = 4.
  const std::vector<Append> appends = {
      {"PointableList+PointableList", CSharp_Frame_Pointables_get(F), CSharp_Frame_Pointables_get(F),
       CSharp_PointableList_Append__SWIG_0, CSharp_PointableList_Count_get, CSharp_PointableList_Count_get,
       CSharp_delete_PointableList, CSharp_delete_PointableList, 22},
      {"PointableList+FingerList", CSharp_Frame_Pointables_get(F), CSharp_Frame_Fingers_get(F),
       CSharp_PointableList_Append__SWIG_1, CSharp_PointableList_Count_get, CSharp_FingerList_Count_get,
       CSharp_delete_PointableList, CSharp_delete_FingerList, 21},
      {"PointableList+ToolList", CSharp_Frame_Pointables_get(F), CSharp_Frame_Tools_get(F),
       CSharp_PointableList_Append__SWIG_2, CSharp_PointableList_Count_get, CSharp_ToolList_Count_get,
       CSharp_delete_PointableList, CSharp_delete_ToolList, 12},
      {"FingerList", CSharp_Frame_Fingers_get(F), CSharp_Frame_Fingers_get(F), CSharp_FingerList_Append,
       CSharp_FingerList_Count_get, CSharp_FingerList_Count_get, CSharp_delete_FingerList, CSharp_delete_FingerList,
       20},
      {"ToolList", CSharp_Frame_Tools_get(F), CSharp_Frame_Tools_get(F), CSharp_ToolList_Append,
       CSharp_ToolList_Count_get, CSharp_ToolList_Count_get, CSharp_delete_ToolList, CSharp_delete_ToolList, 2},
      {"HandList", CSharp_Frame_Hands_get(F), CSharp_Frame_Hands_get(F), CSharp_HandList_Append,
       CSharp_HandList_Count_get, CSharp_HandList_Count_get, CSharp_delete_HandList, CSharp_delete_HandList, 4},
  };
  for (const Append& a : appends) {
    SCOPED_TRACE(a.name);
    // The other list's count is taken before the append, so it can be shown unchanged afterwards.
    const int otherCount = a.otherCount(a.other);
    // Append returns the same pointer it was given, not a new list, so the caller must not free
    // the result separately.
    EXPECT_EQ(a.list, a.append(a.list, a.other));
    EXPECT_EQ(a.expected, a.count(a.list));
    EXPECT_EQ(otherCount, a.otherCount(a.other));
    // Both lists were separate allocations from the exports, so each is freed exactly once.
    a.destroy(a.list);
    a.destroyOther(a.other);
  }

  // Deleting null through each export does nothing and reports nothing.
  for (void (*destroy)(void*) :
       {CSharp_delete_Vector, CSharp_delete_Matrix, CSharp_delete_Frame, CSharp_delete_Hand, CSharp_delete_Arm,
        CSharp_delete_Bone, CSharp_delete_Pointable, CSharp_delete_Finger, CSharp_delete_Tool,
        CSharp_delete_PointableList, CSharp_delete_FingerList, CSharp_delete_ToolList, CSharp_delete_HandList}) {
    destroy(nullptr);
  }
  EXPECT_TRUE(Reports().empty());
}

// Every reference argument is checked in parameter order: the first null one is reported once
// with its class's text and the export returns its failure result without calling the member.
TEST_F(FramePartExportsTest, NullReferenceArgumentsAreReportedInParameterOrder) {
  Tarq::Vector v(1, 2, 3);
  Tarq::Matrix m;
  void* const V = &v;
  void* const M = &m;
  void* const F = &frame_;
  // Hand 1, pointable 11 and finger 11 are parts of frame_, and bone type 0 is taken from that
  // finger. They serve only as the valid first argument, so that the null argument is the one
  // reported.
  Owned<CSharp_delete_Hand> H(CSharp_Frame_Hand(F, 1));
  Owned<CSharp_delete_Arm> A(CSharp_Hand_Arm_get(H.get()));
  Owned<CSharp_delete_Pointable> P(CSharp_Frame_Pointable(F, 11));
  Owned<CSharp_delete_Finger> G(CSharp_Frame_Finger(F, 11));
  Owned<CSharp_delete_Bone> B(CSharp_Finger_Bone(G.get(), 0));
  Owned<CSharp_delete_PointableList> PL(CSharp_Frame_Pointables_get(F));
  Owned<CSharp_delete_FingerList> FL(CSharp_Frame_Fingers_get(F));
  Owned<CSharp_delete_ToolList> TL(CSharp_Frame_Tools_get(F));
  Owned<CSharp_delete_HandList> HL(CSharp_Frame_Hands_get(F));
  // The count is taken before the cases run and is compared after them. This shows that the
  // failing appends left the list untouched.
  const int pointables = CSharp_PointableList_Count_get(PL.get());

  struct Case {
    const char* name;
    std::function<bool()> call;  // true when the failure result came back
    const char* text;
  };
  // These are the exact texts the null-argument callback must receive, one per class of the null
  // reference parameter.
  const char* const kVector = "Tarq::Vector const & type is null";
  const char* const kMatrix = "Tarq::Matrix const & type is null";
  const char* const kFrame = "Tarq::Frame const & type is null";
  // Where several arguments are null, only the first in parameter order is reported. The all-null
  // Matrix constructor reports the vector text once. RotationAngle with both arguments null
  // reports the frame text because the since frame comes before the axis, while a valid frame and
  // a null axis reports the vector text. SetRotation returns nothing, so its case checks that m is
  // still a default matrix.
  const std::vector<Case> cases = {
      {"new Vector copy", [&] { return CSharp_new_Vector__SWIG_2(nullptr) == nullptr; }, kVector},
      {"DistanceTo", [&] { return CSharp_Vector_DistanceTo(V, nullptr) == 0.0f; }, kVector},
      {"AngleTo", [&] { return CSharp_Vector_AngleTo(V, nullptr) == 0.0f; }, kVector},
      {"Dot", [&] { return CSharp_Vector_Dot(V, nullptr) == 0.0f; }, kVector},
      {"Cross", [&] { return CSharp_Vector_Cross(V, nullptr) == nullptr; }, kVector},
      {"add", [&] { return CSharp_Vector__operator_add(V, nullptr) == nullptr; }, kVector},
      {"subtract", [&] { return CSharp_Vector__operator_sub__SWIG_1(V, nullptr) == nullptr; }, kVector},
      {"Vector Equals", [&] { return CSharp_Vector_Equals(V, nullptr) == 0; }, kVector},
      {"new Matrix copy", [&] { return CSharp_new_Matrix__SWIG_1(nullptr) == nullptr; }, kMatrix},
      {"new Matrix, all bases null", [&] { return CSharp_new_Matrix__SWIG_2(nullptr, nullptr, nullptr) == nullptr; },
       kVector},
      {"new Matrix, null origin", [&] { return CSharp_new_Matrix__SWIG_3(V, V, V, nullptr) == nullptr; }, kVector},
      {"new Matrix, null axis", [&] { return CSharp_new_Matrix__SWIG_4(nullptr, 1.0f) == nullptr; }, kVector},
      {"new Matrix, null translation", [&] { return CSharp_new_Matrix__SWIG_5(V, 1.0f, nullptr) == nullptr; }, kVector},
      {"SetRotation", [&] { return CSharp_Matrix_SetRotation(M, nullptr, 1.0f), m == Tarq::Matrix(); }, kVector},
      {"TransformPoint", [&] { return CSharp_Matrix_TransformPoint(M, nullptr) == nullptr; }, kVector},
      {"TransformDirection", [&] { return CSharp_Matrix_TransformDirection(M, nullptr) == nullptr; }, kVector},
      {"Matrix multiply", [&] { return CSharp_Matrix__operator_mul(M, nullptr) == nullptr; }, kMatrix},
      {"Matrix Equals", [&] { return CSharp_Matrix_Equals(M, nullptr) == 0; }, kMatrix},
      {"Frame Equals", [&] { return CSharp_Frame_Equals(F, nullptr) == 0; }, kFrame},
      {"Gestures since", [&] { return CSharp_Frame_Gestures__SWIG_1(F, nullptr) == nullptr; }, kFrame},
      {"Frame Translation", [&] { return CSharp_Frame_Translation(F, nullptr) == nullptr; }, kFrame},
      {"Frame ScaleFactor", [&] { return CSharp_Frame_ScaleFactor(F, nullptr) == 0.0f; }, kFrame},
      {"Frame RotationAngle, both null",
       [&] { return CSharp_Frame_RotationAngle__SWIG_1(F, nullptr, nullptr) == 0.0f; }, kFrame},
      {"Frame RotationAngle, null axis", [&] { return CSharp_Frame_RotationAngle__SWIG_1(F, F, nullptr) == 0.0f; },
       kVector},
      {"Hand Translation", [&] { return CSharp_Hand_Translation(H.get(), nullptr) == nullptr; }, kFrame},
      {"Hand RotationMatrix", [&] { return CSharp_Hand_RotationMatrix(H.get(), nullptr) == nullptr; }, kFrame},
      {"Hand TranslationProbability", [&] { return CSharp_Hand_TranslationProbability(H.get(), nullptr) == 0.0f; },
       kFrame},
      {"Hand RotationAngle, both null",
       [&] { return CSharp_Hand_RotationAngle__SWIG_1(H.get(), nullptr, nullptr) == 0.0f; }, kFrame},
      {"Hand RotationAngle, null axis", [&] { return CSharp_Hand_RotationAngle__SWIG_1(H.get(), F, nullptr) == 0.0f; },
       kVector},
      {"Hand Equals", [&] { return CSharp_Hand_Equals(H.get(), nullptr) == 0; }, "Tarq::Hand const & type is null"},
      {"Arm Equals", [&] { return CSharp_Arm_Equals(A.get(), nullptr) == 0; }, "Tarq::Arm const & type is null"},
      {"Bone Equals", [&] { return CSharp_Bone_Equals(B.get(), nullptr) == 0; }, "Tarq::Bone const & type is null"},
      {"Pointable Equals", [&] { return CSharp_Pointable_Equals(P.get(), nullptr) == 0; },
       "Tarq::Pointable const & type is null"},
      {"new Finger from pointable", [&] { return CSharp_new_Finger__SWIG_1(nullptr) == nullptr; },
       "Tarq::Pointable const & type is null"},
      {"new Tool from pointable", [&] { return CSharp_new_Tool__SWIG_1(nullptr) == nullptr; },
       "Tarq::Pointable const & type is null"},
      {"PointableList append", [&] { return CSharp_PointableList_Append__SWIG_0(PL.get(), nullptr) == nullptr; },
       "Tarq::PointableList const & type is null"},
      {"PointableList append fingers",
       [&] { return CSharp_PointableList_Append__SWIG_1(PL.get(), nullptr) == nullptr; },
       "Tarq::FingerList const & type is null"},
      {"PointableList append tools", [&] { return CSharp_PointableList_Append__SWIG_2(PL.get(), nullptr) == nullptr; },
       "Tarq::ToolList const & type is null"},
      {"FingerList append", [&] { return CSharp_FingerList_Append(FL.get(), nullptr) == nullptr; },
       "Tarq::FingerList const & type is null"},
      {"ToolList append", [&] { return CSharp_ToolList_Append(TL.get(), nullptr) == nullptr; },
       "Tarq::ToolList const & type is null"},
      {"HandList append", [&] { return CSharp_HandList_Append(HL.get(), nullptr) == nullptr; },
       "Tarq::HandList const & type is null"},
  };
  // Each case starts from an empty recorder, so the report count reflects only that one call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportRecorder::Instance().Reset();
    EXPECT_TRUE(c.call());
    const std::vector<Reported> reports = Reports();
    // There is exactly one report even when several arguments are null, because checking stops at
    // the first null one.
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ("argument", reports[0].kind);
    // The null-argument callback is entry 1 of the registered argument callbacks. Its second
    // argument is null, as the next check shows.
    EXPECT_EQ(1, reports[0].entry);
    EXPECT_EQ(c.text, reports[0].text);
    EXPECT_TRUE(reports[0].secondArgumentNull);
  }
  // If any failing append had reached the member, this count would have grown.
  EXPECT_EQ(pointables, CSharp_PointableList_Count_get(PL.get()));
}

// A handle the export returns shares its frame: the parts stay readable after every other handle
// on the frame, the exported frame's included, is gone.
TEST_F(FramePartExportsTest, ReturnedPartsKeepTheirFrameAlive) {
  // The expected values are read through the fixture's handles before those handles are dropped.
  const Tarq::Vector palm = frame_.hand(1).palmPosition();
  const Tarq::Vector distal = frame_.finger(12).bone(Tarq::Bone::TYPE_DISTAL).nextJoint();
  // This heap copy stands for a frame handle that C# holds through the exports; it is freed below
  // with the frame's delete export.
  void* frame = new Tarq::Frame(frame_);
  // Resetting frame_ drops the fixture's hold on the frame. The temporaries used for palm and
  // distal are already gone.
  frame_ = Tarq::Frame();
  // The hand and its finger list come from exports on the heap frame before that frame is deleted.
  Owned<CSharp_delete_Hand> hand(CSharp_Frame_Hand(frame, 1));
  Owned<CSharp_delete_FingerList> fingers(CSharp_Hand_Fingers_get(hand.get()));
  // After this, the exported hand and finger list are the only handles left on this frame.
  CSharp_delete_Frame(frame);

  // The palm position still matches the value read while the frame had other handles.
  EXPECT_EQ(Read(palm), Take<Tarq::Vector>(CSharp_Hand_PalmPosition_get(hand.get())));
  // Index 2 of hand 1's finger list is finger 12, as the next check confirms through the pointable
  // upcast.
  Owned<CSharp_delete_Finger> finger(CSharp_FingerList__operator_get(fingers.get(), 2));
  EXPECT_EQ(12, CSharp_Pointable_Id_get(CSharp_Finger_SWIGUpcast(finger.get())));
  Owned<CSharp_delete_Bone> bone(CSharp_Finger_Bone(finger.get(), Tarq::Bone::TYPE_DISTAL));
  EXPECT_EQ(Read(distal), Take<Tarq::Vector>(CSharp_Bone_NextJoint_get(bone.get())));
  // The hand hands back a frame handle of its own, with the id of the frame SetUp built first.
  Owned<CSharp_delete_Frame> again(CSharp_Hand_Frame_get(hand.get()));
  EXPECT_EQ(123456, CSharp_Frame_Id_get(again.get()));
}

}  // namespace
}  // namespace tarq_test
