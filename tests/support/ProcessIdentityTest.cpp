/*
 * Checks that a default-built ProcessIdentity reports this process's pid, an empty title and the
 * short program name, and that its three key constants hold the expected spellings.
 * FrontmostAppDetector is driven through fixed pid sequences. In every listed sequence pid 0 and
 * the detector's own pid answer true and other pids answer false, whatever was asked before.
 */
#include "support/ProcessIdentity.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <string>
#include <type_traits>
#include <vector>

TEST(ProcessIdentity, DescribesThisProcess) {
  const ProcessIdentity identity;
  EXPECT_EQ(identity.pid, static_cast<int>(getpid()));
  EXPECT_TRUE(identity.title.empty());
  // The kernel keeps at most 15 characters of the program name.
  EXPECT_EQ(identity.app, std::string(program_invocation_short_name).substr(0, 15));
  EXPECT_STREQ(ProcessIdentity::kPidKey, "pid");
  EXPECT_STREQ(ProcessIdentity::kTitleKey, "title");
  EXPECT_STREQ(ProcessIdentity::kAppKey, "app");
}

TEST(FrontmostAppDetector, AnswersAndRemembersTheLastQuestion) {
  // A compile-time check that IsFrontmost is declared noexcept, so the build fails if that
  // guarantee is dropped.
  static_assert(noexcept(std::declval<FrontmostAppDetector&>().IsFrontmost(0u)));
  struct Step {
    uint32_t pid;
    bool expected;
  };
  struct Sequence {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Sequence> sequences = {
      {"own pid, 0, foreign, foreign again, back",
       {{1234, true}, {0, true}, {999, false}, {999, false}, {1234, true}, {999, false}, {0, true}}},
      {"foreign first", {{999, false}, {0, true}, {777, false}, {1234, true}}},
      {"0 first answers the initial true", {{0, true}, {0, true}, {555, false}}},
  };
  for (const Sequence& sequence : sequences) {
    // Each sequence gets a fresh detector, so answers from one sequence cannot carry into the
    // next.
    FrontmostAppDetector detector(1234);
    for (size_t i = 0; i < sequence.steps.size(); ++i) {
      // The answer starts as the opposite of the expected value, so a call that throws before
      // assigning still fails the EXPECT_EQ below.
      bool answer = !sequence.steps[i].expected;
      EXPECT_NO_THROW(answer = detector.IsFrontmost(sequence.steps[i].pid));
      EXPECT_EQ(answer, sequence.steps[i].expected) << sequence.name << ", step " << i;
    }
  }
}

TEST(FrontmostAppDetector, ThisProcessIsFrontmost) {
  const ProcessIdentity identity;
  FrontmostAppDetector detector(identity.pid);
  // Using pid + 1 gives a pid that is certain to differ from this process's own pid.
  EXPECT_FALSE(detector.IsFrontmost(static_cast<uint32_t>(identity.pid) + 1));
  EXPECT_TRUE(detector.IsFrontmost(static_cast<uint32_t>(identity.pid)));
}
