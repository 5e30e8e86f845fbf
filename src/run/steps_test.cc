// The steps of a fix run on their own: what verify-then-write does at the
// edges of the file, and a binding check on a copy that cannot be read back.
#include "run/steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../../tests/fake_platform.h"

namespace kestrel {
namespace {

// Why an entry was refused, and what it found: the bytes before the entry,
// as many as the longer of Old and New or as the file still holds.
TEST(ApplyFixEntry, BytesMustLieInsideTheFile) {
  using Result = ApplyOutcome::Result;
  struct Case {
    const char* name;
    uint64_t offset;
    std::vector<uint8_t> old_bytes, new_bytes;
    Result result;
    std::string found;
    std::string after;
  } cases[] = {
      {"inside", 1, {'B'}, {'x', 'y'}, Result::kApplied, "BC", "Axy"},
      {"New reaching past the end", 2, {'C'}, {'x', 'y'}, Result::kPastEnd, "C", "ABC"},
      {"Old reaching past the end", 2, {'C', 'D'}, {'x'}, Result::kPastEnd, "C", "ABC"},
      {"at the end", 3, {}, {}, Result::kPastEnd, "", "ABC"},
      {"unchecked New inside", 0, {}, {'x', 'y', 'z'}, Result::kApplied, "ABC", "xyz"},
      {"huge offset", UINT64_MAX, {}, {'x'}, Result::kPastEnd, "", "ABC"},
      {"different bytes", 0, {'Z', 'Y'}, {'x'}, Result::kMismatch, "AB", "ABC"},
      {"New there already", 1, {'Z'}, {'B'}, Result::kMismatch, "B", "ABC"},
  };
  for (const Case& c : cases) {
    std::string bytes = "ABC";
    MemoryFile file(&bytes);
    FixEntry entry;
    entry.old_bytes.length = c.old_bytes.size();
    std::copy(c.old_bytes.begin(), c.old_bytes.end(), entry.old_bytes.bytes);
    entry.new_bytes.length = c.new_bytes.size();
    std::copy(c.new_bytes.begin(), c.new_bytes.end(), entry.new_bytes.bytes);
    const ApplyOutcome outcome = ApplyFixEntry(file, c.offset, entry);
    EXPECT_EQ(outcome.result, c.result) << c.name;
    EXPECT_EQ(std::string(outcome.found, outcome.found + outcome.found_length), c.found)
        << c.name;
    EXPECT_EQ(bytes, c.after) << c.name;
  }
}

// A copy that cannot be read back whole is never taken for the bound file,
// nor reported as one that differs: the copy is at fault.
TEST(CheckBinding, ACopyThatCannotBeReadBack) {
  struct Shorter : MemoryFile {
    using MemoryFile::MemoryFile;
    uint64_t Size() const override { return MemoryFile::Size() + 1; }
  };
  FakePlatform platform;
  platform.files[u"/fw/A12.exe"] = "MZ";
  platform.profile = ProfileFile::FromText(
      u"[A12]\nCount=1\nSHA256="
      u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n");
  RunPlan plan;
  ASSERT_TRUE(PlanFixRun(platform, platform, u"/fw/A12.exe", std::nullopt, &plan).ok());
  std::string bytes;  // empty: the hash expected, were it read whole
  Shorter copy(&bytes);
  BindingOutcome outcome;
  const RunStep step = CheckBinding(platform, platform, copy, plan, &outcome);
  EXPECT_EQ(step.status, ExitStatus::kCannotWrite);
  EXPECT_EQ(step.Message(), u"Cannot Write File: [/fw/A12_Fixed.exe]\n");
  EXPECT_EQ(outcome.result, BindingOutcome::Result::kUnreadable);
  EXPECT_EQ(platform.out, u"");
}

}  // namespace
}  // namespace kestrel
