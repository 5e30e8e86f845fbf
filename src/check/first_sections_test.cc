#include "check/first_sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrel {
namespace {

// The headers of `text` in file order, each with what Add says of it.
std::vector<std::optional<size_t>> AddAll(const ProfileFile& file, FirstSections* firsts) {
  std::vector<std::optional<size_t>> said;
  file.ForEachLine([&](const ProfileFile::Line& line) {
    if (line.kind == ProfileFile::Line::Kind::kSection) said.push_back(firsts->Add(line));
    return true;
  });
  return said;
}

TEST(FirstSections, ARepeatNamesTheFirstHeaderOfItsName) {
  const ProfileFile file = ProfileFile::FromBytes(
      "[A12]\nk=1\n[B]\n  [a12] junk\n[A12 ]\n[A1]\n[b]\n[\xC3\x84]\n[\xC3\xA4]\n[\xC3\x84]\n[A12\n");
  FirstSections firsts(file);
  const std::vector<std::optional<size_t>> said = AddAll(file, &firsts);
  const std::vector<std::optional<size_t>> expected = {
      std::nullopt, std::nullopt, 1,  // ASCII case is ignored, and what follows "]"
      1,                              // the name is trimmed
      std::nullopt, 3,
      std::nullopt, std::nullopt,  // other letters' case is not
      8,
      1,  // a header without "]"
  };
  EXPECT_EQ(said, expected);
  // Only the names repeated were read again, each once.
  EXPECT_EQ(firsts.names_kept(), 3u);
}

TEST(FirstSections, DistinctNamesAreNeverReadAgain) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "[" + std::string(100, 'n') + std::to_string(i) + "]\n";
  text += "[" + std::string(100, 'N') + "17]\n";
  for (int i = 0; i < 1000; ++i) text += "[" + std::string(100, 'n') + "4]\n";
  const ProfileFile file = ProfileFile::FromBytes(text);
  FirstSections firsts(file);
  const std::vector<std::optional<size_t>> said = AddAll(file, &firsts);
  ASSERT_EQ(said.size(), 6001u);
  for (size_t i = 0; i < 5000; ++i) ASSERT_EQ(said[i], std::nullopt) << i;
  EXPECT_EQ(said[5000], 18u);
  for (size_t i = 5001; i < said.size(); ++i) ASSERT_EQ(said[i], 5u) << i;
  EXPECT_EQ(firsts.names_kept(), 2u);
}

// Names repeated in turn, past what may be kept: the same answers, the
// first headers read again instead of kept.
TEST(FirstSections, NamesPastTheBudgetAreReadAgain) {
  std::string text;
  for (int round = 0; round < 3; ++round) {
    for (char c = 'a'; c < 'f'; ++c) text += "[name" + std::string(6, c) + "]\n";
  }
  const ProfileFile file = ProfileFile::FromBytes(text);
  FirstSections unbounded(file);
  FirstSections bounded(file, 25);
  const std::vector<std::optional<size_t>> said = AddAll(file, &bounded);
  EXPECT_EQ(said, AddAll(file, &unbounded));
  for (size_t i = 0; i < said.size(); ++i) {
    EXPECT_EQ(said[i], i < 5 ? std::nullopt : std::optional<size_t>(i % 5 + 1)) << i;
  }
  EXPECT_EQ(unbounded.names_kept(), 5u);
  EXPECT_EQ(bounded.names_kept(), 2u);  // 10 units each
}

}  // namespace
}  // namespace kestrel
