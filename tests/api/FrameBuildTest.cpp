// Building a frame from a frame message: which records become fingers, tools and gestures, how
// they attach to hands, and what the hands, arms and bones read from the message.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/Tarq.pb.h"
#include "tests/api/FrameTestSupport.h"
#include "tests/protocol/SampleMessages.h"

namespace {

using tarq_test::AddFinger;
using tarq_test::AddGesture;
using tarq_test::AddHand;
using tarq_test::Ids;
using tarq_test::LinkScope;
using tarq_test::SetVector;
namespace Msg = Tarq::Message;

// Copies the C string and releases it with deleteCString; every text check below reads through
// this.
std::string Text(const char* text) {
  std::string result(text);
  Tarq::Interface::deleteCString(text);
  return result;
}

// A pointable whose kind field holds `wireKind` on the wire (-2: field absent). Values outside the
// schema's enum stay unknown to the parser, so the kind reads as its default.
Msg::Pointable PointableWithWireKind(int32_t id, int32_t wireKind) {
  // Starts from a pointable with id and hand 1 and no kind, so the kind is the only field the
  // appended bytes can change.
  Msg::Pointable base;
  base.set_id(id);
  base.set_hand_id(1);
  std::string bytes = base.SerializeAsString();
  // For wireKind 1 this appends the tag byte 7 << 3 = 56 and then the single byte 1.
  if (wireKind != -2) {
    // Field 7, varint.
    bytes.push_back(static_cast<char>(7 << 3));
    // Negative kinds are sign-extended to 64 bits, as int32 enum values are on the wire, so -1
    // becomes nine 0xFF bytes followed by 0x01.
    uint64_t value = static_cast<uint64_t>(static_cast<int64_t>(wireKind));
    // Seven bits go in each byte, low bits first; the top bit marks that another byte follows.
    do {
      unsigned char byte = value & 0x7f;
      value >>= 7;
      if (value != 0)
        byte |= 0x80;
      bytes.push_back(static_cast<char>(byte));
    } while (value != 0);
  }
  Msg::Pointable parsed;
  // Partial parsing skips the check that required fields are set, so only malformed bytes make
  // this fail.
  EXPECT_TRUE(parsed.ParsePartialFromString(bytes));
  return parsed;
}

TEST(FrameBuild, PointableKindsAndSourceDecideFingerOrTool) {
  struct Case {
    bool additional;  // field 9 instead of field 4
    int32_t wireKind;
    bool becomesTool;
    bool isFinger;
    bool isTool;
  };
  // Only kind 1 in field 4 makes a tool, and every other record is counted among the fingers. Yet
  // isFinger holds only for an explicit 0 and isTool only for 1. So kind 1 from field 9 stays in
  // the finger list while reading as a tool, and kinds -1, 2 and an absent kind read as neither.
  const Case cases[] = {
      {false, 1, true, false, true},   {false, -1, false, false, false}, {false, 0, false, true, false},
      {false, 2, false, false, false}, {false, -2, false, false, false}, {true, 1, false, false, true},
      {true, 0, false, true, false},   {true, -1, false, false, false},
  };
  LinkScope scope;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "field " << (c.additional ? 9 : 4) << " kind " << c.wireKind);
    Msg::Frame message;
    AddHand(message, 1);
    *(c.additional ? message.add_additional_fingers() : message.add_pointables()) =
        PointableWithWireKind(5, c.wireKind);
    const Tarq::Frame frame = scope.Build(message);
    EXPECT_EQ(frame.tools().count(), c.becomesTool ? 1 : 0);
    EXPECT_EQ(frame.fingers().count(), c.becomesTool ? 0 : 1);
    const Tarq::Pointable p = frame.pointable(5);
    ASSERT_TRUE(p.isValid());
    EXPECT_EQ(p.isFinger(), c.isFinger);
    EXPECT_EQ(p.isTool(), c.isTool);
    // Converting to Finger or Tool gives a valid handle exactly when the matching kind test holds.
    EXPECT_EQ(Tarq::Finger(p).isValid(), c.isFinger);
    EXPECT_EQ(Tarq::Tool(p).isValid(), c.isTool);
    // The record's own words, whatever the handle type.
    EXPECT_EQ(Text(p.toCString()), c.becomesTool ? "Tool Id:5" : "Finger Id:5");
    // Attached to its hand either way.
    EXPECT_EQ(frame.hand(1).pointable(5), p);
  }
}

TEST(FrameBuild, HandLookupAndAttachment) {
  LinkScope scope;
  Msg::Frame message;
  message.set_id(77);
  AddHand(message, 1)->set_palm_width(10);
  AddHand(message, 1)->set_palm_width(20);  // duplicate id: the first wins
  AddHand(message, 2);
  AddFinger(message, 11, 1);
  AddFinger(message, 31, 3);  // its hand is not in the frame
  Msg::Pointable* handless = message.add_pointables();
  handless->set_id(40);  // no hand id at all
  Msg::Pointable* tool = message.add_pointables();
  tool->set_id(90);
  tool->set_hand_id(1);
  tool->set_pointable_kind(Msg::Pointable::TOOL);
  const Tarq::Frame frame = scope.Build(message);

  // The hand with the duplicate id is still listed, giving three hands; only lookup by id takes
  // the first.
  EXPECT_EQ(frame.hands().count(), 3);
  EXPECT_EQ(frame.hand(1).palmWidth(), 10);
  EXPECT_EQ(frame.hand(1), frame.hands()[0]);
  EXPECT_FALSE(frame.hand(3).isValid());
  EXPECT_EQ(frame.finger(11).hand(), frame.hands()[0]);
  EXPECT_EQ(Ids(frame.hands()[0].pointables()), (std::vector<int64_t>{11, 90}));
  // hands()[1] is the duplicate hand 1; pointables attach only to the first hand with their hand
  // id.
  EXPECT_TRUE(frame.hands()[1].pointables().isEmpty());
  EXPECT_EQ(frame.tool(90).hand(), frame.hand(1));
  EXPECT_EQ(frame.hand(1).tool(90), frame.tool(90));

  // Pointables without a hand in the frame are listed by the frame but by no hand.
  EXPECT_EQ(Ids(frame.fingers()), (std::vector<int64_t>{11, 31, 40}));
  EXPECT_EQ(Ids(frame.pointables()), (std::vector<int64_t>{11, 31, 40, 90}));
  for (const int32_t id : {31, 40}) {
    const Tarq::Finger finger = frame.finger(id);
    EXPECT_FALSE(finger.hand().isValid());
    // A finger with no hand has no bones. Each bone is invalid but keeps the type it was asked
    // for, with a zero direction and the identity basis.
    for (int type = 0; type < 4; ++type) {
      const Tarq::Bone bone = finger.bone(static_cast<Tarq::Bone::Type>(type));
      EXPECT_FALSE(bone.isValid());
      EXPECT_EQ(bone.type(), type);
      EXPECT_EQ(Text(bone.toCString()), "Invalid Bone");
      EXPECT_EQ(bone.direction(), Tarq::Vector());
      EXPECT_EQ(bone.basis(), Tarq::Matrix::identity());
    }
  }

  // The frame's lookups and texts.
  EXPECT_EQ(frame.pointable(90), frame.tool(90));
  // finger() does not return a tool, though pointable() does.
  EXPECT_FALSE(frame.finger(90).isValid());
  EXPECT_EQ(Text(frame.toCString()), "Frame Id:77");
  EXPECT_EQ(Text(frame.hand(2).toCString()), "Hand Id:2");
  EXPECT_EQ(Text(Tarq::Hand().toCString()), "Invalid Hand");
  EXPECT_EQ(Text(Tarq::Pointable().toCString()), "Invalid Pointable");
  EXPECT_EQ(Text(Tarq::Finger().toCString()), "Invalid Finger");
  EXPECT_EQ(Text(Tarq::Tool().toCString()), "Invalid Tool");

  // A part keeps its frame readable after every other handle on it is gone.
  Tarq::Hand kept;
  {
    // Once `other` leaves scope, the hand reached through a pointable is the only handle left, and
    // it still reads the frame's id and fingers.
    const Tarq::Frame other = scope.Build(message);
    kept = other.hands()[0].pointables()[0].hand();
  }
  EXPECT_EQ(kept.frame().id(), 77);
  EXPECT_EQ(kept.finger(11).id(), 11);
}

TEST(FrameBuild, FingerSlotsTakeNonNegativeIdsModFive) {
  struct Case {
    std::vector<int32_t> fingerIds;  // in message order, all on hand 1
    std::vector<int64_t> handFingers;
    std::vector<int64_t> handPointables;
  };
  // The cases fit slot = id mod 5 for ids of 0 or more, with later ids replacing earlier ones,
  // while negative ids take no slot. hand.pointables() lists every slotted finger in slot order.
  // hand.fingers() leaves out slotted fingers of type 5 or more, such as 25 and INT_MAX.
  const Case cases[] = {
      {{14, 13, 12, 11, 10}, {10, 11, 12, 13, 14}, {10, 11, 12, 13, 14}},
      {{10, 25}, {}, {25}},  // 25 replaces 10 in slot 0; type 5 is not listed
      {{-3, 1}, {1}, {1}},
      {{INT_MIN, -1, INT_MAX}, {}, {INT_MAX}},  // INT_MAX: slot 2, type 7
      {{}, {}, {}},
  };
  LinkScope scope;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.fingerIds));
    Msg::Frame message;
    AddHand(message, 1);
    for (const int32_t id : c.fingerIds) {
      AddFinger(message, id, 1);
    }
    const Tarq::Frame frame = scope.Build(message);
    const Tarq::Hand hand = frame.hand(1);
    EXPECT_EQ(Ids(hand.fingers()), c.handFingers);
    EXPECT_EQ(Ids(hand.pointables()), c.handPointables);
    // The frame lists every finger, slotted or not.
    EXPECT_EQ(frame.fingers().count(), static_cast<int>(c.fingerIds.size()));
    for (const int32_t id : c.fingerIds) {
      EXPECT_EQ(frame.finger(id).id(), id);
      const bool inSlot = std::find(c.handPointables.begin(), c.handPointables.end(), id) != c.handPointables.end();
      // Lookups through the hand find only the finger that holds a slot; a replaced or negative id
      // is found through the frame alone.
      EXPECT_EQ(hand.finger(id).isValid(), inSlot) << id;
      EXPECT_EQ(hand.pointable(id).isValid(), inSlot) << id;
    }
  }
  struct TypeCase {
    int32_t id;
    int32_t type;
  };
  // Types fit id mod 10 for ids of 0 or more and 0 for negative ids: 23 gives 3, and 17 gives 7.
  for (const TypeCase& c : {TypeCase{23, 3}, TypeCase{17, 7}, TypeCase{-5, 0}, TypeCase{INT_MIN, 0}}) {
    Msg::Frame message;
    AddFinger(message, c.id, 1);
    EXPECT_EQ(scope.Build(message).finger(c.id).type(), c.type) << c.id;
  }
}

TEST(FrameBuild, InteractionBoxOnlyWithBothFields) {
  LinkScope scope;
  // Bit 1 sets the center and bit 2 the size, so 0 to 3 cover every combination and only 3 has
  // both.
  for (const int fields : {0, 1, 2, 3}) {
    Msg::Frame message;
    if (fields & 1)
      SetVector(message.mutable_interaction_box_center(), 0, 200, 0);
    if (fields & 2)
      SetVector(message.mutable_interaction_box_size(), 200, 180, 160);
    Tarq::InteractionBox box;
    {
      const Tarq::Frame frame = scope.Build(message);
      box = frame.interactionBox();
      if (fields == 3) {
        // Each call makes its own copy.
        EXPECT_NE(frame.interactionBox(), box);
        EXPECT_EQ(box, Tarq::InteractionBox(box));
      }
    }
    // The box is read after its frame handle has left scope, so it keeps its values without the
    // frame.
    EXPECT_EQ(box.isValid(), fields == 3) << fields;
    if (fields == 3) {
      EXPECT_EQ(box.center(), Tarq::Vector(0, 200, 0));
      EXPECT_EQ(box.width(), 200);
      EXPECT_EQ(box.height(), 180);
      EXPECT_EQ(box.depth(), 160);
    }
  }
}

TEST(FrameBuild, GesturesKeptByEnabledTypes) {
  struct Case {
    std::set<std::string> enabled;
    std::vector<int64_t> kept;  // gesture ids = wire types
  };
  // Names are matched case-sensitively: "Gestures:circle" enables nothing, so only the swipe (wire
  // type 1) is kept. The full set maps Swipe, Circle, ScreenTap and KeyTap to wire types 1, 4, 5
  // and 6, and an unknown name adds nothing.
  const Case cases[] = {
      {{}, {}},
      {{"Gestures:Circle"}, {4}},
      {{"Gestures:circle", "Gestures:Swipe"}, {1}},
      {{"Gestures:Swipe", "Gestures:Circle", "Gestures:ScreenTap", "Gestures:KeyTap", "Other"}, {1, 4, 5, 6}},
  };
  Msg::Frame message;
  // Adds one gesture for each wire type from 0 to 8, with its type as its id, so the kept ids show
  // the kept types.
  for (int wire = 0; wire <= 8; ++wire) {
    AddGesture(message, wire, static_cast<Msg::Gesture::Type>(wire));
  }
  LinkScope scope;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.enabled));
    // The enabled set applies when a frame is built, so each case sets it and then builds its own
    // frame.
    scope.EnableGestures(c.enabled);
    const Tarq::Frame frame = scope.Build(message);
    EXPECT_EQ(Ids(frame.gestures()), c.kept);
    for (const int64_t id : c.kept) {
      EXPECT_EQ(frame.gesture(static_cast<int32_t>(id)).type(), id);
    }
  }
}

TEST(FrameBuild, GestureReadsAndKinds) {
  LinkScope scope;
  scope.EnableAllGestures();
  Msg::Frame message;
  message.set_id(500);
  AddHand(message, 1);
  AddHand(message, 2);
  AddFinger(message, 11, 1);
  Msg::Gesture* swipe = AddGesture(message, 3, Msg::Gesture::SWIPE);
  swipe->set_state(Msg::Gesture::STATE_3);
  // The duration is in microseconds: 2500000 reads as 2.5 seconds.
  swipe->set_duration(2500000);
  swipe->set_speed_or_radius(900);
  SetVector(swipe->mutable_start_position(), 1, 2, 3);
  // Hand ids 2, 9, 1, 2 read back as 2, 1, 2: an id with no hand in the frame is dropped, while
  // order and repeats are kept. Pointable ids 11, 12, 11 likewise read back as 11, 11.
  for (const int32_t id : {2, 9, 1, 2})
    swipe->add_hand_ids(id);
  for (const int32_t id : {11, 12, 11})
    swipe->add_pointable_ids(id);
  Msg::Gesture* circle = AddGesture(message, 4, Msg::Gesture::CIRCLE);
  circle->set_state(Msg::Gesture::STATE_INVALID);
  circle->add_pointable_ids(-1);
  circle->add_pointable_ids(11);
  // Stores a gesture with id -1; gestures() counts it, but gesture(-1) cannot reach it.
  AddGesture(message, -1, Msg::Gesture::KEY_TAP);
  const Tarq::Frame frame = scope.Build(message);

  const Tarq::Gesture g = frame.gesture(3);
  EXPECT_EQ(g.type(), Tarq::Gesture::TYPE_SWIPE);
  EXPECT_EQ(g.state(), Tarq::Gesture::STATE_STOP);
  EXPECT_EQ(g.durationSeconds(), 2.5f);
  EXPECT_EQ(Ids(g.hands()), (std::vector<int64_t>{2, 1, 2}));
  EXPECT_EQ(Ids(g.pointables()), (std::vector<int64_t>{11, 11}));
  EXPECT_EQ(Text(g.toCString()), "Gesture Id:3");
  // A kind handle is valid only when the gesture's type matches it; the same gesture seen as a
  // circle is invalid.
  const Tarq::SwipeGesture swipeKind(g);
  EXPECT_TRUE(swipeKind.isValid());
  EXPECT_EQ(swipeKind.speed(), 900);
  EXPECT_EQ(swipeKind.startPosition(), Tarq::Vector(1, 2, 3));
  EXPECT_EQ(swipeKind.pointable(), frame.finger(11));
  EXPECT_FALSE(Tarq::CircleGesture(g).isValid());

  const Tarq::CircleGesture circleKind(frame.gesture(4));
  EXPECT_TRUE(circleKind.isValid());
  EXPECT_EQ(circleKind.state(), Tarq::Gesture::STATE_INVALID);
  EXPECT_FALSE(circleKind.pointable().isValid());  // only the first id counts, and it is -1

  // gesture(-1) is invalid even though a gesture with id -1 is stored.
  EXPECT_EQ(frame.gestures().count(), 3);
  EXPECT_FALSE(frame.gesture(-1).isValid());

  // Equality by value: same id, state and frame id, in another frame object.
  const Tarq::Frame again = scope.Build(message);
  // Gestures compare by id, state and frame id, so a rebuild of the same message matches and a
  // changed frame id does not.
  EXPECT_EQ(again.gesture(3), g);
  message.set_id(501);
  EXPECT_NE(scope.Build(message).gesture(3), g);
  EXPECT_NE(Tarq::Gesture(), Tarq::Gesture());
  EXPECT_EQ(Text(Tarq::Gesture().toCString()), "Invalid Gesture");
  EXPECT_FALSE(Tarq::KeyTapGesture().isValid());
}

TEST(FrameBuild, BonesFollowTheJointsOutwards) {
  LinkScope scope;
  Msg::Frame message;
  tarq_test::AddHand(message, 1, false);  // fingers 10 to 14 with joints and four bases each
  const Msg::Pointable source = message.pointables(2);
  const Tarq::Frame frame = scope.Build(message);
  const Tarq::Finger finger = frame.finger(12);
  // The message joints, taken in the order 3, 2, 1, 0, 4, run outwards along the finger. Bone k
  // spans entries k and k + 1, and jointPosition(k) equals that bone's next joint.
  const Msg::Vector* joints[5] = {&source.joint_position_3(), &source.joint_position_2(), &source.joint_position_1(),
                                  &source.joint_position_0(), &source.joint_position_4()};
  for (int type = 0; type < 4; ++type) {
    SCOPED_TRACE(type);
    const Tarq::Bone bone = finger.bone(static_cast<Tarq::Bone::Type>(type));
    const Tarq::Vector prev(joints[type]->x(), joints[type]->y(), joints[type]->z());
    const Tarq::Vector next(joints[type + 1]->x(), joints[type + 1]->y(), joints[type + 1]->z());
    EXPECT_TRUE(bone.isValid());
    EXPECT_EQ(bone.type(), type);
    EXPECT_EQ(bone.prevJoint(), prev);
    EXPECT_EQ(bone.nextJoint(), next);
    EXPECT_EQ(finger.jointPosition(static_cast<Tarq::Finger::Joint>(type)), next);
    EXPECT_EQ(bone.width(), source.width());
    EXPECT_EQ(bone.center(),
              Tarq::Vector((prev.x + next.x) * 0.5f, (prev.y + next.y) * 0.5f, (prev.z + next.z) * 0.5f));
    // Length and direction both come from prev - next; the direction is that difference
    // normalized.
    EXPECT_EQ(bone.length(), (prev - next).magnitude());
    EXPECT_EQ(bone.direction(), (prev - next).normalized());
    // The wire bases are doubles and are narrowed to float, and the bone's basis has a zero
    // origin.
    const Msg::MatrixD& basis = source.bone_bases(type);
    EXPECT_EQ(bone.basis().zBasis,
              Tarq::Vector(static_cast<float>(basis.z_basis().x()), static_cast<float>(basis.z_basis().y()),
                           static_cast<float>(basis.z_basis().z())));
    EXPECT_EQ(bone.basis().origin, Tarq::Vector());
    EXPECT_EQ(Text(bone.toCString()), "Bone index:" + std::to_string(type));
    EXPECT_EQ(bone, finger.bone(static_cast<Tarq::Bone::Type>(type)));
  }
  // Bone types outside 0 to 3 give invalid bones.
  for (const int type : {4, -1, INT_MIN}) {
    EXPECT_FALSE(finger.bone(static_cast<Tarq::Bone::Type>(type)).isValid()) << type;
  }
  // Joint indices are clamped: -3 reads as the MCP joint and 9 as the tip.
  EXPECT_EQ(finger.jointPosition(static_cast<Tarq::Finger::Joint>(-3)), finger.jointPosition(Tarq::Finger::JOINT_MCP));
  EXPECT_EQ(finger.jointPosition(static_cast<Tarq::Finger::Joint>(9)), finger.jointPosition(Tarq::Finger::JOINT_TIP));
  EXPECT_NE(Tarq::Bone(), Tarq::Bone());

  // Without bases the bones stay valid with zero joints; with only some bases, the joints are
  // filled and only the bases present are read.
  for (const int bases : {0, 2}) {
    // With 0 bases every bone stays valid, with zero joints and identity bases. With 2 bases the
    // joints are filled, the proximal bone reads its basis, and the distal bone, which has none,
    // keeps the identity.
    Msg::Frame partial;
    tarq_test::AddHand(partial, 1, false);
    Msg::Pointable* p = partial.mutable_pointables(1);
    while (p->bone_bases_size() > bases)
      p->mutable_bone_bases()->RemoveLast();
    const Tarq::Finger f = scope.Build(partial).finger(11);
    const Tarq::Bone last = f.bone(Tarq::Bone::TYPE_DISTAL);
    EXPECT_TRUE(last.isValid());
    EXPECT_EQ(last.basis(), Tarq::Matrix::identity());
    EXPECT_EQ(last.nextJoint(), bases == 0 ? Tarq::Vector() : Tarq::Vector(p->joint_position_4().x(), 140, 5));
    EXPECT_EQ(f.bone(Tarq::Bone::TYPE_PROXIMAL).basis() == Tarq::Matrix::identity(), bases == 0);
  }
}

TEST(FrameBuild, HandBasisAndArm) {
  LinkScope scope;
  Msg::Frame message;
  // The right hand (id 2) is added first and the left hand (id 1) second, which is why index 1
  // below is the left hand.
  for (const bool left : {false, true}) {
    Msg::Hand* hand = AddHand(message, left ? 1 : 2);
    hand->set_is_left(left);
    SetVector(hand->mutable_palm_normal(), 0, -1, 0);
    SetVector(hand->mutable_movement()->mutable_position(), 0, 200, 0);
    SetVector(hand->mutable_movement()->mutable_direction(), 0, 0, -1);
    SetVector(hand->mutable_elbow_position(), 10, 20, 300);
    SetVector(hand->mutable_wrist_position(), 20, 150, 40);
    hand->set_arm_width(55);
  }
  Msg::MatrixD* armBasis = message.mutable_hands(1)->mutable_arm_basis();  // the left hand
  tarq_test::SetVectorD(armBasis->mutable_x_basis(), 1, 0, 0);
  tarq_test::SetVectorD(armBasis->mutable_y_basis(), 0, 1, 0);
  tarq_test::SetVectorD(armBasis->mutable_z_basis(), 0.6, 0, 0.8);
  const Tarq::Frame frame = scope.Build(message);

  const Tarq::Hand right = frame.hand(2);
  const Tarq::Hand left = frame.hand(1);
  EXPECT_TRUE(right.isRight());
  EXPECT_TRUE(left.isLeft());
  // n x d = (0,-1,0) x (0,0,-1) = (1, 0, 0).
  EXPECT_EQ(right.basis(), Tarq::Matrix(Tarq::Vector(1, 0, 0), Tarq::Vector(0, 1, 0), Tarq::Vector(0, 0, 1)));
  // The left hand's basis negates x. In both hands y is the negated palm normal, (0, 1, 0), and z
  // the negated direction, (0, 0, 1).
  EXPECT_EQ(left.basis(), Tarq::Matrix(Tarq::Vector(-1, 0, 0), Tarq::Vector(0, 1, 0), Tarq::Vector(0, 0, 1)));
  EXPECT_EQ(Tarq::Hand().basis(), Tarq::Matrix::identity());
  // A default hand reads as right-handed and has the identity basis.
  EXPECT_TRUE(Tarq::Hand().isRight());

  const Tarq::Arm arm = left.arm();
  EXPECT_TRUE(arm.isValid());
  // The arm's center is the midpoint of elbow (10, 20, 300) and wrist (20, 150, 40), which is (15,
  // 85, 170).
  EXPECT_EQ(arm.center(), Tarq::Vector(15, 85, 170));
  // The arm's direction is its z basis negated: (0.6, 0, 0.8) becomes (-0.6, -0, -0.8).
  EXPECT_EQ(arm.direction(), Tarq::Vector(-0.6f, -0.0f, -0.8f));
  EXPECT_EQ(arm.wristPosition(), left.wristPosition());
  EXPECT_EQ(arm.width(), 55);
  EXPECT_EQ(arm, left.arm());
  EXPECT_EQ(Text(arm.toCString()), "Valid Arm");
  // No arm basis: all zero, so no direction.
  EXPECT_EQ(right.arm().basis(), Tarq::Matrix(Tarq::Vector(), Tarq::Vector(), Tarq::Vector()));
  EXPECT_EQ(right.arm().direction(), Tarq::Vector());

  const Tarq::Arm none = Tarq::Hand().arm();
  EXPECT_FALSE(none.isValid());
  // An invalid hand's arm has the identity basis, unlike a valid arm with no basis field, whose
  // basis is all zero.
  EXPECT_EQ(none.basis(), Tarq::Matrix::identity());
  EXPECT_EQ(Text(none.toCString()), "Invalid Arm");
}

// Every accessor reads its own field: each field carries distinct numbers, so a swapped or
// misnumbered field shows as a mismatch. Absent fields read as the defaults, with the pointable's
// own fallbacks (no hand, zone 0, the tip for the stabilized tip).
TEST(FrameBuild, PartsReadTheirOwnFields) {
  LinkScope scope;
  scope.EnableAllGestures();
  Msg::Frame message;
  message.set_id(900);
  message.set_timestamp(123456789);
  message.set_current_frames_per_second(110.5f);

  Msg::Hand* hand = AddHand(message, 7);
  SetVector(hand->mutable_movement()->mutable_position(), 1, 2, 3);
  SetVector(hand->mutable_movement()->mutable_direction(), 4, 5, 6);
  SetVector(hand->mutable_movement()->mutable_velocity(), 7, 8, 9);
  SetVector(hand->mutable_palm_normal(), 10, 11, 12);
  SetVector(hand->mutable_sphere()->mutable_center(), 13, 14, 15);
  hand->mutable_sphere()->set_radius(16);
  hand->set_time_visible(17);
  hand->set_is_left(true);
  SetVector(hand->mutable_stabilized_palm_position(), 18, 19, 20);
  hand->set_pinch_strength(21);
  hand->set_grab_strength(22);
  hand->set_confidence(23);
  hand->set_palm_width(24);
  SetVector(hand->mutable_elbow_position(), 25, 26, 27);
  hand->set_arm_width(28);
  SetVector(hand->mutable_wrist_position(), 29, 30, 31);
  tarq_test::SetVectorD(hand->mutable_arm_basis()->mutable_x_basis(), 32, 33, 34);
  tarq_test::SetVectorD(hand->mutable_arm_basis()->mutable_y_basis(), 35, 36, 37);
  tarq_test::SetVectorD(hand->mutable_arm_basis()->mutable_z_basis(), 38, 39, 40);
  SetVector(AddHand(message, 8)->mutable_movement()->mutable_position(), 1, 1, 1);  // nothing else

  Msg::Pointable* full = AddFinger(message, 3, 7);
  SetVector(full->mutable_movement()->mutable_position(), 41, 42, 43);
  SetVector(full->mutable_movement()->mutable_direction(), 44, 45, 46);
  SetVector(full->mutable_movement()->mutable_velocity(), 47, 48, 49);
  full->set_width(50);
  full->set_length(51);
  full->set_touch_zone(Msg::Pointable::ZONE_2);
  full->set_touch_distance(52);
  SetVector(full->mutable_stabilized_tip_position(), 53, 54, 55);
  full->set_time_visible(56);
  full->set_is_extended(true);
  message.add_pointables()->set_id(4);                                                      // only the id
  SetVector(AddFinger(message, 5, 7)->mutable_movement()->mutable_position(), 57, 58, 59);  // no field 11

  const Msg::Gesture::Type kinds[] = {Msg::Gesture::CIRCLE, Msg::Gesture::SCREEN_TAP, Msg::Gesture::KEY_TAP,
                                      Msg::Gesture::SWIPE};
  for (int i = 0; i < 4; ++i) {
    Msg::Gesture* g = AddGesture(message, i, kinds[i]);
    // Gesture i takes its numbers from 100 * (i + 1). The key tap at i = 2 gets progress 301,
    // speed_or_radius 302 and direction (303, 304, 305).
    const float base = 100.0f * static_cast<float>(i + 1);
    g->set_progress(base + 1);
    g->set_speed_or_radius(base + 2);
    SetVector(g->mutable_direction(), base + 3, base + 4, base + 5);
    SetVector(g->mutable_position(), base + 6, base + 7, base + 8);
    SetVector(g->mutable_start_position(), base + 9, base + 10, base + 11);
  }
  const Tarq::Frame frame = scope.Build(message);
  using V = Tarq::Vector;

  EXPECT_EQ(frame.timestamp(), 123456789);
  EXPECT_EQ(frame.currentFramesPerSecond(), 110.5f);

  const Tarq::Hand h = frame.hand(7);
  const Tarq::Arm arm = h.arm();
  const Tarq::Hand bare = frame.hand(8);
  const Tarq::Pointable p = frame.pointable(3);
  const Tarq::Pointable idOnly = frame.pointable(4);
  const Tarq::Pointable noStabilized = frame.pointable(5);
  // A circle's normal reads the gesture's direction field and its center the position field;
  // circle radius and swipe speed both read speed_or_radius.
  const Tarq::CircleGesture circle(frame.gesture(0));
  const Tarq::ScreenTapGesture screenTap(frame.gesture(1));
  const Tarq::KeyTapGesture keyTap(frame.gesture(2));
  const Tarq::SwipeGesture swipe(frame.gesture(3));
  struct VectorCase {
    const char* name;
    V actual;
    V expected;
  };
  // The arm direction is the z basis (38, 39, 40) negated and not normalized. The bare hand's
  // stabilized palm position stays zero, while a pointable with no stabilized tip falls back to
  // its tip.
  const VectorCase vectors[] = {
      {"palmPosition", h.palmPosition(), V(1, 2, 3)},
      {"direction", h.direction(), V(4, 5, 6)},
      {"palmVelocity", h.palmVelocity(), V(7, 8, 9)},
      {"palmNormal", h.palmNormal(), V(10, 11, 12)},
      {"sphereCenter", h.sphereCenter(), V(13, 14, 15)},
      {"stabilizedPalmPosition", h.stabilizedPalmPosition(), V(18, 19, 20)},
      {"elbowPosition", arm.elbowPosition(), V(25, 26, 27)},
      {"wristPosition", h.wristPosition(), V(29, 30, 31)},
      {"arm xBasis", arm.basis().xBasis, V(32, 33, 34)},
      {"arm yBasis", arm.basis().yBasis, V(35, 36, 37)},
      {"arm direction", arm.direction(), V(-38, -39, -40)},
      {"bare stabilizedPalmPosition", bare.stabilizedPalmPosition(), V()},
      {"tipPosition", p.tipPosition(), V(41, 42, 43)},
      {"pointable direction", p.direction(), V(44, 45, 46)},
      {"tipVelocity", p.tipVelocity(), V(47, 48, 49)},
      {"stabilizedTipPosition", p.stabilizedTipPosition(), V(53, 54, 55)},
      {"id only tipPosition", idOnly.tipPosition(), V()},
      {"id only tipVelocity", idOnly.tipVelocity(), V()},
      {"id only stabilizedTipPosition", idOnly.stabilizedTipPosition(), V()},
      {"tip for stabilized", noStabilized.stabilizedTipPosition(), V(57, 58, 59)},
      {"circle normal", circle.normal(), V(103, 104, 105)},
      {"circle center", circle.center(), V(106, 107, 108)},
      {"screen tap direction", screenTap.direction(), V(203, 204, 205)},
      {"screen tap position", screenTap.position(), V(206, 207, 208)},
      {"key tap direction", keyTap.direction(), V(303, 304, 305)},
      {"key tap position", keyTap.position(), V(306, 307, 308)},
      {"swipe direction", swipe.direction(), V(403, 404, 405)},
      {"swipe position", swipe.position(), V(406, 407, 408)},
      {"swipe startPosition", swipe.startPosition(), V(409, 410, 411)},
  };
  for (const VectorCase& c : vectors) {
    EXPECT_EQ(c.actual, c.expected) << c.name;
  }
  struct NumberCase {
    const char* name;
    double actual;
    double expected;
  };
  const NumberCase numbers[] = {
      {"sphereRadius", h.sphereRadius(), 16},
      {"hand timeVisible", h.timeVisible(), 17},
      {"pinchStrength", h.pinchStrength(), 21},
      {"grabStrength", h.grabStrength(), 22},
      {"confidence", h.confidence(), 23},
      {"palmWidth", h.palmWidth(), 24},
      {"arm width", arm.width(), 28},
      {"width", p.width(), 50},
      {"length", p.length(), 51},
      {"touchZone", static_cast<double>(p.touchZone()), 2},
      {"touchDistance", p.touchDistance(), 52},
      {"pointable timeVisible", p.timeVisible(), 56},
      {"id only touchZone", static_cast<double>(idOnly.touchZone()), 0},
      {"id only touchDistance", idOnly.touchDistance(), 0},
      {"circle progress", circle.progress(), 101},
      {"circle radius", circle.radius(), 102},
      {"screen tap progress", screenTap.progress(), 201},
      {"key tap progress", keyTap.progress(), 301},
      {"swipe speed", swipe.speed(), 402},
  };
  for (const NumberCase& c : numbers) {
    EXPECT_EQ(c.actual, c.expected) << c.name;
  }
  EXPECT_TRUE(h.isLeft());
  EXPECT_FALSE(bare.isLeft());
  EXPECT_TRUE(p.isExtended());
  EXPECT_FALSE(idOnly.isExtended());
  // No hand id: the hand is the invalid one, and a kind left at its default is neither kind.
  EXPECT_FALSE(idOnly.hand().isValid());
  EXPECT_FALSE(idOnly.isFinger());
  // The pointable without field 11 still attaches to hand 7.
  EXPECT_EQ(noStabilized.hand(), h);
}

// What a frame reads through its handles: ids, positions, bones, attachments.
std::string Readout(const Tarq::Frame& frame) {
  // Puts every read a frame reaches through its handles into one string, so frames built from the
  // same message can be compared as text.
  std::ostringstream out;
  const auto vector = [&](const Tarq::Vector& v) { out << " (" << v.x << "," << v.y << "," << v.z << ")"; };
  out << "frame " << frame.id() << " box " << frame.interactionBox().isValid();
  for (const Tarq::Hand& hand : frame.hands()) {
    out << "\nhand " << hand.id() << " fingers " << hand.fingers().count() << " tools " << hand.tools().count();
    vector(hand.palmPosition());
  }
  for (const Tarq::Finger& finger : frame.fingers()) {
    out << "\nfinger " << finger.id() << " hand " << finger.hand().id();
    vector(finger.tipPosition());
    // Bone types run from metacarpal to distal; each bone's validity and next joint go into the
    // text.
    for (int type = Tarq::Bone::TYPE_METACARPAL; type <= Tarq::Bone::TYPE_DISTAL; ++type) {
      const Tarq::Bone bone = finger.bone(static_cast<Tarq::Bone::Type>(type));
      out << " " << bone.isValid();
      vector(bone.nextJoint());
    }
  }
  for (const Tarq::Tool& tool : frame.tools()) {
    out << "\ntool " << tool.id() << " hand " << tool.hand().id();
  }
  for (const Tarq::Gesture& gesture : frame.gestures()) {
    out << "\ngesture " << gesture.id() << " type " << gesture.type() << " hands " << gesture.hands().count();
  }
  return out.str();
}

// The serialized bytes may hold zero bytes, so the string is built from the returned length before
// the buffer is released with deleteCString.
std::string Packed(const Tarq::Frame& frame) {
  unsigned int length = 0;
  const char* bytes = frame.serializeCString(length);
  std::string packed(bytes, length);
  Tarq::Interface::deleteCString(bytes);
  return packed;
}

// Frames are built from the emptied parts of frames that have ended. Frames of every shape, built
// one after another in an order where each takes over the parts of a larger or a smaller one,
// read exactly as those of the same messages that are still held, and the held ones stay as built.
TEST(FrameBuild, FramesBuiltFromEndedFramesPartsReadAsTheirMessagesSay) {
  LinkScope scope;
  scope.EnableAllGestures();
  // Builds five shapes of different sizes: a two-hand frame, an id alone, one hand with a finger,
  // a tool and a circle, the two-hand frame without its last hand and box center, and the two-hand
  // frame plus a finger with hand id -1.
  std::vector<Msg::Frame> shapes(5);
  tarq_test::MakeTwoHandFrame(shapes[0]);
  shapes[0].set_id(10);
  shapes[1].set_id(11);  // nothing but the id
  Msg::Frame& tools = shapes[2];
  tools.set_id(12);
  AddHand(tools, 3);
  AddFinger(tools, 31, 3, 1.0f, 2.0f);
  *tools.add_pointables() = PointableWithWireKind(32, 1);
  // The tool from PointableWithWireKind has hand 1; it is moved to hand 3 so it attaches to the
  // only hand.
  tools.mutable_pointables(1)->set_hand_id(3);
  AddGesture(tools, 7, Msg::Gesture::CIRCLE)->add_hand_ids(3);
  shapes[3] = shapes[0];
  shapes[3].set_id(13);
  shapes[3].mutable_hands()->RemoveLast();
  shapes[3].clear_interaction_box_center();
  shapes[4] = shapes[0];
  shapes[4].set_id(14);
  AddFinger(shapes[4], 99, -1, 5.0f, 6.0f);

  // The held frames, their readouts and their packed bytes are all taken first, so each later
  // build can be checked against them.
  std::vector<Tarq::Frame> held;
  std::vector<std::string> readouts;
  std::vector<std::string> packed;
  for (const Msg::Frame& shape : shapes) {
    held.push_back(scope.Build(shape));
    readouts.push_back(Readout(held.back()));
    packed.push_back(Packed(held.back()));
  }
  // Each step follows a larger or a smaller shape than the one before, and the sequence ends with
  // the same shape twice.
  for (const int i : {0, 1, 0, 2, 4, 3, 1, 4, 2, 0, 3, 3}) {
    SCOPED_TRACE(i);
    Msg::Frame message = shapes[static_cast<size_t>(i)];
    // Create takes over the contents of the message copy, which is why the copy reads as empty
    // afterwards. `built` stays in scope for as long as the frame is read.
    const std::shared_ptr<Tarq::FrameImplementation> built = Tarq::FrameImplementation::Create(message);
    const Tarq::Frame frame = Tarq::MakeFrame(built.get());
    EXPECT_EQ(message.ByteSizeLong(), 0u);  // taken over
    EXPECT_EQ(Readout(frame), readouts[static_cast<size_t>(i)]);
    EXPECT_TRUE(Packed(frame) == packed[static_cast<size_t>(i)]);
  }
  // The frames held from the start still read and pack as they did before the later builds.
  for (size_t i = 0; i < shapes.size(); ++i) {
    EXPECT_EQ(Readout(held[i]), readouts[i]) << i;
    EXPECT_TRUE(Packed(held[i]) == packed[i]) << i;
  }
}

TEST(FrameBuild, FrameWithIdMinusOneIsInvalid) {
  LinkScope scope;
  Msg::Frame message;
  // Id -1 marks the frame invalid, and such a frame differs even from itself.
  message.set_id(-1);
  const Tarq::Frame frame = scope.Build(message);
  EXPECT_FALSE(frame.isValid());
  EXPECT_NE(frame, frame);
  EXPECT_EQ(Text(frame.toCString()), "Invalid Frame");
  EXPECT_FALSE(Tarq::Frame().isValid());
  // A default hand's frame reads id -1.
  EXPECT_EQ(Tarq::Hand().frame().id(), -1);
}

}  // namespace
