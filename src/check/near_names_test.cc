// The nearest section names: which count as near, in what order, and the
// work a huge database costs.
#include "check/near_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrel {
namespace {

std::vector<std::u16string> Names(const std::vector<NearName>& near) {
  std::vector<std::u16string> names;
  for (const NearName& n : near) names.push_back(n.name);
  return names;
}

TEST(NearestSections, Table) {
  const struct {
    const char* name;
    std::u16string database;
    std::u16string wanted;
    std::vector<std::u16string> nearest;
  } cases[] = {
      {"a download renamed", u"[X58U210]\n[B12]\n", u"X58U210 (1)", {u"X58U210"}},
      {"a section named as the download", u"[X58U210 (1)]\n", u"X58U210", {u"X58U210 (1)"}},
      {"other words after the name", u"[X58U210_v2]\n[X58U210-old]\n[X58U210.rom]\n", u"X58U210",
       {u"X58U210_v2", u"X58U210-old", u"X58U210.rom"}},
      {"more letters are no new word", u"[X58U210ABCD]\n", u"X58U210", {}},
      {"nearest first, then in file order",
       u"[X85U201]\n[X58U2100]\n[X58U201]\n[Y59V311]\n", u"X58U210",
       {u"X58U2100", u"X58U201", u"X85U201"}},
      {"case is ignored, Latin-1 too", u"[\u00E4b12]\n", u"\u00C4B12", {u"\u00E4b12"}},
      {"a short name allows one edit", u"[A2]\n[B3]\n", u"A1", {u"A2"}},
      {"a short name is no start of a word", u"[A1 (1)]\n", u"A1", {}},
      {"a repeated section is named once, at its first line", u"[X58U201]\n[x58u201]\n",
       u"X58U210", {u"X58U201"}},
      {"at most three", u"[A120]\n[A121]\n[A122]\n[A123]\n", u"A12",
       {u"A120", u"A121", u"A122"}},
      {"keys and values are no sections", u"[Z]\nA12=1\n; A12\n", u"A12", {}},
  };
  for (const auto& c : cases) {
    const ProfileFile profile = ProfileFile::FromText(c.database);
    EXPECT_EQ(Names(NearestSections(profile, c.wanted, 3)), c.nearest) << c.name;
  }
  const auto near = NearestSections(ProfileFile::FromText(u"[B]\n[X58U210]\n"), u"X58U210 (1)", 3);
  ASSERT_EQ(near.size(), 1u);
  EXPECT_EQ(near[0].line, 2u);
  EXPECT_EQ(near[0].distance, 4u);
}

TEST(NearestSections, WorkIsBoundedByTheNameLookedFor) {
  // Names of the longest length a section can be looked up by, each one or
  // two edits from the one wanted, and one name of a megabyte.
  const std::u16string wanted(255, u'a');
  std::u16string database;
  constexpr size_t kSections = 20000;
  for (size_t i = 0; i < kSections; ++i) {
    std::u16string name = wanted;
    name[i % 255] = u'b';
    name[(i * 7) % 255] = u'c';
    database += u"[" + name + u"]\n";
  }
  database += u"[" + std::u16string(1 << 20, u'a') + u"]\n";
  uint64_t work = 0;
  const auto near = NearestSections(ProfileFile::FromText(database), wanted, 3, &work);
  ASSERT_EQ(near.size(), 3u);
  for (const NearName& n : near) EXPECT_LE(n.distance, 2u);
  // Each name costs at most a band of 2 * 3 + 1 cells per character wanted.
  EXPECT_LE(work, (kSections + 1) * 7 * 255);
  EXPECT_GT(work, kSections * 255);
}

}  // namespace
}  // namespace kestrel
