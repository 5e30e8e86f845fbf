// What the publication tables of both platforms share: the input a copy is
// made of and what a run writes to it, what a name holds afterwards, and
// each protocol run step by step through a platform, saying how far it
// came.
#ifndef KESTREL_TESTS_PUBLICATION_STEPS_H_
#define KESTREL_TESTS_PUBLICATION_STEPS_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform_path.h"
#include "publish/temp_name.h"
#include "scratch.h"
#include "text/text.h"

namespace kestrel::testing {

// The hidden files a copy or a new version left in `dir`.
inline std::vector<std::string> Hidden(const ScratchDir& dir) {
  std::vector<std::string> hidden;
  for (const std::string& name : dir.Names())
    if (name.starts_with(kTempPrefix)) hidden.push_back(name);
  return hidden;
}

inline bool Put(File& file, uint64_t at, const std::string& bytes) {
  return file.WriteAt(at, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline std::string ReadAll(File& file) {
  std::string bytes(static_cast<size_t>(file.Size()), '\0');
  bytes.resize(file.ReadAt(0, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
  return bytes;
}

// The input: a pattern whose every offset differs, long enough that the
// kernel's copy is a real one.
inline std::string Input() {
  std::string bytes(64 << 10, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// What the run writes: one entry at the start, one further on.
inline std::string Result() {
  std::string bytes = Input();
  bytes.replace(4, 2, "AB");
  bytes.replace(0x20, 2, "XY");
  return bytes;
}

inline const std::string kEarlierCopy = "an earlier copy";

// A database a version's passes read in three pieces: `start`, then
// comment lines ended by `line_break`.
inline std::string LargeDatabase(const std::string& start, const std::string& line_break) {
  std::string db = start;
  while (db.size() < 2 * NewVersion::kEarlierPiece + 100) db += "; a comment line" + line_break;
  return db;
}

enum class Holds { kEarlier, kResult, kNothing, kEdit };

inline std::ostream& operator<<(std::ostream& out, Holds h) {
  const char* names[] = {"the earlier file", "the result", "nothing", "the edit"};
  return out << names[static_cast<int>(h)];
}

inline Holds WhatIsAt(const fs::path& path, const std::string& earlier, const std::string& result,
                      const std::string& edit = "") {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return Holds::kNothing;
  const std::string bytes = ReadFile(path);
  if (bytes == earlier) return Holds::kEarlier;
  if (bytes == result) return Holds::kResult;
  if (!edit.empty() && bytes == edit) return Holds::kEdit;
  ADD_FAILURE() << path << " holds " << bytes.size() << " bytes that are none of the expected";
  return Holds::kNothing;
}

// What a folder holds after a run: `others`, and `file` unless it holds
// nothing; sorted as ScratchDir::Names() gives them.
inline std::vector<std::string> NamesLeft(std::vector<std::string> others,
                                          const std::string& file, Holds holds) {
  if (holds != Holds::kNothing) others.push_back(file);
  std::sort(others.begin(), others.end());
  return others;
}

enum class Ends { kNoCopy, kWriteFails, kPublishFails, kPublished };

inline std::ostream& operator<<(std::ostream& out, Ends e) {
  const char* names[] = {"no copy", "a write fails", "Publish fails", "published"};
  return out << names[static_cast<int>(e)];
}

// The end of a copy of A12.exe to A12_Fixed.exe in `dir`, with an earlier
// copy there: how far the run came, what the name holds, and no hidden
// file left beside them.
inline void ExpectCopyEnd(const ScratchDir& dir, Ends ends, Ends expected, Holds holds) {
  EXPECT_EQ(ends, expected);
  const Holds held = WhatIsAt(dir / "A12_Fixed.exe", kEarlierCopy, Result());
  EXPECT_EQ(held, holds);
  EXPECT_EQ(dir.Names(), NamesLeft({"A12.exe"}, "A12_Fixed.exe", held))
      << "no hidden file is left";
}

// CopyToNew of Input() at `input` to `output`, the two writes of Result()
// and Publish, the copy read back before and after the writes; the
// platform's LastError in `*why` when no copy was made.
inline Ends CopySteps(FileSystem& files, const fs::path& input, const fs::path& output,
                      std::u16string* why = nullptr) {
  auto copy = files.CopyToNew(U(input), U(output));
  if (!copy) {
    if (why) *why = files.LastError();
    return Ends::kNoCopy;
  }
  EXPECT_TRUE(ReadAll(*copy) == Input()) << "the copy reads as its input";
  if (!Put(*copy, 4, "AB") || !Put(*copy, 0x20, "XY")) return Ends::kWriteFails;
  EXPECT_TRUE(ReadAll(*copy) == Result()) << "the copy reads as written";
  return copy->Publish() ? Ends::kPublished : Ends::kPublishFails;
}

enum class Begun { kNotBegun, kReadFails, kCopyReadFails, kWriteFails, kPublishCalled };

inline std::ostream& operator<<(std::ostream& out, Begun b) {
  const char* names[] = {"not begun", "reading the earlier file fails",
                         "a read of the copy's pass fails", "a write fails", "Publish called"};
  return out << names[static_cast<int>(b)];
}

// The earlier file of `version`, read in one pass: nothing when no file
// was at the name; false when a read failed.
inline bool ReadEarlier(NewVersion& version, std::optional<std::string>* earlier) {
  earlier->reset();
  if (!version.earlier_size()) return true;
  std::string bytes;
  if (!version.ReadEarlier([&bytes](std::string_view piece) { bytes += piece; })) return false;
  *earlier = std::move(bytes);
  return true;
}

// How far a new version came.
struct VersionSteps {
  Begun begun = Begun::kNotBegun;
  NewVersionError error = NewVersionError::kNone;
  std::optional<std::string> earlier;  // what its first pass read
  std::optional<NewVersion::Published> published;  // once Publish was called
  std::u16string why;  // LastError of the platform, or of the version once begun
};

// BeginNewVersion of `db`, its earlier file read in a first pass, `bytes`
// written whole as kestrel-diff writes a database (what they keep of the
// earlier file at their start copied in a second pass, the rest after it)
// and Publish.
inline VersionSteps NewVersionSteps(FileSystem& files, const fs::path& db,
                                    const std::string& bytes,
                                    OtherNames other_names = OtherNames::kRefuse) {
  VersionSteps steps;
  auto version = files.BeginNewVersion(U(db), other_names, &steps.error);
  if (!version) {
    steps.why = files.LastError();
    return steps;
  }
  steps.begun = Begun::kReadFails;
  if (ReadEarlier(*version, &steps.earlier)) {
    const bool kept = steps.earlier && bytes.starts_with(*steps.earlier);
    const uint64_t cut = kept ? steps.earlier->size() : 0;
    switch (version->WriteSplice(cut, version->earlier_size().value_or(0),
                                 std::string_view(bytes).substr(static_cast<size_t>(cut)))) {
      case NewVersion::Written::kDone:
        steps.begun = Begun::kPublishCalled;
        steps.published = version->Publish();
        break;
      case NewVersion::Written::kReadFailed:
        steps.begun = Begun::kCopyReadFails;
        break;
      case NewVersion::Written::kWriteFailed:
        steps.begun = Begun::kWriteFails;
        break;
    }
  }
  steps.why = version->LastError();
  return steps;
}

}  // namespace kestrel::testing

#endif  // KESTREL_TESTS_PUBLICATION_STEPS_H_
