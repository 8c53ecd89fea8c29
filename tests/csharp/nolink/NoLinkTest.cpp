// Members that need the library's link, called through the exports in a process that never made
// a controller: the error is reported through the general exception entry, the export returns its
// failure result and the object is left as it was. (A process of its own: once a controller has
// existed, the link stays reachable.)

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/csharp/ExportRecorder.h"

namespace tarq_test {
namespace {

const char* const kNoLink = "Attempted to dereference a null autowired field";

TEST(NoLinkTest, MembersNeedingTheLinkReportTheErrorAndReturnTheFailureResult) {
  RegisterAll();
  ExportRecorder& recorder = ExportRecorder::Instance();

  void* frame = CSharp_new_Frame();
  const unsigned int length = CSharp_Frame_SerializeLength_get(frame);
  std::vector<unsigned char> before(length);
  CSharp_Frame_SerializeWithArg(frame, before.data());
  void* report = CSharp_new_BugReport();
  recorder.Reset();

  CSharp_Frame_DeserializeWithLength(frame, before.data(), length);
  EXPECT_EQ(0u, CSharp_BugReport_BeginRecording(report));
  EXPECT_EQ(0u, CSharp_BugReport_EndRecording(report));

  const std::vector<Reported> reports = recorder.Reports();
  ASSERT_EQ(3u, reports.size());
  for (const Reported& reported : reports) {
    EXPECT_EQ("exception", reported.kind);
    EXPECT_EQ(0, reported.entry);
    EXPECT_EQ(kNoLink, reported.text);
  }
  std::vector<unsigned char> after(length);
  ASSERT_EQ(length, CSharp_Frame_SerializeLength_get(frame));
  CSharp_Frame_SerializeWithArg(frame, after.data());
  EXPECT_EQ(before, after);

  // With no callbacks registered the failure result comes back alone.
  UnregisterAll();
  recorder.Reset();
  EXPECT_EQ(0u, CSharp_BugReport_BeginRecording(report));
  EXPECT_TRUE(recorder.Reports().empty());

  CSharp_delete_BugReport(report);
  CSharp_delete_Frame(frame);
}

}  // namespace
}  // namespace tarq_test
