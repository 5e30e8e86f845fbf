// The passes over a new version's earlier file, which both systems share:
// a bounded piece at a time, the earlier bytes spliced into the new
// version from the very buffer they were hashed in, and a pass that reads
// other bytes than the first one did, or fewer, stopping the publication.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "../../tests/fake_platform.h"
#include "platform/platform.h"

namespace kestrel {
namespace {

constexpr size_t kPiece = NewVersion::kEarlierPiece;

// Bytes whose every offset differs from its neighbours', over several
// pieces.
std::string Earlier(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + i / 4099) & 0xFF);
  return bytes;
}

struct Database {
  std::map<std::u16string, std::string> files;
  std::unique_ptr<NewVersion> Begin(HeldFaults faults = {}) {
    return std::make_unique<MemoryNewVersion>(&files, u"db", false,
                                              NewVersion::Published::kDone, nullptr,
                                              std::move(faults));
  }
};

TEST(NewVersionPasses, ReadTheWholeFileABoundedPieceAtATime) {
  Database db;
  db.files[u"db"] = Earlier(2 * kPiece + kPiece / 2 + 3);
  auto version = db.Begin();
  ASSERT_EQ(version->earlier_size(), db.files[u"db"].size());
  std::string read;
  size_t pieces = 0, largest = 0;
  ASSERT_TRUE(version->ReadEarlier([&](std::string_view piece) {
    read += piece;
    ++pieces;
    largest = std::max(largest, piece.size());
  }));
  EXPECT_TRUE(read == db.files[u"db"]);
  EXPECT_EQ(pieces, 3u);
  EXPECT_EQ(largest, kPiece);
}

// Each cut and place it resumes at, at the edges of the file and of its
// pieces, with and without inserted bytes: the new version is exactly the
// earlier one spliced, and it is published.
TEST(NewVersionPasses, WriteTheEarlierBytesSpliced) {
  const std::string earlier = Earlier(2 * kPiece + 7);
  const uint64_t end = earlier.size();
  struct Case {
    const char* name;
    uint64_t cut, resume;
  } cases[] = {
      {"appended", end, end},
      {"put before everything", 0, 0},
      {"in place of everything", 0, end},
      {"within the first piece", 5, 9},
      {"across the edge of a piece", kPiece - 1, kPiece + 1},
      {"from one edge of a piece to the next", kPiece, 2 * kPiece},
      {"in place of the last piece", 2 * kPiece, end},
  };
  for (const Case& c : cases) {
    for (const std::string inserted : {"", "[A12]\r\nCount=1\r\n"}) {
      SCOPED_TRACE(std::string(c.name) + (inserted.empty() ? ", nothing put in" : ""));
      Database db;
      db.files[u"db"] = earlier;
      auto version = db.Begin();
      ASSERT_TRUE(version->ReadEarlier([](std::string_view) {}));
      ASSERT_EQ(version->WriteSplice(c.cut, c.resume, inserted), NewVersion::Written::kDone);
      ASSERT_EQ(version->Publish(), NewVersion::Published::kDone);
      const std::string want = earlier.substr(0, c.cut) + inserted + earlier.substr(c.resume);
      EXPECT_TRUE(db.files[u"db"] == want);
    }
  }
  // Nothing there: the inserted bytes alone.
  Database none;
  auto version = none.Begin();
  EXPECT_FALSE(version->earlier_size());
  ASSERT_EQ(version->WriteSplice(0, 0, "[A12]\n"), NewVersion::Written::kDone);
  ASSERT_EQ(version->Publish(), NewVersion::Published::kDone);
  EXPECT_EQ(none.files[u"db"], "[A12]\n");
}

// Between the pass that learnt the file and the one that copies it, the
// held file edited in place (its name still holding it) or cut short: the
// copy is written, and Publish refuses it, the name keeping what it held.
TEST(NewVersionPasses, ASecondPassThatReadsOtherBytesStopsThePublication) {
  const std::string earlier = Earlier(kPiece + 100);
  struct Case {
    const char* name;
    std::function<void(std::string& held)> change;
  } cases[] = {
      {"a byte changed in the last piece", [](std::string& held) { held[kPiece + 50] ^= 1; }},
      {"a byte changed in the first piece", [](std::string& held) { held[0] ^= 1; }},
      {"cut short", [](std::string& held) { held.resize(kPiece / 2); }},
      {"cut to nothing", [](std::string& held) { held.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Database db;
    db.files[u"db"] = earlier;
    HeldFaults edited;
    edited.before_second_pass = c.change;
    auto version = db.Begin(edited);
    ASSERT_TRUE(version->ReadEarlier([](std::string_view) {}));
    EXPECT_EQ(version->WriteSplice(10, 20, "new"), NewVersion::Written::kDone);
    EXPECT_EQ(version->Publish(), NewVersion::Published::kNameChanged);
    EXPECT_TRUE(db.files[u"db"] == earlier);
  }
}

// A read that fails: in the first pass, or in the copy's part-way through,
// after some of the new version was written. The version says why.
TEST(NewVersionPasses, AReadThatFails) {
  Database db;
  db.files[u"db"] = Earlier(2 * kPiece);
  HeldFaults failing;
  failing.fail_at = kPiece + 1;
  auto first = db.Begin(failing);
  size_t pieces = 0;
  EXPECT_FALSE(first->ReadEarlier([&pieces](std::string_view) { ++pieces; }));
  EXPECT_EQ(pieces, 1u);
  EXPECT_EQ(first->LastError(), u"Input/output error");

  failing.fail_in_pass = 2;
  auto copy = db.Begin(failing);
  ASSERT_TRUE(copy->ReadEarlier([](std::string_view) {}));
  EXPECT_EQ(copy->WriteSplice(2 * kPiece, 2 * kPiece, "[A12]\n"), NewVersion::Written::kReadFailed);
  EXPECT_EQ(copy->LastError(), u"Input/output error");
}

}  // namespace
}  // namespace kestrel
