// Cross-checks the schema against the protocol as written down independently of the .proto file:
// message order, every field's number, label, type and name, and every enumeration. A typo in the
// schema (a wrong number, a required field declared optional, int32 for sint32) fails here.
#include <gtest/gtest.h>

#include <google/protobuf/io/coded_stream.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/Tarq.pb.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The protocol, message by message in declaration order: "number label type name" per field.
// Labels: opt, req, rep. Types: scalar keywords, or a message or enumeration of the package.
struct ExpectedMessage {
  // Unqualified message name as it appears in the descriptor.
  const char* name;
  // Rows of number, label, type and field name separated by ';', split by Rows.
  const char* fields;
};

// Order matters: the descriptor's messages are compared position by position with this array, and
// SchemaGenerated walks its type list against it too. A row type that is neither a scalar keyword
// nor a kEnums key is taken to be a message. Both kinds are expected under the name
// .Tarq.Message.<type>.
const ExpectedMessage kMessages[] = {
    {"Value",
     "1 opt bool bool_value; 2 opt sint32 int32_value; 3 opt sint64 int64_value; 4 opt uint32 uint32_value;"
     "5 opt uint64 uint64_value; 6 opt string string_value; 7 opt double double_value; 8 opt float float_value;"
     "9 rep Value vector_value"},
    {"KeyValue", "1 req string key; 2 req Value value"},
    {"AuthenticateRequest",
     "3 opt string app_key; 4 opt uint32 old_version; 5 opt uint32 pid; 6 opt string title; 7 opt string app;"
     "8 opt string protocol_version; 9 opt string version; 10 opt uint64 uuid"},
    {"AuthenticateResponse",
     "1 opt uint32 session_id; 4 opt uint32 old_version; 8 opt string protocol_version; 9 opt string version;"
     "16 opt sint32 value_16"},
    {"Ping", "5 opt uint32 uint32_5; 6 opt string string_6; 7 opt string string_7"},
    {"Benchmark", "1 req bytes data"},
    {"ConfigKeys", "1 rep string keys"},
    {"ConfigSettings", "1 rep KeyValue settings"},
    {"EventRequest", "1 rep string resources; 2 opt bool enable"},
    {"EventResponse", "1 rep string resources; 2 opt bool enable"},
    {"Vector", "1 req float x; 2 req float y; 3 opt float z; 4 opt float w"},
    {"VectorD", "1 req double x; 2 req double y; 3 opt double z"},
    {"MatrixD", "1 req VectorD x_basis; 2 req VectorD y_basis; 3 req VectorD z_basis"},
    {"Movement", "1 req Vector position; 2 req Vector direction; 3 opt Vector velocity"},
    {"Device",
     "1 opt int64 id; 2 opt string serial_number; 3 opt float horizontal_view_angle;"
     "4 opt float vertical_view_angle; 5 opt float range; 6 opt Vector position; 9 opt Device.Class device_class;"
     "10 opt bool bool_10; 11 opt bool is_flipped; 12 opt bool bool_12; 13 opt uint32 uint32_13;"
     "14 opt uint32 type_code; 15 opt bool is_streaming; 16 opt bool is_listed; 17 opt string device_version;"
     "18 opt float float_18; 19 opt MatrixD orientation; 20 opt float baseline"},
    {"DeviceList", "1 rep Device devices"},
    {"LogMessage",
     "1 opt int64 int64_1; 2 opt int32 int32_2; 3 opt int32 int32_3; 4 opt string string_4; 5 opt int64 int64_5"},
    {"LogMessages", "1 rep LogMessage log_messages"},
    {"BugReport", "1 req bool active; 2 req float progress; 3 req float duration"},
    {"Pointable",
     "1 req int32 id; 2 opt int32 hand_id; 3 opt Movement movement; 4 opt float width; 5 opt float length;"
     "7 opt Pointable.Kind pointable_kind; 8 opt Pointable.Zone touch_zone; 9 opt float touch_distance;"
     "11 opt Vector stabilized_tip_position; 14 opt float time_visible; 15 opt bool is_extended;"
     "16 opt Vector joint_position_0; 17 opt Vector joint_position_1; 18 opt Vector joint_position_2;"
     "19 opt Vector joint_position_3; 20 opt Vector joint_position_4; 21 rep MatrixD bone_bases"},
    {"Gesture",
     "1 opt int32 id; 3 opt Gesture.Type type; 4 opt Gesture.State state; 5 opt int64 duration;"
     "6 opt float progress; 11 opt float speed_or_radius; 12 opt Vector direction; 13 opt Vector position;"
     "14 opt Vector start_position; 21 rep int32 hand_ids; 22 rep int32 pointable_ids"},
    {"Basis2D", "1 req Vector vector_1; 2 req Vector vector_2; 3 req Vector vector_3"},
    {"Basis3D",
     "1 req Vector vector_1; 2 req Vector vector_2; 3 req Vector vector_3; 4 req int32 int32_4; 7 opt float float_7"},
    {"Point2D", "1 req float x; 2 req float y"},
    {"PeakPoint",
     "1 req double double_1; 2 req double double_2; 3 req double double_3; 4 req Vector vector_4;"
     "5 req Vector vector_5; 6 opt int32 int32_6; 7 opt float float_7"},
    {"AxisAlignedBox", "1 req Vector vector_1; 2 req Vector vector_2"},
    {"ViewFrustum",
     "1 req Vector vector_1; 2 req Vector vector_2; 3 req Vector vector_3; 4 req Vector vector_4;"
     "5 req Vector vector_5; 6 req Vector vector_6"},
    {"ProfilingStatistics", "1 req float float_1; 2 req float float_2; 3 req float float_3"},
    {"Hand",
     "1 req int32 id; 4 opt Movement movement; 5 opt Vector palm_normal; 6 opt Sphere sphere;"
     "7 opt VectorD translation; 8 opt MatrixD rotation; 9 opt double scale; 10 opt float time_visible;"
     "11 opt Vector stabilized_palm_position; 13 opt bool is_left; 16 opt float pinch_strength;"
     "17 opt float grab_strength; 18 opt float confidence; 19 opt float palm_width; 20 opt Vector elbow_position;"
     "21 opt float arm_width; 22 opt Vector wrist_position; 23 opt MatrixD arm_basis"},
    {"Sphere", "1 req Vector center; 2 req float radius; 3 req int32 int32_3"},
    {"Image", "1 opt int32 int32_1; 2 req int32 width; 3 req int32 height; 4 req bytes data"},
    {"ESample",
     "1 req Vector vector_1; 2 req Vector vector_2; 3 req int32 int32_3; 4 req int32 int32_4;"
     "5 req Vector vector_5; 6 req Vector vector_6; 7 opt double double_7"},
    {"RSample",
     "1 req Vector vector_1; 2 req Vector vector_2; 3 req Vector vector_3; 4 req int32 int32_4;"
     "5 req int32 int32_5; 6 opt double double_6"},
    {"FloatImage", "1 opt int32 int32_1; 2 req int32 width; 3 req int32 height; 4 req bytes data"},
    {"Calibration", "1 opt int32 int32_1; 2 opt int32 int32_2; 3 opt bytes record"},
    {"DumpHeader", "1 opt int32 int32_1; 2 opt string string_2; 4 opt Calibration calibration"},
    {"Variant",
     "1 opt bool bool_value; 2 opt int64 int64_value; 3 opt string string_value; 4 opt double double_value;"
     "5 opt Object object_value; 6 rep Variant array_value"},
    {"Property", "1 req string name; 2 req Variant value"},
    {"Object", "1 rep Property properties"},
    {"SourceImage",
     "1 opt int32 int32_1; 2 opt int64 int64_2; 3 opt int64 int64_3; 4 opt int32 int32_4; 5 opt int32 int32_5;"
     "6 opt float float_6; 7 opt float float_7; 8 opt float float_8; 9 opt float float_9; 10 opt float float_10;"
     "11 opt float float_11; 12 opt float float_12; 13 opt float float_13; 14 opt float float_14;"
     "15 opt float float_15; 16 opt float float_16; 17 opt float float_17; 18 opt float float_18;"
     "19 opt Calibration calibration; 20 opt Image camera0_image; 21 opt Image camera1_image;"
     "22 opt string string_22; 23 opt bool bool_23; 24 opt float float_24; 25 opt int32 int32_25;"
     "26 opt float float_26; 27 opt float float_27"},
    {"RawImage",
     "1 opt Calibration calibration; 2 opt int32 camera_index; 3 opt Image image; 4 opt float float_4;"
     "5 opt float float_5; 6 opt float float_6; 7 opt float float_7"},
    {"DebugData",
     "1 rep Vector vector_1; 2 rep Vector vector_2; 3 rep Vector vector_3; 4 rep Vector vector_4;"
     "5 rep Vector vector_5; 6 rep Vector vector_6"},
    {"CHand",
     "1 opt float float_1; 2 opt VectorD vector_d_2; 3 opt MatrixD matrix_d_3; 4 rep Vector vector_4;"
     "5 rep Vector vector_5; 11 opt Point2D point_2d_11; 12 opt Point2D point_2d_12; 13 rep Vector vector_13;"
     "14 rep Vector vector_14; 15 opt bool bool_15; 16 opt DebugData debug_data; 17 opt float float_17;"
     "18 opt float float_18"},
    {"CTool",
     "1 opt float float_1; 2 opt VectorD vector_d_2; 3 opt VectorD vector_d_3; 4 opt double double_4;"
     "5 opt double double_5; 13 rep int32 int32_13; 14 rep int32 int32_14; 15 opt double double_15;"
     "16 rep int32 int32_16; 17 opt DebugData debug_data; 18 opt Point2D point_2d_18; 19 opt Point2D point_2d_19"},
    {"PipelineMode", "1 opt int32 int32_1; 2 opt string string_2; 3 opt int32 int32_3"},
    {"ShortImage", "1 opt int32 int32_1; 2 req int32 width; 3 req int32 height; 4 req bytes data"},
    {"Background",
     "1 opt int32 int32_1; 2 opt int64 int64_2; 3 opt string string_3; 4 opt int64 int64_4; 6 rep ShortImage images"},
    {"Frame",
     "1 opt int64 id; 2 opt int64 timestamp; 3 rep Hand hands; 4 rep Pointable pointables; 5 rep Gesture gestures;"
     "6 opt string string_6; 7 opt int64 sequence_id; 8 rep CHand c_hands; 9 rep Pointable additional_fingers;"
     "10 rep CTool c_tools; 13 opt ProfilingStatistics profiling_statistics; 16 rep Sphere spheres;"
     "17 opt AxisAlignedBox axis_aligned_box; 19 opt Sphere sphere; 20 opt VectorD translation;"
     "21 opt MatrixD rotation; 22 opt double scale; 24 opt int32 int32_24; 25 rep Benchmark benchmarks;"
     "26 rep PeakPoint peak_points; 31 opt Vector interaction_box_center; 32 opt Vector interaction_box_size;"
     "34 opt float current_frames_per_second; 35 rep ESample e_samples; 36 rep RSample r_samples;"
     "38 rep Device devices"},
    {"CPUInfo", "1 opt int32 int32_1; 2 opt int32 int32_2; 3 rep uint32 uint32_3; 4 opt int32 int32_4"},
    {"SystemInfo", "1 opt int32 int32_1; 2 opt string string_2; 3 opt CPUInfo cpu_info"},
    {"Request",
     "1 req Request.Type type; 2 opt uint32 session_id; 3 opt uint32 request_id;"
     "200 opt AuthenticateRequest authenticate; 201 opt Ping ping; 202 opt ConfigSettings set_config;"
     "203 opt ConfigKeys get_config; 204 opt EventRequest subscribe; 206 opt uint32 policy_flags;"
     "218 opt BugReport bug_report"},
    {"Response",
     "1 req Response.Type type; 2 req int32 status; 3 opt uint32 request_id;"
     "300 opt AuthenticateResponse authenticate; 302 opt ConfigKeys set_config; 303 opt ConfigSettings get_config;"
     "304 opt EventResponse subscribe; 305 opt ViewFrustum view_frustum; 306 opt uint32 policy_flags;"
     "309 opt DeviceList devices; 318 opt BugReport bug_report; 1309 opt DeviceList devices_aux"},
    {"FrontmostApplication", "2 opt uint32 uint32_2; 3 opt bool bool_3"},
    {"ImageFrame", "1 opt int64 int64_1; 2 rep RawImage raw_images"},
    {"Event",
     "1 req Event.Type type; 2 opt uint32 frontmost_pid; 3 opt bool pause_background;"
     "4 rep FrontmostApplication frontmost_applications; 400 opt Frame frame; 403 opt ConfigSettings config_settings;"
     "406 opt DeviceList devices; 409 opt LogMessage log_message; 413 opt LogMessages log_messages;"
     "416 opt ImageFrame image_frame; 1406 opt DeviceList devices_aux"},
    {"Message", "1 req Message.Type type; 2 opt Request request; 3 opt Response response; 4 opt Event event"},
};

// Enumerations: "NAME value" in declaration order; the first is the default of fields using it.
const std::map<std::string, const char*> kEnums = {
    {"PolicyFlag",
     "POLICY_FLAG_NONE 0; POLICY_FLAG_1 1; POLICY_FLAG_2 2; POLICY_FLAG_4 4; POLICY_FLAG_8000 32768;"
     "POLICY_FLAG_800000 8388608"},
    {"Device.Class", "CLASS_NONE -1; CLASS_0 0; CLASS_1 1; CLASS_2 2"},
    {"Pointable.Kind", "KIND_NONE -1; FINGER 0; TOOL 1"},
    {"Pointable.Zone", "ZONE_0 0; ZONE_1 1; ZONE_2 2; ZONE_3 3"},
    {"Gesture.Type", "TYPE_0 0; SWIPE 1; TYPE_2 2; TYPE_3 3; CIRCLE 4; SCREEN_TAP 5; KEY_TAP 6; TYPE_7 7; TYPE_8 8"},
    {"Gesture.State", "STATE_INVALID 0; STATE_1 1; STATE_2 2; STATE_3 3"},
    {"Request.Type",
     "AUTHENTICATE 200; PING 201; SET_CONFIG 202; GET_CONFIG 203; SUBSCRIBE 204; GET_VIEW_FRUSTUM 205;"
     "SET_POLICY 206; GET_DEVICES 209; BUG_REPORT 218"},
    {"Response.Type",
     "NONE 0; AUTHENTICATE 300; PING 301; SET_CONFIG 302; GET_CONFIG 303; SUBSCRIBE 304; GET_VIEW_FRUSTUM 305;"
     "SET_POLICY 306; GET_DEVICES 309; BUG_REPORT 318"},
    {"Response.Status", "STATUS_OK 0; STATUS_ERROR -1"},
    {"Event.Type",
     "FRAME 400; CONFIG_CHANGED 403; POLICY_CHANGED 406; DEVICES_CHANGED 409; EVENT_412 412; LOG_MESSAGES 413;"
     "EVENT_415 415; IMAGE_FRAME 416; EVENT_500 500"},
    {"Message.Type", "REQUEST 100; RESPONSE 101; EVENT 102"},
};

// Splits text on ';' into rows and each row on whitespace into cells, dropping empty rows. The
// compiler joins adjacent literals in the tables, so a row ending at a literal's end must carry
// its ';' there. Otherwise two rows merge and fail the four-cell check. For example, "1 req float
// x; 2 req float y" gives the rows {1, req, float, x} and {2, req, float, y}.
std::vector<std::vector<std::string>> Rows(const char* text) {
  std::vector<std::vector<std::string>> rows;
  std::stringstream all(text);
  std::string row;
  while (std::getline(all, row, ';')) {
    std::stringstream words(row);
    std::vector<std::string> cells{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    if (!cells.empty()) {
      rows.push_back(cells);
    }
  }
  return rows;
}

// ---------------------------------------------------------------------------------------------
// A minimal reader of the descriptor set's wire form: each message as its fields by number.
struct Node {
  // Varint fields by field number. The multimap keeps repeated occurrences, and equal keys stay in
  // insertion order, which is wire order.
  std::multimap<int, std::uint64_t> numbers;
  // Length-delimited fields (strings, bytes and nested messages) as raw bytes, parsed on demand by
  // Children.
  std::multimap<int, std::string> bytes;

  // Returns the first value of a length-delimited field, or an empty string when it is absent.
  std::string Text(int field) const {
    auto it = bytes.find(field);
    return it == bytes.end() ? std::string() : it->second;
  }
  // Returns the first varint of a field as a signed 64-bit value, or absent when the field is
  // missing. The cast matters for negative int32 values, which arrive sign-extended: -1 arrives as
  // 2^64 - 1 and comes back as -1. The default -999 makes a missing field fail comparisons instead
  // of matching 0.
  std::int64_t Number(int field, std::int64_t absent = -999) const {
    auto it = numbers.find(field);
    return it == numbers.end() ? absent : static_cast<std::int64_t>(it->second);
  }
  std::vector<Node> Children(int field) const;
};

// Decodes one message level with CodedInputStream. ReadTag returns 0 at the end of input or on a
// read error, which ends the loop. Only wire types 0 (varint) and 2 (length-delimited) are
// handled; any other type records a failure and returns the fields read so far.
Node Read(const std::string& data) {
  Node node;
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(data.data()),
                                            static_cast<int>(data.size()));
  while (std::uint32_t tag = in.ReadTag()) {
    // The field number sits above the low three bits, which hold the wire type: tag 0x22 is field
    // 4 with type 2.
    const int field = static_cast<int>(tag >> 3);
    switch (tag & 7) {
      case 0: {
        std::uint64_t v = 0;
        EXPECT_TRUE(in.ReadVarint64(&v));
        node.numbers.emplace(field, v);
        break;
      }
      case 2: {
        std::uint32_t length = 0;
        std::string s;
        // The length is read first so that ReadString takes exactly that many bytes of the nested
        // value.
        EXPECT_TRUE(in.ReadVarint32(&length) && in.ReadString(&s, static_cast<int>(length)));
        node.bytes.emplace(field, s);
        break;
      }
      default:
        ADD_FAILURE() << "unexpected wire type in the descriptor set";
        return node;
    }
  }
  return node;
}

// Parses every occurrence of a length-delimited field as a nested message in wire order, so a
// repeated field yields its elements in declaration order.
std::vector<Node> Node::Children(int field) const {
  std::vector<Node> out;
  auto range = bytes.equal_range(field);
  for (auto it = range.first; it != range.second; ++it) {
    out.push_back(Read(it->second));
  }
  return out;
}

// Reads the whole file as bytes. A missing or unreadable file gives an empty string, which SetUp
// reports as a failure.
std::string Slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// FieldDescriptorProto numbering.
const std::map<std::string, int> kScalarTypes = {{"double", 1},  {"float", 2},   {"int64", 3},  {"uint64", 4},
                                                 {"int32", 5},   {"bool", 8},    {"string", 9}, {"bytes", 12},
                                                 {"uint32", 13}, {"sint32", 17}, {"sint64", 18}};
// FieldDescriptorProto label codes for the table's short labels.
const std::map<std::string, int> kLabels = {{"opt", 1}, {"req", 2}, {"rep", 3}};
// Type codes for fields whose type is a message or an enumeration; such fields also carry a
// type_name.
constexpr int kTypeMessage = 11;
constexpr int kTypeEnum = 14;

class SchemaTable : public testing::Test {
protected:
  void SetUp() override {
    // The path comes from the TARQ_SCHEMA_DESCRIPTOR macro. FileDescriptorSet keeps its files in
    // field 1, and exactly one file is expected.
    const std::string set = Slurp(TARQ_SCHEMA_DESCRIPTOR);
    ASSERT_FALSE(set.empty()) << TARQ_SCHEMA_DESCRIPTOR;
    const std::vector<Node> files = Read(set).Children(1);
    ASSERT_EQ(files.size(), 1u);
    file_ = files[0];
  }
  // The schema file's FileDescriptorProto, filled by SetUp before each test.
  Node file_;
};

TEST_F(SchemaTable, FileOptions) {
  EXPECT_EQ(file_.Text(2), "Tarq.Message");  // package
  // A proto2 file may omit the syntax field, so an empty value is accepted as well as "proto2".
  const std::string syntax = file_.Text(12);
  EXPECT_TRUE(syntax.empty() || syntax == "proto2");
  EXPECT_EQ(file_.Children(8).at(0).Number(9), 3);  // optimize_for = LITE_RUNTIME
  // FileDescriptorProto fields 3, 6 and 7 are dependencies, services and extensions.
  EXPECT_EQ(file_.bytes.count(3), 0u);              // no imports
  EXPECT_EQ(file_.bytes.count(6), 0u);              // no services
  EXPECT_EQ(file_.bytes.count(7), 0u);              // no extensions
  // Field 5 lists top-level enumerations. PolicyFlag must be the only one; every other enumeration
  // is nested in a message.
  const std::vector<Node> enums = file_.Children(5);
  ASSERT_EQ(enums.size(), 1u);
  EXPECT_EQ(enums[0].Text(1), "PolicyFlag");
}

TEST_F(SchemaTable, MessagesAndFieldsMatchTheProtocol) {
  // Field 4 holds the message types in declaration order, matched index by index with kMessages,
  // so a reordering fails at the first moved message.
  const std::vector<Node> messages = file_.Children(4);
  ASSERT_EQ(messages.size(), std::size(kMessages));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Node& message = messages[i];
    const ExpectedMessage& expected = kMessages[i];
    SCOPED_TRACE(expected.name);
    ASSERT_EQ(message.Text(1), expected.name) << "declaration position " << i + 1;
    // DescriptorProto fields 3, 5, 6 and 8 are nested types, extension ranges, extensions and
    // one-of declarations. Field 4, nested enumerations, is allowed and checked in
    // EnumerationsMatchTheProtocol.
    EXPECT_EQ(message.bytes.count(3), 0u) << "no nested messages";
    EXPECT_EQ(message.bytes.count(5) + message.bytes.count(6), 0u) << "no extensions";
    EXPECT_EQ(message.bytes.count(8), 0u) << "no one-of";

    // Indexes fields by number (FieldDescriptorProto field 3) so rows can be looked up in any
    // order; the count check then catches an extra declared field.
    std::map<int, Node> declared;
    for (const Node& field : message.Children(2)) {
      declared.emplace(static_cast<int>(field.Number(3)), field);
    }
    const auto rows = Rows(expected.fields);
    EXPECT_EQ(declared.size(), rows.size()) << "number of fields";
    for (const auto& row : rows) {
      // Each row must have exactly four cells: number, label, type, name.
      ASSERT_EQ(row.size(), 4u);
      const int number = std::stoi(row[0]);
      SCOPED_TRACE(row[3]);
      auto it = declared.find(number);
      ASSERT_NE(it, declared.end()) << "field " << number << " is missing";
      const Node& field = it->second;
      // FieldDescriptorProto fields 1, 4 and 5 are the name, label and type.
      EXPECT_EQ(field.Text(1), row[3]);
      EXPECT_EQ(field.Number(4), kLabels.at(row[1]));
      // A scalar keyword is compared with its type code. Anything else must be an enumeration if
      // kEnums has the name, or else a message. Its type_name (field 6) must then be fully
      // qualified with a leading dot: Device.Class becomes .Tarq.Message.Device.Class.
      auto scalar = kScalarTypes.find(row[2]);
      if (scalar != kScalarTypes.end()) {
        EXPECT_EQ(field.Number(5), scalar->second) << "type " << row[2];
      } else {
        EXPECT_EQ(field.Number(5), kEnums.count(row[2]) ? kTypeEnum : kTypeMessage) << "type " << row[2];
        EXPECT_EQ(field.Text(6), ".Tarq.Message." + row[2]);
      }
      EXPECT_EQ(field.bytes.count(7), 0u) << "no declared default: enumerations default to their first value";
      // Field 8 is FieldOptions, whose field 2 is packed. An absent packed reads as 0 here, so
      // only an explicit packed = true fails.
      for (const Node& options : field.Children(8)) {
        EXPECT_EQ(options.Number(2, 0), 0) << "not packed";
      }
    }
  }
}

TEST_F(SchemaTable, EnumerationsMatchTheProtocol) {
  // Collects enumerations under the names kEnums uses: top-level ones by their own name, nested
  // ones (DescriptorProto field 4) as the message name, a dot and the enumeration name.
  std::map<std::string, Node> found;
  for (const Node& e : file_.Children(5)) {
    found.emplace(e.Text(1), e);
  }
  for (const Node& message : file_.Children(4)) {
    for (const Node& e : message.Children(4)) {
      found.emplace(message.Text(1) + "." + e.Text(1), e);
    }
  }
  // Combined with every expected name being found below, equal sizes mean the schema declares no
  // extra enumeration.
  EXPECT_EQ(found.size(), kEnums.size());
  for (const auto& [name, values] : kEnums) {
    SCOPED_TRACE(name);
    auto it = found.find(name);
    ASSERT_NE(it, found.end());
    // Values (EnumDescriptorProto field 2) are compared in declaration order, which also fixes the
    // first value, the default of the fields using the enumeration.
    const std::vector<Node> declared = it->second.Children(2);
    const auto rows = Rows(values);
    ASSERT_EQ(declared.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(declared[i].Text(1), rows[i][0]);
      // Numbers arrive sign-extended, so the casts map CLASS_NONE's 2^64 - 1 back to -1; a missing
      // number reads as 0.
      EXPECT_EQ(static_cast<std::int32_t>(declared[i].Number(2, 0)), std::stoi(rows[i][1])) << rows[i][0];
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The generated classes themselves: names and order of the default instances, and which types are
// incomplete when empty (exactly those with required fields of their own).
template <typename... M>
std::vector<std::pair<std::string, bool>> Generated() {
  // Expands the type list in order into pairs of full type name and whether an empty message is
  // complete. An empty default instance has no sub-messages set, so only a type's own required
  // fields can make it incomplete.
  return {{M::default_instance().GetTypeName(), M::default_instance().IsInitialized()}...};
}

TEST(SchemaGenerated, ClassesFollowTheTable) {
  namespace m = ::Tarq::Message;
  // The list must follow kMessages exactly, since entries are compared by position.
  const auto generated =
      Generated<m::Value, m::KeyValue, m::AuthenticateRequest, m::AuthenticateResponse, m::Ping, m::Benchmark,
                m::ConfigKeys, m::ConfigSettings, m::EventRequest, m::EventResponse, m::Vector, m::VectorD, m::MatrixD,
                m::Movement, m::Device, m::DeviceList, m::LogMessage, m::LogMessages, m::BugReport, m::Pointable,
                m::Gesture, m::Basis2D, m::Basis3D, m::Point2D, m::PeakPoint, m::AxisAlignedBox, m::ViewFrustum,
                m::ProfilingStatistics, m::Hand, m::Sphere, m::Image, m::ESample, m::RSample, m::FloatImage,
                m::Calibration, m::DumpHeader, m::Variant, m::Property, m::Object, m::SourceImage, m::RawImage,
                m::DebugData, m::CHand, m::CTool, m::PipelineMode, m::ShortImage, m::Background, m::Frame, m::CPUInfo,
                m::SystemInfo, m::Request, m::Response, m::FrontmostApplication, m::ImageFrame, m::Event, m::Message>();
  ASSERT_EQ(generated.size(), std::size(kMessages));
  for (std::size_t i = 0; i < generated.size(); ++i) {
    const std::string expected = kMessages[i].name;
    SCOPED_TRACE(expected);
    EXPECT_EQ(generated[i].first, "Tarq.Message." + expected);
    // A type has its own required field if any row of its entry has the req label. KeyValue, with
    // key and value required, must therefore report incomplete, while ConfigKeys, with only a
    // repeated field, must report complete.
    bool own_required = false;
    for (const auto& row : Rows(kMessages[i].fields)) {
      own_required = own_required || row[1] == "req";
    }
    EXPECT_EQ(generated[i].second, !own_required);
  }
}

}  // namespace
