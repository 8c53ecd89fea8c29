// The exports of gestures, interaction box, screens, devices, images, masks, tracked quads,
// configuration, bug report and controller, each against the member it wraps, over one fixture
// frame: two hands with fingers and bones, a tool, a gesture of each kind, an interaction box,
// camera images and a tracked quad with masks.

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/DeviceImplementation.h"
#include "api/ImageImplementation.h"
#include "api/ListImplementation.h"
#include "api/ScreenImplementation.h"
#include "csharp/Exports.h"
#include "protocol/Tarq.pb.h"
#include "tests/api/FrameTestSupport.h"
#include "tests/api/ImageTestSupport.h"
#include "tests/csharp/ExportRecorder.h"
#include "tests/protocol/SampleMessages.h"

namespace tarq_test {
namespace {

// ---------------------------------------------------------------------------------------------
// Rendering what an export returned, taking ownership of heap results, and what the member
// returns, so that one table row compares the two as text.

std::string Text(double value) {
  // Nine significant digits are enough to tell any two distinct floats apart, so a row matches
  // only when both values are equal. Whole values print bare: 1.0 gives "1", 235.0 gives "235" and
  // 0.75 gives "0.75". Integer and bool results convert to double on the way in, so a uint32_t 1
  // also prints "1".
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.9g", value);
  return buffer;
}

// Components are printed in x, y, z order inside parentheses. The fixture's screen-tap position,
// for example, prints as "(30, 150, -20)".
std::string Text(const Tarq::Vector& v) { return "(" + Text(v.x) + ", " + Text(v.y) + ", " + Text(v.z) + ")"; }

// The three basis vectors and then the origin are printed in that order, so two matrices match
// only when all twelve components agree.
std::string Text(const Tarq::Matrix& m) {
  return "[" + Text(m.xBasis) + " " + Text(m.yBasis) + " " + Text(m.zBasis) + " " + Text(m.origin) + "]";
}

// Text of a library C string, released here.
std::string LibraryText(const char* text) {
  // The text is copied before the buffer is released on the next line. A null pointer becomes
  // "(null)" rather than reaching the std::string constructor, so a null result shows up as a
  // failed row instead of a crash.
  std::string copy = text != nullptr ? text : "(null)";
  Tarq::Interface::deleteCString(text);
  return copy;
}

// Text the string callback made (a malloc'd copy), freed here.
std::string TakeText(char* text) {
  // A null pointer becomes "(null)", the same way as in LibraryText. An empty string from the
  // callback therefore stays distinct from no string at all.
  std::string copy = text != nullptr ? text : "(null)";
  std::free(text);
  return copy;
}

// A by-value result: a heap object the caller owns.
template <class T>
std::unique_ptr<T> Take(void* result) {
  // The unique_ptr frees the object with plain delete, so the export must have allocated it with
  // new as a T. A null result gives an empty pointer, which the callers test before dereferencing.
  return std::unique_ptr<T>(static_cast<T*>(result));
}

// "null" can never equal a vector's parenthesised text, so a null result fails its row instead of
// being dereferenced.
std::string TakeVector(void* result) {
  const auto v = Take<Tarq::Vector>(result);
  return v != nullptr ? Text(*v) : "null";
}

// Same pattern as TakeVector, for results that are matrices.
std::string TakeMatrix(void* result) {
  const auto m = Take<Tarq::Matrix>(result);
  return m != nullptr ? Text(*m) : "null";
}

// A handle result: "same" when it refers to what `expected` refers to.
template <class T>
std::string TakeSame(void* result, const T& expected) {
  // The heap handle is released when this function returns. Only its reference identity is
  // compared, so the result counts as "same" when it refers to the same underlying record, even
  // though it is a different object from `expected`.
  const auto handle = Take<T>(result);
  if (handle == nullptr) {
    return "null";
  }
  // Comparing reference() rather than the objects' addresses is what lets a fresh heap copy count
  // as the same record as the caller's handle.
  return handle->reference() == expected.reference() ? "same" : "another";
}

template <class List>
std::string IdsText(const List& list) {
  // Each id is followed by one space, so ids 0 and 1 give "0 1 " and an empty list gives "". The
  // member side and the export side are built the same way, so their texts can be compared
  // directly.
  std::string text;
  for (int i = 0; i < list.count(); ++i) {
    text += Text(static_cast<double>(list[i].id())) + " ";
  }
  return text;
}

template <class List>
std::string TakeCount(void* result) {
  // The list is freed on return, after its count has been read.
  const auto list = Take<List>(result);
  return list != nullptr ? Text(list->count()) : "null";
}

template <class List>
std::string TakeIds(void* result) {
  // Same as TakeCount, but yields the ids in index order rather than the count.
  const auto list = Take<List>(result);
  return list != nullptr ? IdsText(*list) : "null";
}

// name only labels a failing row. exported holds the text of the export's result, and member holds
// what the C++ member or a fixed literal gives.
struct Row {
  std::string name;
  std::string exported;
  std::string member;
};

// Nothing but text results went to the C# side: no exception, no null argument.
bool OnlyTexts(const std::vector<Reported>& reports) {
  // An empty report list passes. Any report whose kind is not "string" fails the check.
  for (const Reported& reported : reports) {
    if (reported.kind != "string") {
      return false;
    }
  }
  return true;
}

void ExpectRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // EXPECT rather than ASSERT lets every row of a table be checked even after one fails. The row
    // name is streamed so the failing row can be identified.
    EXPECT_EQ(row.member, row.exported) << row.name;
  }
}

// ---------------------------------------------------------------------------------------------
// The fixture.

constexpr int64_t kSequence = 4242;

// Every tap added here has the same state, duration, progress, y and z position, downward
// direction and hand id 1. Only the id, type, pointable and x differ. The screen tap at x = 30 and
// the key tap at x = -30 are what the later rows expect as "(30, 150, -20)" and "(-30, 150, -20)".
void AddTap(Tarq::Message::Frame& frame, int32_t id, Tarq::Message::Gesture::Type type, int32_t pointable, float x) {
  Tarq::Message::Gesture* tap = frame.add_gestures();
  tap->set_id(id);
  tap->set_type(type);
  tap->set_state(Tarq::Message::Gesture::STATE_3);
  tap->set_duration(1500);
  tap->set_progress(1.0f);
  tarq_test::SetVector(tap->mutable_position(), x, 150.0f, -20.0f);
  tarq_test::SetVector(tap->mutable_direction(), 0.0f, -1.0f, 0.0f);
  tap->add_hand_ids(1);
  tap->add_pointable_ids(pointable);
}

// Camera 0 carries all its pixels and a calibration; camera 1 declares 4 x 2 pixels but carries
// three bytes.
std::shared_ptr<FlatBuffersMessage> FixtureImages() {
  // No width or height is set here. The rows below expect 4 x 2 at one byte per pixel, so these
  // eight bytes are exactly the declared size. The calibration is what gives this image a
  // distortion map and lets Rectify work.
  ImageEntry full;
  full.id = 0;
  full.inlinePixels = std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8};
  full.calibration = PinholeRecord(100.0f, 2.0f, 1.0f);
  // Three bytes is fewer than the eight declared, so this image's data pointer is expected to be
  // null. It has no calibration, so its distortion and Rectify calls are expected to throw.
  ImageEntry shortPixels;
  shortPixels.id = 1;
  shortPixels.inlinePixels = std::vector<unsigned char>{9, 9, 9};
  // Both images share kSequence, which the Image.SequenceId row expects as 4242.
  return ImageMessage(kSequence, {full, shortPixels});
}

// Mask 0 carries its 2 x 2 bytes; mask 1 declares 3 x 3 but carries two.
std::shared_ptr<FlatBuffersMessage> FixtureQuad() {
  // The size, resolution, visibility and position set here are read back unchanged by the Quad
  // rows below.
  tarq_emulator::TrackedQuadUpdate update;
  update.sequence_id = kSequence;
  update.width = 120.0;
  update.height = 80.0;
  update.resolution_x = 640;
  update.resolution_y = 480;
  update.visible = true;
  update.position = std::array<double, 3>{1.0, 2.0, -3.0};
  // The fields are given in this order: id, x offset, y offset, width, height, bytes, and a final
  // flag. Mask 0 is 2 x 2 and carries its four bytes. Mask 1 is declared 3 x 3, which needs nine
  // bytes, but carries only two.
  update.masks.push_back({0, 5, 6, 2, 2, {10, 11, 12, 13}, true});
  update.masks.push_back({1, 7, 8, 3, 3, {14, 15}, true});
  // The event is wrapped as a received message, which the frame and MakeMaskList read masks from.
  return Received(tarq_emulator::MakeTrackedQuadEvent(update));
}

class ClassExportsTest : public ::testing::Test {
protected:
  // The recorder is reset first so that reports left by earlier tests are not counted. The frame
  // then holds the two-hand fixture gestures (ids 7 and 8) plus the screen tap (9) and the key tap
  // (10), which is why the assertion below expects four gestures.
  void SetUp() override {
    SocketDirectory();
    ExportRecorder::Instance().Reset();
    RegisterAll();
    link_.EnableAllGestures();
    Tarq::Message::Frame message;
    tarq_test::MakeTwoHandFrame(message);
    AddTap(message, 9, Tarq::Message::Gesture::SCREEN_TAP, 12, 30.0f);
    AddTap(message, 10, Tarq::Message::Gesture::KEY_TAP, 13, -30.0f);
    images_ = FixtureImages();
    quad_ = FixtureQuad();
    // The frame is built from the protobuf message together with the image and quad messages.
    // images_ and quad_ are also kept so that later tests can make image and mask lists straight
    // from the same messages.
    frame_ = Tarq::MakeFrame(Tarq::FrameImplementation::Create(message, images_, quad_).get());
    // These asserts stop a test early when the fixture itself did not come out as described.
    // Without them, every table after this point would fail for the same single cause.
    ASSERT_TRUE(frame_.isValid());
    ASSERT_EQ(4, frame_.gestures().count());
    ASSERT_EQ(2, frame_.images().count());
  }
  // Registration runs again after each test, so the next test starts from the same registered
  // state whatever this one did.
  void TearDown() override { RegisterAll(); }

  // The vector is returned by value, so it is a snapshot: reports made after the call do not
  // change it.
  static std::vector<Reported> Reports() { return ExportRecorder::Instance().Reports(); }

  LinkScope link_;
  std::shared_ptr<FlatBuffersMessage> images_;
  std::shared_ptr<FlatBuffersMessage> quad_;
  Tarq::Frame frame_;
};

// ---------------------------------------------------------------------------------------------

// Every gesture export reads its member: the base properties on each gesture of the list, each
// kind's own on a kind made from it, and heap results that share the frame's records.
TEST_F(ClassExportsTest, GestureExportsReadTheirMembers) {
  // The list is taken by value so that its address can be passed to the list exports as their
  // void* argument.
  Tarq::GestureList list = frame_.gestures();
  ASSERT_EQ(4, CSharp_GestureList_Count_get(&list));
  EXPECT_EQ(0u, CSharp_GestureList_IsEmpty_get(&list));
  for (int i = 0; i < list.count(); ++i) {
    const Tarq::Gesture gesture = list[i];
    // The trace carries the gesture's own text, so a failing row names which of the four gestures
    // it came from.
    SCOPED_TRACE(LibraryText(gesture.toCString()));
    // operator_get returns a new heap Gesture that the test owns. All of this gesture's rows are
    // read through that copy rather than through the list element.
    const auto element = Take<Tarq::Gesture>(CSharp_GestureList__operator_get(&list, i));
    ASSERT_NE(nullptr, element);
    void* g = element.get();
    // The const_cast is needed only because the exports take void*. The Frame row checks that the
    // heap copy still leads back to the fixture frame, and the Hands and Pointables rows compare
    // ids in list order.
    ExpectRows({
        {"Type", Text(CSharp_Gesture_Type_get(g)), Text(gesture.type())},
        {"State", Text(CSharp_Gesture_State_get(g)), Text(gesture.state())},
        {"Id", Text(CSharp_Gesture_Id_get(g)), Text(gesture.id())},
        {"Duration", Text(static_cast<double>(CSharp_Gesture_Duration_get(g))),
         Text(static_cast<double>(gesture.duration()))},
        {"DurationSeconds", Text(CSharp_Gesture_DurationSeconds_get(g)), Text(gesture.durationSeconds())},
        {"IsValid", Text(CSharp_Gesture_IsValid_get(g)), "1"},
        {"Equals", Text(CSharp_Gesture_Equals(g, const_cast<Tarq::Gesture*>(&gesture))), "1"},
        {"ToString", TakeText(CSharp_Gesture_ToString(g)), LibraryText(gesture.toCString())},
        {"Frame", TakeSame(CSharp_Gesture_Frame_get(g), frame_), "same"},
        {"Hands", TakeIds<Tarq::HandList>(CSharp_Gesture_Hands_get(g)), IdsText(gesture.hands())},
        {"Pointables", TakeIds<Tarq::PointableList>(CSharp_Gesture_Pointables_get(g)), IdsText(gesture.pointables())},
        {"SWIGUpcast", Text(CSharp_Gesture_SWIGUpcast(g) == g), "1"},
    });
    // This is the copy-constructor export; its copy must compare equal to the source with
    // operator==.
    const auto copy = Take<Tarq::Gesture>(CSharp_new_Gesture__SWIG_1(g));
    ASSERT_NE(nullptr, copy);
    EXPECT_TRUE(*copy == gesture);
  }

  // Each kind: its type number, made from the gesture of its type (and invalid from another),
  // and its own properties.
  using Make = void* (*)(void*);
  // Each entry pairs an export with the kind it makes. classType and expectedType check the number
  // the kind reports, gestureId names the fixture gesture of that kind, and destroy and upcast
  // work on the object that fromGesture makes.
  struct Kind {
    const char* name;
    int (*classType)();
    int expectedType;
    int32_t gestureId;  // the fixture's gesture of this kind
    Make fromGesture;
    void (*destroy)(void*);
    void* (*upcast)(void*);
  };
  // The type numbers are 1, 4, 5 and 6. The fixture gesture ids are 8 and 7 from the two-hand
  // frame, and 9 and 10 from AddTap.
  const std::vector<Kind> kinds = {
      {"swipe", CSharp_SwipeGesture_ClassType, 1, 8, CSharp_new_SwipeGesture__SWIG_1, CSharp_delete_SwipeGesture,
       CSharp_SwipeGesture_SWIGUpcast},
      {"circle", CSharp_CircleGesture_ClassType, 4, 7, CSharp_new_CircleGesture__SWIG_1, CSharp_delete_CircleGesture,
       CSharp_CircleGesture_SWIGUpcast},
      {"screen tap", CSharp_ScreenTapGesture_ClassType, 5, 9, CSharp_new_ScreenTapGesture__SWIG_1,
       CSharp_delete_ScreenTapGesture, CSharp_ScreenTapGesture_SWIGUpcast},
      {"key tap", CSharp_KeyTapGesture_ClassType, 6, 10, CSharp_new_KeyTapGesture__SWIG_1, CSharp_delete_KeyTapGesture,
       CSharp_KeyTapGesture_SWIGUpcast},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    EXPECT_EQ(kind.expectedType, kind.classType());
    Tarq::Gesture gesture = frame_.gesture(kind.gestureId);
    // This guards the fixture. If the id named a gesture of some other kind, the "made from its
    // own type" check below would be testing the wrong case.
    ASSERT_EQ(kind.expectedType, gesture.type());
    // A kind made from its own gesture is a new heap object. It is freed through that kind's own
    // delete export, not through delete Gesture.
    void* made = kind.fromGesture(&gesture);
    ASSERT_NE(nullptr, made);
    // The upcast returns the same address, so the kind object can be passed anywhere a Gesture
    // pointer is expected, as the Equals call on the next line does.
    EXPECT_EQ(made, kind.upcast(made));
    EXPECT_EQ(1u, CSharp_Gesture_Equals(kind.upcast(made), &gesture));
    kind.destroy(made);
    // Every kind needs a gesture of a different type. Circle (id 7) uses the swipe (8), and all
    // the other kinds use the circle. A kind made from a different type is expected to be invalid,
    // and it is freed just like a valid one.
    Tarq::Gesture otherKind = frame_.gesture(kind.gestureId == 7 ? 8 : 7);
    void* other = kind.fromGesture(&otherKind);
    EXPECT_EQ(0u, CSharp_Gesture_IsValid_get(kind.upcast(other)));
    kind.destroy(other);
  }

  // The kinds are built directly in C++ here, so the rows below test only the property exports,
  // not the constructor exports. Speed 900, the circle values and pointables 21 and 11 come from
  // the two-hand fixture; the tap positions come from AddTap.
  Tarq::SwipeGesture swipe(frame_.gesture(8));
  Tarq::CircleGesture round(frame_.gesture(7));
  Tarq::ScreenTapGesture screenTap(frame_.gesture(9));
  Tarq::KeyTapGesture keyTap(frame_.gesture(10));
  ExpectRows({
      {"Swipe.StartPosition", TakeVector(CSharp_SwipeGesture_StartPosition_get(&swipe)), Text(swipe.startPosition())},
      {"Swipe.Position", TakeVector(CSharp_SwipeGesture_Position_get(&swipe)), Text(swipe.position())},
      {"Swipe.Direction", TakeVector(CSharp_SwipeGesture_Direction_get(&swipe)), Text(swipe.direction())},
      {"Swipe.Speed", Text(CSharp_SwipeGesture_Speed_get(&swipe)), "900"},
      {"Swipe.Pointable", TakeSame(CSharp_SwipeGesture_Pointable_get(&swipe), frame_.pointable(21)), "same"},
      {"Circle.Center", TakeVector(CSharp_CircleGesture_Center_get(&round)), "(10, 200, 0)"},
      {"Circle.Normal", TakeVector(CSharp_CircleGesture_Normal_get(&round)), "(0, 0, 1)"},
      {"Circle.Progress", Text(CSharp_CircleGesture_Progress_get(&round)), "1.25"},
      {"Circle.Radius", Text(CSharp_CircleGesture_Radius_get(&round)), "12.5"},
      {"Circle.Pointable", TakeSame(CSharp_CircleGesture_Pointable_get(&round), frame_.pointable(11)), "same"},
      {"ScreenTap.Position", TakeVector(CSharp_ScreenTapGesture_Position_get(&screenTap)), "(30, 150, -20)"},
      {"ScreenTap.Direction", TakeVector(CSharp_ScreenTapGesture_Direction_get(&screenTap)), "(0, -1, 0)"},
      {"ScreenTap.Progress", Text(CSharp_ScreenTapGesture_Progress_get(&screenTap)), "1"},
      {"ScreenTap.Pointable", TakeSame(CSharp_ScreenTapGesture_Pointable_get(&screenTap), frame_.pointable(12)),
       "same"},
      {"KeyTap.Position", TakeVector(CSharp_KeyTapGesture_Position_get(&keyTap)), "(-30, 150, -20)"},
      {"KeyTap.Direction", TakeVector(CSharp_KeyTapGesture_Direction_get(&keyTap)), "(0, -1, 0)"},
      {"KeyTap.Progress", Text(CSharp_KeyTapGesture_Progress_get(&keyTap)), "1"},
      {"KeyTap.Pointable", TakeSame(CSharp_KeyTapGesture_Pointable_get(&keyTap), frame_.pointable(13)), "same"},
  });
}

// A heap result shares the frame's records, so it outlives the handle it was read from; the
// invalid instances are borrowed and the same on every call; default construction gives the
// invalid state; Append returns the list itself.
TEST_F(ClassExportsTest, OwnershipOfResultsInstancesAndAppend) {
  // This list is kept for the Append table later in this test.
  Tarq::GestureList gestures = frame_.gestures();
  void* gesture = nullptr;
  {
    auto list = std::make_unique<Tarq::GestureList>(frame_.gestures());
    gesture = CSharp_GestureList__operator_get(list.get(), 0);
  }
  // The text is captured while frame_ still holds the fixture. The comparison after the reset then
  // shows that the gesture kept its own records.
  const std::string before = LibraryText(static_cast<Tarq::Gesture*>(gesture)->toCString());
  // Assigning a default Frame drops the fixture's handle. The gesture's frame must nevertheless
  // still be valid and its text unchanged.
  frame_ = Tarq::Frame();
  void* frame = CSharp_Gesture_Frame_get(gesture);
  EXPECT_TRUE(static_cast<Tarq::Frame*>(frame)->isValid());
  EXPECT_EQ(before, TakeText(CSharp_Gesture_ToString(gesture)));
  // Both heap results are the caller's to free: the gesture goes through its delete export, and
  // the frame, allocated as a Tarq::Frame, through plain delete.
  CSharp_delete_Gesture(gesture);
  delete static_cast<Tarq::Frame*>(frame);

  // Each entry pairs the Invalid export with the library's own invalid() object, the
  // default-constructor export, the delete export, and the IsValid export for that type.
  struct Instance {
    const char* name;
    void* (*get)();
    const void* expected;
    void* (*made)();
    void (*destroy)(void*);
    uint32_t (*isValid)(void*);
  };
  const std::vector<Instance> instances = {
      {"Gesture", CSharp_Gesture_Invalid_get, &Tarq::Gesture::invalid(), CSharp_new_Gesture__SWIG_0,
       CSharp_delete_Gesture, CSharp_Gesture_IsValid_get},
      {"InteractionBox", CSharp_InteractionBox_Invalid_get, &Tarq::InteractionBox::invalid(), CSharp_new_InteractionBox,
       CSharp_delete_InteractionBox, CSharp_InteractionBox_IsValid_get},
      {"Screen", CSharp_Screen_Invalid_get, &Tarq::Screen::invalid(), CSharp_new_Screen, CSharp_delete_Screen,
       CSharp_Screen_IsValid_get},
      {"Device", CSharp_Device_Invalid_get, &Tarq::Device::invalid(), CSharp_new_Device, CSharp_delete_Device,
       CSharp_Device_IsValid_get},
      {"Image", CSharp_Image_Invalid_get, &Tarq::Image::invalid(), CSharp_new_Image, CSharp_delete_Image,
       CSharp_Image_IsValid_get},
      {"Mask", CSharp_Mask_Invalid, &Tarq::Mask::invalid(), CSharp_new_Mask, CSharp_delete_Mask,
       CSharp_Mask_IsValid_get},
      {"TrackedQuad", CSharp_TrackedQuad_Invalid_get, &Tarq::TrackedQuad::invalid(), CSharp_new_TrackedQuad,
       CSharp_delete_TrackedQuad, CSharp_TrackedQuad_IsValid_get},
  };
  for (const Instance& instance : instances) {
    SCOPED_TRACE(instance.name);
    // The Invalid export returns the address of the library's own invalid() object, not a copy.
    // The caller therefore must not delete it, and repeated calls give the same pointer.
    EXPECT_EQ(instance.expected, instance.get());
    EXPECT_EQ(instance.get(), instance.get());
    EXPECT_EQ(0u, instance.isValid(instance.get()));
    // Default construction yields a new, distinct heap object that is just as invalid as the
    // shared instance.
    void* made = instance.made();
    ASSERT_NE(nullptr, made);
    EXPECT_NE(instance.get(), made);
    EXPECT_EQ(0u, instance.isValid(made));
    instance.destroy(made);
    // Passing null to a delete export must do nothing, so the C# side may release a handle it
    // never got.
    instance.destroy(nullptr);
  }

  // Append: the first argument comes back; the list grows by the other's count, also when it is
  // appended to itself.
  struct Append {
    const char* name;
    void* (*make)();
    void* (*append)(void*, void*);
    int (*count)(void*);
    void (*destroy)(void*);
    void* other;
  };
  // Two invalid devices are enough here, because Append copies elements whether they are valid or
  // not. This gives an other-count of 2.
  Tarq::DeviceList devices =
      Tarq::MakeList<Tarq::DeviceList, Tarq::Device>({Tarq::Device::invalid(), Tarq::Device::invalid()});
  // These lists come straight from the fixture messages, so each holds two entries, as the image
  // and mask tests below confirm.
  Tarq::ImageList images = Tarq::MakeImageList(images_);
  Tarq::MaskList masks = Tarq::MakeMaskList(quad_);
  const std::vector<Append> appends = {
      {"GestureList", CSharp_new_GestureList, CSharp_GestureList_Append, CSharp_GestureList_Count_get,
       CSharp_delete_GestureList, &gestures},
      {"DeviceList", CSharp_new_DeviceList, CSharp_DeviceList_Append, CSharp_DeviceList_Count_get,
       CSharp_delete_DeviceList, &devices},
      {"ImageList", CSharp_new_ImageList, CSharp_ImageList_Append, CSharp_ImageList_Count_get, CSharp_delete_ImageList,
       &images},
      {"MaskList", CSharp_new_MaskList, CSharp_MaskList_Append, CSharp_MaskList_Count_get, CSharp_delete_MaskList,
       &masks},
  };
  // Each list starts empty, gains the other list's count, and then doubles when it is appended to
  // itself. With the gesture list, for example, the count goes 0, then 4, then 8. Append returns
  // its first argument each time.
  for (const Append& a : appends) {
    SCOPED_TRACE(a.name);
    void* list = a.make();
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(0, a.count(list));
    const int otherCount = a.count(a.other);
    EXPECT_EQ(list, a.append(list, a.other));
    EXPECT_EQ(otherCount, a.count(list));
    EXPECT_EQ(list, a.append(list, list));
    EXPECT_EQ(2 * otherCount, a.count(list));
    a.destroy(list);
  }
}

// The interaction box, screens and devices against their members, with the default arguments of
// the shorter overloads passed explicitly.
TEST_F(ClassExportsTest, SpaceAndDeviceExportsReadTheirMembers) {
  // The fixture box is centred at (0, 200, 0) and measures 235 x 235 x 147. The point `outside`
  // lies beyond it on x and y, so clamped and unclamped normalization give different results.
  Tarq::InteractionBox box = frame_.interactionBox();
  Tarq::Vector inside(50.0f, 250.0f, 10.0f);
  Tarq::Vector outside(500.0f, -50.0f, 0.0f);
  Tarq::Vector unit(0.25f, 0.5f, 1.5f);
  // NormalizePoint__SWIG_0 treats any non-zero clamp flag as true, so 2 must give the same result
  // as 1. __SWIG_1 is the overload whose clamp flag defaults to true.
  ExpectRows({
      {"Box.Center", TakeVector(CSharp_InteractionBox_Center_get(&box)), "(0, 200, 0)"},
      {"Box.Width", Text(CSharp_InteractionBox_Width_get(&box)), "235"},
      {"Box.Height", Text(CSharp_InteractionBox_Height_get(&box)), "235"},
      {"Box.Depth", Text(CSharp_InteractionBox_Depth_get(&box)), "147"},
      {"Box.IsValid", Text(CSharp_InteractionBox_IsValid_get(&box)), "1"},
      {"Box.Equals self", Text(CSharp_InteractionBox_Equals(&box, &box)), "1"},
      {"Box.Equals invalid", Text(CSharp_InteractionBox_Equals(&box, CSharp_InteractionBox_Invalid_get())), "0"},
      {"Box.ToString", TakeText(CSharp_InteractionBox_ToString(&box)), LibraryText(box.toCString())},
      {"Box.Normalize clamped", TakeVector(CSharp_InteractionBox_NormalizePoint__SWIG_0(&box, &outside, 1)),
       Text(box.normalizePoint(outside, true))},
      {"Box.Normalize unclamped", TakeVector(CSharp_InteractionBox_NormalizePoint__SWIG_0(&box, &outside, 0)),
       Text(box.normalizePoint(outside, false))},
      {"Box.Normalize bool 2", TakeVector(CSharp_InteractionBox_NormalizePoint__SWIG_0(&box, &outside, 2)),
       Text(box.normalizePoint(outside, true))},
      {"Box.Normalize default", TakeVector(CSharp_InteractionBox_NormalizePoint__SWIG_1(&box, &outside)),
       Text(box.normalizePoint(outside, true))},
      {"Box.Normalize inside", TakeVector(CSharp_InteractionBox_NormalizePoint__SWIG_1(&box, &inside)),
       Text(box.normalizePoint(inside))},
      {"Box.Denormalize", TakeVector(CSharp_InteractionBox_DenormalizePoint(&box, &unit)),
       Text(box.denormalizePoint(unit))},
  });

  // A screen 400 wide and 300 high in the plane z = -100, facing the tracking space.
  Tarq::Screen screen = Tarq::makeScreen(
      Tarq::ScreenImplementation(Tarq::Vector(-200, 100, -100), Tarq::Vector(400, 0, 0), Tarq::Vector(0, 300, 0), 3));
  // Pointable 11 is the one the fixture circle uses. Here it serves only as an input to Intersect,
  // whose result both sides compute in the same way.
  Tarq::Pointable pointer = frame_.pointable(11);
  // The point `from` lies within the screen's x and y span, 150 above its plane on z: 50 minus
  // -100. That is the distance the DistanceToPoint row expects.
  Tarq::Vector from(10.0f, 200.0f, 50.0f);
  Tarq::Vector ahead(0.5f, 0.5f, -1.0f);
  // The default-argument overloads are checked against explicit arguments. Intersect__SWIG_1 is
  // compared with __SWIG_0 at ratio 1.0, and __SWIG_3 and Project__SWIG_1 are compared with the
  // members called at 1.0.
  ExpectRows({
      {"Screen.Id", Text(CSharp_Screen_Id_get(&screen)), "3"},
      {"Screen.HorizontalAxis", TakeVector(CSharp_Screen_HorizontalAxis_get(&screen)), "(400, 0, 0)"},
      {"Screen.VerticalAxis", TakeVector(CSharp_Screen_VerticalAxis_get(&screen)), "(0, 300, 0)"},
      {"Screen.BottomLeftCorner", TakeVector(CSharp_Screen_BottomLeftCorner_get(&screen)), "(-200, 100, -100)"},
      {"Screen.Normal", TakeVector(CSharp_Screen_Normal(&screen)), Text(screen.normal())},
      {"Screen.WidthPixels", Text(CSharp_Screen_WidthPixels_get(&screen)), Text(screen.widthPixels())},
      {"Screen.HeightPixels", Text(CSharp_Screen_HeightPixels_get(&screen)), Text(screen.heightPixels())},
      {"Screen.IsValid", Text(CSharp_Screen_IsValid_get(&screen)), "1"},
      {"Screen.Equals", Text(CSharp_Screen_Equals(&screen, &screen)), "1"},
      {"Screen.ToString", TakeText(CSharp_Screen_ToString(&screen)), LibraryText(screen.toCString())},
      {"Screen.Intersect pointable", TakeVector(CSharp_Screen_Intersect__SWIG_0(&screen, &pointer, 1, 2.0f)),
       Text(screen.intersect(pointer, true, 2.0f))},
      {"Screen.Intersect pointable default", TakeVector(CSharp_Screen_Intersect__SWIG_1(&screen, &pointer, 1)),
       TakeVector(CSharp_Screen_Intersect__SWIG_0(&screen, &pointer, 1, 1.0f))},
      {"Screen.Intersect ray", TakeVector(CSharp_Screen_Intersect__SWIG_2(&screen, &from, &ahead, 0, 3.0f)),
       Text(screen.intersect(from, ahead, false, 3.0f))},
      {"Screen.Intersect ray default", TakeVector(CSharp_Screen_Intersect__SWIG_3(&screen, &from, &ahead, 1)),
       Text(screen.intersect(from, ahead, true, 1.0f))},
      {"Screen.Project", TakeVector(CSharp_Screen_Project__SWIG_0(&screen, &from, 0, 0.5f)),
       Text(screen.project(from, false, 0.5f))},
      {"Screen.Project default", TakeVector(CSharp_Screen_Project__SWIG_1(&screen, &from, 1)),
       Text(screen.project(from, true, 1.0f))},
      {"Screen.DistanceToPoint", Text(CSharp_Screen_DistanceToPoint(&screen, &from)), "150"},
  });

  // This second screen repeats the first one's corner and axes, but sits at z = -900 instead of
  // -100. It is listed first, so "closest" cannot come out right merely by picking the first
  // entry.
  Tarq::Screen far = Tarq::makeScreen(
      Tarq::ScreenImplementation(Tarq::Vector(-200, 100, -900), Tarq::Vector(400, 0, 0), Tarq::Vector(0, 300, 0), 4));
  // Index 1 of this list is the near screen. The ScreenList[-1] row expects that screen, so a
  // negative index counts back from the end.
  Tarq::ScreenList screens = Tarq::MakeList<Tarq::ScreenList, Tarq::Screen>({far, screen});
  Tarq::Vector straight(0.0f, 0.0f, -1.0f);
  // Index 2 is one past the end and yields the invalid screen. Looking along -z from `from`, the
  // near plane (150 away) is hit before the far one (950 away), so both the ray hit and
  // ClosestScreen must pick the near screen.
  ExpectRows({
      {"ScreenList.Count", Text(CSharp_ScreenList_Count_get(&screens)), "2"},
      {"ScreenList.IsEmpty", Text(CSharp_ScreenList_IsEmpty_get(&screens)), "0"},
      {"ScreenList[-1]", TakeSame(CSharp_ScreenList__operator_get(&screens, -1), screen), "same"},
      {"ScreenList[2]", TakeSame(CSharp_ScreenList__operator_get(&screens, 2), Tarq::Screen::invalid()), "same"},
      {"ScreenList.ClosestScreenHit pointable",
       TakeSame(CSharp_ScreenList_ClosestScreenHit__SWIG_0(&screens, &pointer), screens.closestScreenHit(pointer)),
       "same"},
      {"ScreenList.ClosestScreenHit ray",
       TakeSame(CSharp_ScreenList_ClosestScreenHit__SWIG_1(&screens, &from, &straight), screen), "same"},
      {"ScreenList.ClosestScreen", TakeSame(CSharp_ScreenList_ClosestScreen(&screens, &from), screen), "same"},
      {"ScreenList.SWIGUpcast", Text(CSharp_ScreenList_SWIGUpcast(&screens) == &screens), "1"},
  });

  // Only the diagonal entries 0, 4 and 8 of the orientation are set, which makes it the identity
  // matrix if the other entries start at zero. Values with no literal in the rows below, such as
  // the type, orientation and embedded flag, are compared against the device's own members.
  DeviceInfo info;
  info.id = 5;
  info.serial_number = "SN-42";
  info.horizontal_view_angle = 2.0f;
  info.vertical_view_angle = 1.5f;
  info.range = 400.0f;
  info.baseline = 40.0f;
  info.position = {1.0, 2.0, 3.0};
  info.orientation.m[0] = info.orientation.m[4] = info.orientation.m[8] = 1.0;
  info.type_code = 0x10003;
  info.is_streaming = true;
  info.is_flipped = true;
  Tarq::Device device = Tarq::makeDevice(Tarq::DeviceImplementation(info));
  Tarq::Vector point(0.0f, 100.0f, 0.0f);
  // The serial number comes back through the string callback and is freed with TakeText. Position
  // and orientation come back as heap objects and are freed by TakeVector and TakeMatrix.
  ExpectRows({
      {"Device.HorizontalViewAngle", Text(CSharp_Device_HorizontalViewAngle_get(&device)), "2"},
      {"Device.VerticalViewAngle", Text(CSharp_Device_VerticalViewAngle_get(&device)), "1.5"},
      {"Device.Range", Text(CSharp_Device_Range_get(&device)), "400"},
      {"Device.Baseline", Text(CSharp_Device_Baseline_get(&device)), "40"},
      {"Device.IsValid", Text(CSharp_Device_IsValid_get(&device)), "1"},
      {"Device.IsEmbedded", Text(CSharp_Device_IsEmbedded_get(&device)), Text(device.isEmbedded())},
      {"Device.IsStreaming", Text(CSharp_Device_IsStreaming_get(&device)), "1"},
      {"Device.IsFlipped", Text(CSharp_Device_IsFlipped_get(&device)), "1"},
      {"Device.Type", Text(CSharp_Device_Type_get(&device)), Text(device.type())},
      {"Device.SerialNumber", TakeText(CSharp_Device_SerialNumber_get(&device)), "SN-42"},
      {"Device.Position", TakeVector(CSharp_Device_Position_get(&device)), "(1, 2, 3)"},
      {"Device.Orientation", TakeMatrix(CSharp_Device_Orientation_get(&device)), Text(device.orientation())},
      {"Device.DistanceToBoundary", Text(CSharp_Device_DistanceToBoundary(&device, &point)),
       Text(device.distanceToBoundary(point))},
      {"Device.Equals", Text(CSharp_Device_Equals(&device, &device)), "1"},
      {"Device.Equals invalid", Text(CSharp_Device_Equals(&device, CSharp_Device_Invalid_get())), "0"},
      {"Device.ToString", TakeText(CSharp_Device_ToString(&device)), LibraryText(device.toCString())},
  });

  // The invalid device's serial is one byte 0xFF, not UTF-8: it reaches the string callback as is.
  EXPECT_EQ(std::string(1, '\xff'), TakeText(CSharp_Device_SerialNumber_get(CSharp_Device_Invalid_get())));

  // A one-element list: index 0 gives the device, and -2 reaches past the front of the list, so it
  // gives the invalid device.
  Tarq::DeviceList devices = Tarq::MakeList<Tarq::DeviceList, Tarq::Device>({device});
  ExpectRows({
      {"DeviceList.Count", Text(CSharp_DeviceList_Count_get(&devices)), "1"},
      {"DeviceList.IsEmpty", Text(CSharp_DeviceList_IsEmpty_get(&devices)), "0"},
      {"DeviceList[0]", TakeSame(CSharp_DeviceList__operator_get(&devices, 0), device), "same"},
      {"DeviceList[-2]", TakeSame(CSharp_DeviceList__operator_get(&devices, -2), Tarq::Device::invalid()), "same"},
  });
}

// Images, masks and the tracked quad against their members. The pixel pointers are the library's
// own, and null when the message carries fewer bytes than width x height x bytes per pixel, so a
// caller sizing its copy from those never reads past the message. The distortion of an image
// without calibration is reported through the exception entries.
TEST_F(ClassExportsTest, ImageMaskAndQuadExportsReadTheirMembers) {
  // Both image handles from this list are heap copies the test owns. Index 0 is the full image and
  // index 1 the short one.
  Tarq::ImageList images = frame_.images();
  ASSERT_EQ(2, CSharp_ImageList_Count_get(&images));
  const auto full = Take<Tarq::Image>(CSharp_ImageList__operator_get(&images, 0));
  const auto shortImage = Take<Tarq::Image>(CSharp_ImageList__operator_get(&images, 1));
  ASSERT_NE(nullptr, full);
  ASSERT_NE(nullptr, shortImage);
  Tarq::Vector pixel(1.0f, 0.5f, 0.0f);
  Tarq::Vector ray(0.01f, -0.02f, 0.0f);
  void* i = full.get();
  // This is a separate handle to the same image as `full`, so the Equals row checks equality
  // across two distinct handle objects.
  Tarq::Image firstImage = images[0];
  // The data and distortion pointers must be the very pointers the member returns, not copies.
  // Width 128 and height 64 are the sizes of the calibration's distortion map.
  ExpectRows({
      {"Image.SequenceId", Text(static_cast<double>(CSharp_Image_SequenceId_get(i))), "4242"},
      {"Image.Id", Text(CSharp_Image_Id_get(i)), "0"},
      {"Image.Width", Text(CSharp_Image_Width_get(i)), "4"},
      {"Image.Height", Text(CSharp_Image_Height_get(i)), "2"},
      {"Image.BytesPerPixel", Text(CSharp_Image_BytesPerPixel_get(i)), "1"},
      {"Image.Format", Text(CSharp_Image_Format_get(i)), Text(full->format())},
      {"Image.RayOffsetX", Text(CSharp_Image_RayOffsetX_get(i)), Text(full->rayOffsetX())},
      {"Image.RayOffsetY", Text(CSharp_Image_RayOffsetY_get(i)), Text(full->rayOffsetY())},
      {"Image.RayScaleX", Text(CSharp_Image_RayScaleX_get(i)), Text(full->rayScaleX())},
      {"Image.RayScaleY", Text(CSharp_Image_RayScaleY_get(i)), Text(full->rayScaleY())},
      {"Image.DistortionWidth", Text(CSharp_Image_DistortionWidth_get(i)), "128"},
      {"Image.DistortionHeight", Text(CSharp_Image_DistortionHeight_get(i)), "64"},
      {"Image.DataPointer", Text(CSharp_Image_DataPointer(i) == full->data()), "1"},
      {"Image.DistortionPointer", Text(CSharp_Image_DistortionPointer(i) == full->distortion()), "1"},
      {"Image.Rectify", TakeVector(CSharp_Image_Rectify(i, &pixel)), Text(full->rectify(pixel))},
      {"Image.Warp", TakeVector(CSharp_Image_Warp(i, &ray)), Text(full->warp(ray))},
      {"Image.IsValid", Text(CSharp_Image_IsValid_get(i)), "1"},
      {"Image.Equals", Text(CSharp_Image_Equals(i, &firstImage)), "1"},
      {"Image.Equals other", Text(CSharp_Image_Equals(i, shortImage.get())), "0"},
      {"Image.ToString", TakeText(CSharp_Image_ToString(i)), LibraryText(full->toCString())},
      {"Image.SWIGUpcast", Text(CSharp_Image_SWIGUpcast(i) == i), "1"},
  });
  // The eight bytes behind the pointer must be exactly the inline bytes, in their original order.
  const auto* pixels = static_cast<const unsigned char*>(CSharp_Image_DataPointer(i));
  ASSERT_NE(nullptr, pixels);
  EXPECT_EQ(std::vector<unsigned char>({1, 2, 3, 4, 5, 6, 7, 8}), std::vector<unsigned char>(pixels, pixels + 8));
  // The only reports so far are texts, which shows that no row above raised an exception or an
  // argument report.
  EXPECT_TRUE(OnlyTexts(Reports()));

  // Declared 4 x 2, three bytes carried.
  EXPECT_EQ(4, CSharp_Image_Width_get(shortImage.get()));
  // The width still reports the declared 4, but the pointer is withheld, because 3 bytes is less
  // than 4 x 2 x 1 = 8.
  EXPECT_EQ(nullptr, CSharp_Image_DataPointer(shortImage.get()));

  // No calibration: the member throws; the export reports it and returns null.
  ExportRecorder::Instance().Reset();
  // Each call on the uncalibrated image makes its member throw. The export must catch this, report
  // it once, and return null instead of passing the exception on.
  EXPECT_EQ(nullptr, CSharp_Image_DistortionPointer(shortImage.get()));
  EXPECT_EQ(nullptr, CSharp_Image_Rectify(shortImage.get(), &pixel));
  const std::vector<Reported> reports = Reports();
  // There must be one report per call, each of kind "exception" at entry 0 and with some text.
  // This is why the recorder was reset just before the two calls.
  ASSERT_EQ(2u, reports.size());
  for (const Reported& reported : reports) {
    EXPECT_EQ("exception", reported.kind);
    EXPECT_EQ(0, reported.entry);
    EXPECT_FALSE(reported.text.empty());
  }

  // The quad handle is used in place on the stack, without a heap copy, since its exports take the
  // handle's address.
  Tarq::TrackedQuad quad = frame_.trackedQuad();
  ASSERT_TRUE(quad.isValid());
  void* q = &quad;
  // The size, resolution, visibility and position literals restate FixtureQuad's values. The masks
  // and images lists are heap results, each expected to list ids 0 and 1.
  ExpectRows({
      {"Quad.Width", Text(CSharp_TrackedQuad_Width_get(q)), "120"},
      {"Quad.Height", Text(CSharp_TrackedQuad_Height_get(q)), "80"},
      {"Quad.ResolutionX", Text(CSharp_TrackedQuad_ResolutionX_get(q)), "640"},
      {"Quad.ResolutionY", Text(CSharp_TrackedQuad_ResolutionY_get(q)), "480"},
      {"Quad.Visible", Text(CSharp_TrackedQuad_Visible_get(q)), "1"},
      {"Quad.Orientation", TakeMatrix(CSharp_TrackedQuad_Orientation_get(q)), Text(quad.orientation())},
      {"Quad.Position", TakeVector(CSharp_TrackedQuad_Position_get(q)), "(1, 2, -3)"},
      {"Quad.Masks", TakeIds<Tarq::MaskList>(CSharp_TrackedQuad_Masks_get(q)), "0 1 "},
      {"Quad.Images", TakeIds<Tarq::ImageList>(CSharp_TrackedQuad_Images_get(q)), "0 1 "},
      {"Quad.IsValid", Text(CSharp_TrackedQuad_IsValid_get(q)), "1"},
      {"Quad.Equals", Text(CSharp_TrackedQuad_Equals(q, q)), "1"},
      {"Quad.Equals invalid", Text(CSharp_TrackedQuad_Equals(q, CSharp_TrackedQuad_Invalid_get())), "0"},
      {"Quad.ToString", TakeText(CSharp_TrackedQuad_ToString(q)), LibraryText(quad.toCString())},
  });

  // The mask handles taken from this list are heap copies the test owns. Index 0 is the full mask
  // and index 1 the short one.
  Tarq::MaskList masks = quad.masks();
  ASSERT_EQ(2, CSharp_MaskList_Count_get(&masks));
  EXPECT_EQ(0u, CSharp_MaskList_IsEmpty_get(&masks));
  const auto mask = Take<Tarq::Mask>(CSharp_MaskList__operator_get(&masks, 0));
  const auto shortMask = Take<Tarq::Mask>(CSharp_MaskList__operator_get(&masks, 1));
  void* m = mask.get();
  // As with firstImage, this is a second handle to mask 0, used to check equality across two
  // handle objects.
  Tarq::Mask firstMask = masks[0];
  // Id, width, height and offsets restate FixtureQuad's first mask. The sequence id and data
  // pointer are compared with the mask's own members.
  ExpectRows({
      {"Mask.SequenceId", Text(static_cast<double>(CSharp_Mask_SequenceId_get(m))), Text(mask->sequenceId())},
      {"Mask.Id", Text(CSharp_Mask_Id_get(m)), "0"},
      {"Mask.Width", Text(CSharp_Mask_Width_get(m)), "2"},
      {"Mask.Height", Text(CSharp_Mask_Height_get(m)), "2"},
      {"Mask.OffsetX", Text(CSharp_Mask_OffsetX_get(m)), "5"},
      {"Mask.OffsetY", Text(CSharp_Mask_OffsetY_get(m)), "6"},
      {"Mask.IsValid", Text(CSharp_Mask_IsValid_get(m)), "1"},
      {"Mask.DataPointer", Text(CSharp_Mask_DataPointer(m) == mask->data()), "1"},
      {"Mask.Equals", Text(CSharp_Mask_Equals(m, &firstMask)), "1"},
      {"Mask.ToString", TakeText(CSharp_Mask_ToString(m)), LibraryText(mask->toCString())},
      {"Mask.SWIGUpcast", Text(CSharp_Mask_SWIGUpcast(m) == m), "1"},
  });
  // The four bytes behind the pointer must match the ones the fixture gave, in order.
  const auto* maskPixels = static_cast<const unsigned char*>(CSharp_Mask_DataPointer(m));
  ASSERT_NE(nullptr, maskPixels);
  EXPECT_EQ(std::vector<unsigned char>({10, 11, 12, 13}), std::vector<unsigned char>(maskPixels, maskPixels + 4));
  // Declared 3 x 3, two bytes carried.
  EXPECT_EQ(3, CSharp_Mask_Width_get(shortMask.get()));
  // The width reports the declared 3, but the pointer is null, because 3 x 3 = 9 bytes are needed
  // and only 2 are carried.
  EXPECT_EQ(nullptr, CSharp_Mask_DataPointer(shortMask.get()));
}

// A C# caller sizes its copy of the pixels from width x height x bytes per pixel, so the pixel
// pointer is there only when the message carries at least that many bytes: never for a short
// message, a negative size or one whose product overflows.
TEST_F(ClassExportsTest, PixelPointersOnlyWhenTheMessageCarriesTheDeclaredSize) {
  // Each case sets an image's declared width, height and bytes per pixel against the number of
  // bytes actually carried, and names whether the data pointer is expected.
  struct Case {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t bytesPerPixel;  // 1 for masks
    std::size_t carried;
    bool present;
  };
  // Case by case: 4·2·1 = 8 fits in 8 bytes. 2·2·1 = 4 fits. 7 bytes is one short of 8. 4·2·4 = 32
  // exceeds 8. INT_MAX·INT_MAX·4 wraps to 4 in 32-bit unsigned arithmetic, which would wrongly fit
  // in 8 bytes. INT_MAX·2 = 4294967294 fits in 32 bits but far exceeds 8. A negative width has no
  // valid size at all.
  const std::vector<Case> cases = {
      {"exact", 4, 2, 1, 8, true},
      {"more than declared", 2, 2, 1, 8, true},
      {"one byte short", 4, 2, 1, 7, false},
      {"four bytes per pixel", 4, 2, 4, 8, false},
      {"product overflows", INT_MAX, INT_MAX, 4, 8, false},
      {"huge but no overflow", INT_MAX, 2, 1, 8, false},
      {"negative width", -4, 2, 1, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every carried byte has the value 7. Only the count matters to these cases.
    const std::vector<unsigned char> bytes(c.carried, 7);
    ImageEntry entry;
    entry.width = c.width;
    entry.height = c.height;
    entry.bytesPerPixel = c.bytesPerPixel;
    entry.inlinePixels = bytes;
    // Each case gets its own one-image message, with sequence id 1, so no case can affect another.
    Tarq::ImageList images = Tarq::MakeImageList(ImageMessage(1, {entry}));
    const auto image = Take<Tarq::Image>(CSharp_ImageList__operator_get(&images, 0));
    ASSERT_NE(nullptr, image);
    // The declared width is still reported unchanged even when the size check withholds the
    // pointer.
    EXPECT_EQ(c.width, CSharp_Image_Width_get(image.get()));
    EXPECT_EQ(c.present, CSharp_Image_DataPointer(image.get()) != nullptr);

    // Masks have no bytes-per-pixel setting, so only the one-byte cases can be repeated for masks.
    if (c.bytesPerPixel != 1) {
      continue;
    }
    tarq_emulator::TrackedQuadUpdate update;
    // The mask uses the same declared size and bytes as the image. In the overflow case it is
    // never built, because that case uses 4 bytes per pixel.
    update.masks.push_back({0, 0, 0, c.width, c.height, bytes, true});
    Tarq::MaskList masks = Tarq::MakeMaskList(Received(tarq_emulator::MakeTrackedQuadEvent(update)));
    const auto mask = Take<Tarq::Mask>(CSharp_MaskList__operator_get(&masks, 0));
    ASSERT_NE(nullptr, mask);
    EXPECT_EQ(c.height, CSharp_Mask_Height_get(mask.get()));
    // Masks must apply the same size rule as images, so the expected presence is shared between
    // them.
    EXPECT_EQ(c.present, CSharp_Mask_DataPointer(mask.get()) != nullptr);
  }
}

// Every reference argument is checked in parameter order with the exact text; only the first
// null one is reported, the member is not called and the failure result comes back.
TEST_F(ClassExportsTest, NullReferenceArgumentsGiveTheExactTextsAndTheFailureResult) {
  Tarq::Gesture gesture = frame_.gesture(7);
  Tarq::InteractionBox box = frame_.interactionBox();
  // Several arguments are default handles. Each case passes null for a reference argument, so the
  // member is never reached and the handle's own state does not matter.
  Tarq::Screen screen;
  Tarq::ScreenList screens;
  Tarq::Device device;
  Tarq::Image image = frame_.images()[0];
  Tarq::Mask mask = frame_.trackedQuad().masks()[0];
  Tarq::TrackedQuad quad = frame_.trackedQuad();
  Tarq::GestureList gestures;
  Tarq::DeviceList devices;
  Tarq::ImageList images;
  Tarq::MaskList masks;
  Tarq::Config config;
  Tarq::Vector v;

  // Each case holds a call that returns true when the export gave back its failure result,
  // together with the argument text expected in the report.
  struct Case {
    const char* name;
    std::function<bool()> call;  // true when the export returned its failure result
    const char* text;
  };
  // kVector is the text for any null Vector reference. kString is the text for a null key or value
  // given to the Config exports.
  const char* const kVector = "Tarq::Vector const & type is null";
  const char* const kString = "null string";
  // In "Intersect both null" and "ClosestScreenHit ray", two arguments are null, yet only one
  // report is expected. In "SetString value null" the key is present and the value is null, so the
  // check must also cover the second string.
  const std::vector<Case> cases = {
      {"new Gesture copy", [] { return CSharp_new_Gesture__SWIG_1(nullptr) == nullptr; },
       "Tarq::Gesture const & type is null"},
      {"new SwipeGesture", [] { return CSharp_new_SwipeGesture__SWIG_1(nullptr) == nullptr; },
       "Tarq::Gesture const & type is null"},
      {"new CircleGesture", [] { return CSharp_new_CircleGesture__SWIG_1(nullptr) == nullptr; },
       "Tarq::Gesture const & type is null"},
      {"new ScreenTapGesture", [] { return CSharp_new_ScreenTapGesture__SWIG_1(nullptr) == nullptr; },
       "Tarq::Gesture const & type is null"},
      {"new KeyTapGesture", [] { return CSharp_new_KeyTapGesture__SWIG_1(nullptr) == nullptr; },
       "Tarq::Gesture const & type is null"},
      {"Gesture.Equals", [&] { return CSharp_Gesture_Equals(&gesture, nullptr) == 0; },
       "Tarq::Gesture const & type is null"},
      {"InteractionBox.Equals", [&] { return CSharp_InteractionBox_Equals(&box, nullptr) == 0; },
       "Tarq::InteractionBox const & type is null"},
      {"NormalizePoint", [&] { return CSharp_InteractionBox_NormalizePoint__SWIG_0(&box, nullptr, 1) == nullptr; },
       kVector},
      {"NormalizePoint default", [&] { return CSharp_InteractionBox_NormalizePoint__SWIG_1(&box, nullptr) == nullptr; },
       kVector},
      {"DenormalizePoint", [&] { return CSharp_InteractionBox_DenormalizePoint(&box, nullptr) == nullptr; }, kVector},
      {"Screen.Equals", [&] { return CSharp_Screen_Equals(&screen, nullptr) == 0; },
       "Tarq::Screen const & type is null"},
      {"Intersect pointable", [&] { return CSharp_Screen_Intersect__SWIG_0(&screen, nullptr, 1, 1.0f) == nullptr; },
       "Tarq::Pointable const & type is null"},
      {"Intersect pointable default", [&] { return CSharp_Screen_Intersect__SWIG_1(&screen, nullptr, 1) == nullptr; },
       "Tarq::Pointable const & type is null"},
      {"Intersect both null",
       [&] { return CSharp_Screen_Intersect__SWIG_2(&screen, nullptr, nullptr, 1, 1.0f) == nullptr; }, kVector},
      {"Intersect direction null", [&] { return CSharp_Screen_Intersect__SWIG_3(&screen, &v, nullptr, 1) == nullptr; },
       kVector},
      {"Project", [&] { return CSharp_Screen_Project__SWIG_0(&screen, nullptr, 1, 1.0f) == nullptr; }, kVector},
      {"Project default", [&] { return CSharp_Screen_Project__SWIG_1(&screen, nullptr, 0) == nullptr; }, kVector},
      {"DistanceToPoint", [&] { return CSharp_Screen_DistanceToPoint(&screen, nullptr) == 0.0f; }, kVector},
      {"ClosestScreenHit pointable",
       [&] { return CSharp_ScreenList_ClosestScreenHit__SWIG_0(&screens, nullptr) == nullptr; },
       "Tarq::Pointable const & type is null"},
      {"ClosestScreenHit ray",
       [&] { return CSharp_ScreenList_ClosestScreenHit__SWIG_1(&screens, nullptr, nullptr) == nullptr; }, kVector},
      {"ClosestScreen", [&] { return CSharp_ScreenList_ClosestScreen(&screens, nullptr) == nullptr; }, kVector},
      {"Device.Equals", [&] { return CSharp_Device_Equals(&device, nullptr) == 0; },
       "Tarq::Device const & type is null"},
      {"DistanceToBoundary", [&] { return CSharp_Device_DistanceToBoundary(&device, nullptr) == 0.0f; }, kVector},
      {"Image.Equals", [&] { return CSharp_Image_Equals(&image, nullptr) == 0; }, "Tarq::Image const & type is null"},
      {"Rectify", [&] { return CSharp_Image_Rectify(&image, nullptr) == nullptr; }, kVector},
      {"Warp", [&] { return CSharp_Image_Warp(&image, nullptr) == nullptr; }, kVector},
      {"Mask.Equals", [&] { return CSharp_Mask_Equals(&mask, nullptr) == 0; }, "Tarq::Mask const & type is null"},
      {"TrackedQuad.Equals", [&] { return CSharp_TrackedQuad_Equals(&quad, nullptr) == 0; },
       "Tarq::TrackedQuad const & type is null"},
      {"GestureList.Append", [&] { return CSharp_GestureList_Append(&gestures, nullptr) == nullptr; },
       "Tarq::GestureList const & type is null"},
      {"DeviceList.Append", [&] { return CSharp_DeviceList_Append(&devices, nullptr) == nullptr; },
       "Tarq::DeviceList const & type is null"},
      {"ImageList.Append", [&] { return CSharp_ImageList_Append(&images, nullptr) == nullptr; },
       "Tarq::ImageList const & type is null"},
      {"MaskList.Append", [&] { return CSharp_MaskList_Append(&masks, nullptr) == nullptr; },
       "Tarq::MaskList const & type is null"},
      {"Config.Type", [&] { return CSharp_Config_Type(&config, nullptr) == 0; }, kString},
      {"Config.GetBool", [&] { return CSharp_Config_GetBool(&config, nullptr) == 0; }, kString},
      {"Config.SetBool", [&] { return CSharp_Config_SetBool(&config, nullptr, 1) == 0; }, kString},
      {"Config.GetInt32", [&] { return CSharp_Config_GetInt32(&config, nullptr) == 0; }, kString},
      {"Config.SetInt32", [&] { return CSharp_Config_SetInt32(&config, nullptr, 5) == 0; }, kString},
      {"Config.GetFloat", [&] { return CSharp_Config_GetFloat(&config, nullptr) == 0.0f; }, kString},
      {"Config.SetFloat", [&] { return CSharp_Config_SetFloat(&config, nullptr, 1.5f) == 0; }, kString},
      {"Config.GetString", [&] { return CSharp_Config_GetString(&config, nullptr) == nullptr; }, kString},
      {"Config.SetString both null", [&] { return CSharp_Config_SetString(&config, nullptr, nullptr) == 0; }, kString},
      {"Config.SetString value null", [&] { return CSharp_Config_SetString(&config, "key", nullptr) == 0; }, kString},
  };
  // The recorder is reset for each case, so the single report counted belongs to that case alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportRecorder::Instance().Reset();
    EXPECT_TRUE(c.call());
    const std::vector<Reported> reports = Reports();
    // Exactly one report is allowed per case: any string callback or second argument report would
    // add to the count.
    ASSERT_EQ(1u, reports.size()) << "the string callback ran, or more than one argument was reported";
    EXPECT_EQ("argument", reports[0].kind);
    EXPECT_EQ(1, reports[0].entry);
    EXPECT_EQ(c.text, reports[0].text);
    // Each report is an argument report at entry 1, with the expected text. Its second argument
    // must be null.
    EXPECT_TRUE(reports[0].secondArgumentNull);
  }
  // The refused setters changed nothing.
  EXPECT_EQ(0, config.typeCString("key"));
}

// Keys and values reach the C-string members as given; bools of any non-zero value are true;
// text comes back through the string callback.
TEST_F(ClassExportsTest, ConfigExportsSetAndGetThroughTheirMembers) {
  // The config is created and freed through its exports rather than as a C++ local, so that its
  // constructor and delete exports are checked too.
  void* config = CSharp_new_Config();
  ASSERT_NE(nullptr, config);
  EXPECT_EQ(config, CSharp_Config_SWIGUpcast(config));
  struct Case {
    const char* name;
    std::string exported;
    std::string expected;
  };
  // The brace list calls the exports left to right, so each Get sees the Set just before it.
  // SetBool with 7 returns 0 because "flag" already holds true. An absent key gives an empty
  // string rather than "(null)", and the string value's bytes must come back unchanged.
  const std::vector<Case> cases = {
      {"SetBool 2", Text(CSharp_Config_SetBool(config, "flag", 2)), "1"},
      {"GetBool", Text(CSharp_Config_GetBool(config, "flag")), "1"},
      {"Type bool", Text(CSharp_Config_Type(config, "flag")), Text(Tarq::Config::TYPE_BOOLEAN)},
      {"SetBool same", Text(CSharp_Config_SetBool(config, "flag", 7)), "0"},
      {"SetInt32", Text(CSharp_Config_SetInt32(config, "count", -17)), "1"},
      {"GetInt32", Text(CSharp_Config_GetInt32(config, "count")), "-17"},
      {"Type int", Text(CSharp_Config_Type(config, "count")), Text(Tarq::Config::TYPE_INT32)},
      {"SetFloat", Text(CSharp_Config_SetFloat(config, "ratio", 0.75f)), "1"},
      {"GetFloat", Text(CSharp_Config_GetFloat(config, "ratio")), "0.75"},
      {"SetString", Text(CSharp_Config_SetString(config, "name", "caf\xc3\xa9 \xff")), "1"},
      {"GetString", TakeText(CSharp_Config_GetString(config, "name")), "caf\xc3\xa9 \xff"},
      {"Type string", Text(CSharp_Config_Type(config, "name")), Text(Tarq::Config::TYPE_STRING)},
      {"GetString absent", TakeText(CSharp_Config_GetString(config, "absent")), ""},
      {"Type absent", Text(CSharp_Config_Type(config, "absent")), Text(Tarq::Config::TYPE_UNKNOWN)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, c.exported) << c.name;
  }
  // Only text reports were made, so none of the calls above was refused or threw.
  EXPECT_TRUE(OnlyTexts(Reports()));
  CSharp_delete_Config(config);
  // Deleting null must do nothing.
  CSharp_delete_Config(nullptr);
}

// The controller's members through their exports on a controller without a service: gestures of
// any int type (never a shift out of range), policies, the shorter overloads' defaults, and the
// object results as new heap copies.
// A test of its own without a link scope: the controller finds the process's link.
TEST(ControllerExportsTest, ControllerExportsCallTheirMembers) {
  // This test repeats the fixture's set-up steps by hand, because it runs outside ClassExportsTest
  // and has no link scope.
  SocketDirectory();
  ExportRecorder::Instance().Reset();
  RegisterAll();
  void* controller = CSharp_new_Controller__SWIG_0();
  ASSERT_NE(nullptr, controller);
  // This reference lets the rows compare each export with the same member called directly on the
  // same controller.
  const Tarq::Controller& self = *static_cast<Tarq::Controller*>(controller);
  EXPECT_EQ(controller, CSharp_Controller_SWIGUpcast(controller));

  // Only types 0 to 31 can be enabled. Negative types and types 32 and above must leave
  // IsGestureEnabled at 0. An enable flag of 2 counts as true, and each pass disables the type at
  // the end so the next one starts clear.
  for (const int type : {INT_MIN, -33, -1, 0, 1, 2, 4, 5, 6, 31, 32, 33, 63, 64, 255, INT_MAX}) {
    SCOPED_TRACE(type);
    const uint32_t inRange = type >= 0 && type < 32 ? 1u : 0u;
    CSharp_Controller_EnableGesture__SWIG_1(controller, type);
    EXPECT_EQ(inRange, CSharp_Controller_IsGestureEnabled(controller, type));
    EXPECT_EQ(inRange != 0, self.isGestureEnabled(static_cast<Tarq::Gesture::Type>(type)));
    CSharp_Controller_EnableGesture__SWIG_0(controller, type, 0);
    EXPECT_EQ(0u, CSharp_Controller_IsGestureEnabled(controller, type));
    CSharp_Controller_EnableGesture__SWIG_0(controller, type, 2);
    EXPECT_EQ(inRange, CSharp_Controller_IsGestureEnabled(controller, type));
    CSharp_Controller_EnableGesture__SWIG_0(controller, type, 0);
  }
  // The enabled bits of other types stay apart: 31 set, 0 and every out-of-range type clear.
  CSharp_Controller_EnableGesture__SWIG_1(controller, 31);
  // 63 and -1 both equal 31 once masked to five bits. Since only 31 is set, they must still read
  // 0, which shows that out-of-range types are refused rather than wrapped onto a valid bit.
  EXPECT_EQ(1u, CSharp_Controller_IsGestureEnabled(controller, 31));
  EXPECT_EQ(0u, CSharp_Controller_IsGestureEnabled(controller, 63));
  EXPECT_EQ(0u, CSharp_Controller_IsGestureEnabled(controller, -1));

  // Requests without a service never block; the granted flags stay 0.
  CSharp_Controller_SetPolicy(controller, 0x2);
  // 0x2 is the flag the IsPolicySet row below checks against POLICY_IMAGES.
  CSharp_Controller_ClearPolicy(controller, 0x2);
  CSharp_Controller_SetPolicyFlags(controller, 0x800000);
  // -1 requests every policy bit at once. Without a service, the granted flags compared below stay
  // whatever the member reports.
  CSharp_Controller_SetPolicyFlags(controller, -1);
  // Frame with no history argument matches frame(0). History -1 and 60 give the invalid frame. The
  // TrackedQuad row dereferences its heap result without a null check, because the export is
  // expected to return an object.
  ExpectRows({
      {"PolicyFlags", Text(CSharp_Controller_PolicyFlags_get(controller)), Text(self.policyFlags())},
      {"IsPolicySet", Text(CSharp_Controller_IsPolicySet(controller, 0x2)),
       Text(self.isPolicySet(Tarq::Controller::POLICY_IMAGES))},
      {"IsServiceConnected", Text(CSharp_Controller_IsServiceConnected(controller)), Text(self.isServiceConnected())},
      {"IsConnected", Text(CSharp_Controller_IsConnected_get(controller)), Text(self.isConnected())},
      {"HasFocus", Text(CSharp_Controller_HasFocus_get(controller)), Text(self.hasFocus())},
      {"Frame", TakeSame(CSharp_Controller_Frame__SWIG_1(controller), self.frame(0)), "same"},
      {"Frame 0", TakeSame(CSharp_Controller_Frame__SWIG_0(controller, 0), self.frame(0)), "same"},
      {"Frame -1", TakeSame(CSharp_Controller_Frame__SWIG_0(controller, -1), Tarq::Frame::invalid()), "same"},
      {"Frame 60", TakeSame(CSharp_Controller_Frame__SWIG_0(controller, 60), Tarq::Frame::invalid()), "same"},
      {"Config", TakeSame(CSharp_Controller_Config_get(controller), self.config()), "same"},
      {"Devices", TakeCount<Tarq::DeviceList>(CSharp_Controller_Devices_get(controller)), Text(self.devices().count())},
      {"LocatedScreens", TakeIds<Tarq::ScreenList>(CSharp_Controller_LocatedScreens_get(controller)),
       IdsText(self.locatedScreens())},
      {"Images", TakeCount<Tarq::ImageList>(CSharp_Controller_Images_get(controller)), Text(self.images().count())},
      {"TrackedQuad", Text(Take<Tarq::TrackedQuad>(CSharp_Controller_TrackedQuad_get(controller))->isValid()),
       Text(self.trackedQuad().isValid())},
  });

  // The bug report is a heap copy owned by the test, freed through its delete export before the
  // controller is deleted.
  void* report = CSharp_Controller_BugReport_get(controller);
  ASSERT_NE(nullptr, report);
  // This reference lets each BugReport export be compared with the member on the same object.
  const Tarq::BugReport& bug = *static_cast<Tarq::BugReport*>(report);
  ExpectRows({
      {"BugReport.IsActive", Text(CSharp_BugReport_IsActive_get(report)), Text(bug.isActive())},
      {"BugReport.Progress", Text(CSharp_BugReport_Progress_get(report)), Text(bug.progress())},
      {"BugReport.Duration", Text(CSharp_BugReport_Duration_get(report)), Text(bug.duration())},
      {"BugReport.SWIGUpcast", Text(CSharp_BugReport_SWIGUpcast(report) == report), "1"},
  });
  CSharp_delete_BugReport(report);
  CSharp_delete_Controller(controller);
}

}  // namespace
}  // namespace tarq_test

// The bare implementation object is made and freed through its virtual destructor; null is ignored.
TEST(ClassExports, BareImplementationIsMadeAndFreed) {
  // The bare implementation object is created and destroyed only through its exports; no member is
  // called on it.
  void* implementation = CSharp_new_Interface_Implementation();
  ASSERT_NE(nullptr, implementation);
  CSharp_delete_Interface_Implementation(implementation);
  CSharp_delete_Interface_Implementation(nullptr);
}
