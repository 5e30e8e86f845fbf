#include "fixdb/database.h"

#include <gtest/gtest.h>

#include "../../tests/fake_platform.h"

namespace kestrel {
namespace {

struct Db {
  FakePlatform platform;
  explicit Db(const std::u16string& text) {
    platform.profile = ProfileFile::FromText(text);
  }
  bool Read(EntryNumber n, FixEntry* entry, std::u16string* bad_key) {
    return ReadFixEntry(platform, u"/db", u"a12", n, entry, bad_key);
  }
};

TEST(LocateFixDatabase, BesideTheExecutable) {
  struct Case {
    std::u16string executable, expected;
  } cases[] = {
      {u"/opt/kestrel/kestrel", u"/opt/kestrel/Kestrel.ini"},
      {u"/kestrel", u"/Kestrel.ini"},
      {u"kestrel", u"kestrel/Kestrel.ini"},  // no separator: the whole path stays
      {u"", u""},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    platform.executable = c.executable;
    bool too_long = true;
    EXPECT_EQ(LocateFixDatabase(platform, &too_long), c.expected);
    EXPECT_FALSE(too_long);
  }
}

TEST(ReadFixCount, MissingAndPresent) {
  struct Case {
    std::u16string text;
    int32_t count;
  } cases[] = {
      {u"", -1},
      {u"[other]\nCount=3\n", -1},
      {u"[A12]\nAddr1=FA:0\n", -1},
      {u"[A12]\nCount=3\n", 3},
      {u"[a12]\ncount=0\n", 0},
      {u"[A12]\nCount=-5\n", -5},
      {u"[A12]\nCount=0x10\n", 16},
      {u"[A12]\nCount=2147483647\n", 2147483647},
      {u"[A12]\nCount=\n", -1},
  };
  for (const auto& c : cases) {
    Db db(c.text);
    EXPECT_EQ(ReadFixCount(db.platform, u"/db", u"A12"), c.count) << c.text.size();
  }
}

TEST(ReadFixEntry, ReadsAndParsesTheFourKeys) {
  Db db(u"[A12]\nCount=2\nAddr2=VA:0041A2B0\nOld2=74 0C\nNew2=EB 0C\n"
        u"Memo2=skip the check\nAddr02=FA:1\n");
  FixEntry entry;
  std::u16string bad;
  ASSERT_TRUE(db.Read(2, &entry, &bad));
  EXPECT_EQ(entry.number, 2);
  EXPECT_EQ(entry.address.kind, AddressKind::kVirtual);
  EXPECT_EQ(entry.address.value, 0x41A2B0u);
  ASSERT_EQ(entry.old_bytes.length, 2u);
  EXPECT_EQ(entry.old_bytes.bytes[0], 0x74);
  ASSERT_EQ(entry.new_bytes.length, 2u);
  EXPECT_EQ(entry.new_bytes.bytes[0], 0xEB);
  EXPECT_EQ(entry.memo, u"skip the check");
}

TEST(ReadFixEntry, KeysWithLeadingZerosAreNeverRead) {
  Db db(u"[A12]\nCount=1\nAddr01=FA:10\nOld01=11\n");
  FixEntry entry;
  std::u16string bad;
  EXPECT_FALSE(db.Read(1, &entry, &bad));
  EXPECT_EQ(bad, u"Addr1");
}

TEST(ReadFixEntry, MissingOldNewMemoReadAsEmpty) {
  Db db(u"[A12]\nCount=1\nAddr1=FA:10\n");
  FixEntry entry;
  std::u16string bad;
  ASSERT_TRUE(db.Read(1, &entry, &bad));
  ASSERT_EQ(entry.old_bytes.length, 1u);
  EXPECT_EQ(entry.old_bytes.bytes[0], 0);
  ASSERT_EQ(entry.new_bytes.length, 1u);
  EXPECT_EQ(entry.new_bytes.bytes[0], 0);
  EXPECT_EQ(entry.memo, u"");
}

TEST(ReadFixEntry, ValuesAreCutToTheirBuffers) {
  // Addr keeps 15 characters: the 13th digit after the tag is lost.
  const std::u16string memo(200, u'm');
  Db db(u"[A12]\nAddr1=FA:0000000000012\nOld1=74\nNew1=1\nMemo1=" + memo + u"\n");
  FixEntry entry;
  std::u16string bad;
  ASSERT_TRUE(db.Read(1, &entry, &bad));
  EXPECT_EQ(entry.address.value, 1u);
  EXPECT_EQ(entry.old_bytes.length, 1u);
  EXPECT_EQ(entry.memo, std::u16string(127, u'm'));
}

TEST(ReadFixEntry, InvalidKeysInOrderAddrOldNew) {
  const std::u16string too_many(33, u',');
  struct Case {
    std::u16string keys;
    std::u16string bad;
  } cases[] = {
      {u"Old7=" + too_many + u"\n", u"Addr7"},
      {u"Addr7=FA\nOld7=" + too_many + u"\n", u"Addr7"},
      {u"Addr7=FA:1\nOld7=" + too_many + u"\nNew7=" + too_many + u"\n", u"Old7"},
      {u"Addr7=FA:1\nNew7=" + too_many + u"\n", u"New7"},
      // Over 95 characters, even cut to the 127 a run reads, is no list.
      {u"Addr7=FA:1\nOld7=" + std::u16string(96, u'1') + u"\n", u"Old7"},
      {u"Addr7=FA:1\nOld7=74\nNew7=" + std::u16string(200, u'1') + u"\n", u"New7"},
  };
  for (const Case& c : cases) {
    Db db(u"[A12]\nCount=7\n" + c.keys);
    FixEntry entry;
    std::u16string bad;
    EXPECT_FALSE(db.Read(7, &entry, &bad));
    EXPECT_EQ(bad, c.bad);
  }
}

}  // namespace
}  // namespace kestrel
