// The key vocabulary: every name a reader asks for parses back to what it
// was made from, and the names a run never reads are told apart.
#include "fixdb/keys.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrel {
namespace {

TEST(KeyName, EntryKeysRoundTrip) {
  for (EntryKey key : kEntryKeys) {
    for (EntryNumber number : {EntryNumber{1}, EntryNumber{9}, EntryNumber{10},
                               EntryNumber{2147483647}, std::numeric_limits<EntryNumber>::max()}) {
      const std::u16string name = EntryKeyName(key, number);
      const KeyName parsed = ParseKeyName(name);
      EXPECT_EQ(parsed.kind, KeyName::Kind::kEntry) << name.size();
      EXPECT_EQ(parsed.entry_key, key);
      EXPECT_EQ(parsed.number, number);
      EXPECT_TRUE(parsed.canonical);
    }
  }
  EXPECT_EQ(EntryKeyName(EntryKey::kAddr, 3), u"Addr3");
  EXPECT_EQ(EntryKeyName(EntryKey::kMemo, 10), u"Memo10");
}

TEST(KeyName, EveryName) {
  using Kind = KeyName::Kind;
  struct Row {
    std::u16string name;
    Kind kind;
    EntryKey entry_key = EntryKey::kAddr;
    EntryNumber number = 0;
    bool canonical = false;
  } rows[] = {
      {u"Count", Kind::kCount},
      {u"COUNT", Kind::kCount},
      {u"Size", Kind::kSize},
      {u"size", Kind::kSize},
      {u"SHA256", Kind::kSha256},
      {u"Sha256", Kind::kSha256},
      {u"Addr1", Kind::kEntry, EntryKey::kAddr, 1, true},
      {u"old12", Kind::kEntry, EntryKey::kOld, 12, true},
      {u"NEW3", Kind::kEntry, EntryKey::kNew, 3, true},
      {u"Memo7", Kind::kEntry, EntryKey::kMemo, 7, true},
      // A run asks for Addr1, never Addr01 or Addr0.
      {u"Addr01", Kind::kEntry, EntryKey::kAddr, 1, false},
      {u"Addr0", Kind::kEntry, EntryKey::kAddr, 0, false},
      // Past any number: saturated, still an entry key.
      {u"Old99999999999999999999999", Kind::kEntry, EntryKey::kOld,
       std::numeric_limits<EntryNumber>::max(), true},
      {u"Addr", Kind::kUnknown},
      {u"Addr1a", Kind::kUnknown},
      {u"Addr 1", Kind::kUnknown},
      {u"Counts", Kind::kUnknown},
      {u"SHA-256", Kind::kUnknown},
      {u"", Kind::kUnknown},
  };
  for (const Row& row : rows) {
    const KeyName parsed = ParseKeyName(row.name);
    const std::string shown(row.name.begin(), row.name.end());
    EXPECT_EQ(parsed.kind, row.kind) << shown;
    if (row.kind != Kind::kEntry) continue;
    EXPECT_EQ(parsed.entry_key, row.entry_key) << shown;
    EXPECT_EQ(parsed.number, row.number) << shown;
    EXPECT_EQ(parsed.canonical, row.canonical) << shown;
  }
}

}  // namespace
}  // namespace kestrel
