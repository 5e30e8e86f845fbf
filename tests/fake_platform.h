// An in-memory Platform for tests: files are byte strings in a map, the
// database is a ProfileFile, and each service can be told to fail.
#ifndef KESTREL_TESTS_FAKE_PLATFORM_H_
#define KESTREL_TESTS_FAKE_PLATFORM_H_

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "profile/profile.h"
#include "text/text.h"

namespace kestrel {

class MemoryFile : public File {
 public:
  explicit MemoryFile(std::string* bytes, bool fail_writes = false)
      : bytes_(bytes), fail_writes_(fail_writes) {}

  size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) override {
    if (offset >= bytes_->size()) return 0;
    const size_t n = std::min<uint64_t>(size, bytes_->size() - offset);
    bytes_->copy(reinterpret_cast<char*>(data), n, static_cast<size_t>(offset));
    return n;
  }
  bool WriteAt(uint64_t offset, const uint8_t* data, size_t size) override {
    if (fail_writes_) return false;
    if (offset + size > bytes_->size())
      bytes_->resize(static_cast<size_t>(offset + size));
    bytes_->replace(static_cast<size_t>(offset), size,
                    reinterpret_cast<const char*>(data), size);
    return true;
  }
  uint64_t Size() const override { return bytes_->size(); }

 private:
  std::string* bytes_;
  bool fail_writes_;
};

// A copy held aside until Publish puts it under its name; unpublished, it
// takes the name's earlier content with it, as the real ones do.
class MemoryNewCopy : public NewCopy {
 public:
  MemoryNewCopy(std::map<std::u16string, std::string>* files, std::u16string name,
                std::string bytes, bool fail_writes, bool fail_publish)
      : NewCopy(std::make_unique<MemoryFile>(&bytes_, fail_writes)), files_(files),
        name_(std::move(name)), bytes_(std::move(bytes)), fail_publish_(fail_publish) {}
  ~MemoryNewCopy() override {
    if (!published_) files_->erase(name_);
  }
  bool Publish() override {
    if (fail_publish_) return false;
    (*files_)[name_] = bytes_;
    published_ = true;
    return true;
  }

 private:
  std::map<std::u16string, std::string>* files_;
  std::u16string name_;
  std::string bytes_;
  bool fail_publish_;
  bool published_ = false;
};

// How a fake new version's earlier file is read: from its pass numbered
// `fail_in_pass` on (the first is 1), the reads that reach `fail_at` fail;
// and `before_second_pass` may change the held bytes, as an edit saved in
// place would, when a pass over them begins a second time.
struct HeldFaults {
  std::optional<uint64_t> fail_at;
  int fail_in_pass = 1;
  std::function<void(std::string& held)> before_second_pass;
};

// A new version held aside until Publish puts it under its name, which it
// does only while the name holds what was read; unpublished, it leaves the
// name alone, as the real ones do.
class MemoryNewVersion : public NewVersion {
 public:
  // `fail_publish` fails before the name is given; `after_name` gives the
  // name and then ends as it says (kNotFlushed, kEditSetAside); `not_kept`
  // is what of the earlier file's owner and group the version lacks.
  MemoryNewVersion(std::map<std::u16string, std::string>* files, std::u16string name,
                   bool fail_publish, Published after_name, std::function<void()> before_publish,
                   HeldFaults held_faults = {}, std::u16string not_kept = {})
      : NewVersion(std::make_unique<MemoryFile>(&bytes_), SizeOf(Current(*files, name))),
        files_(files), name_(std::move(name)), begun_(Current(*files_, name_)),
        held_(begun_.value_or("")), fail_publish_(fail_publish), after_name_(after_name),
        before_publish_(std::move(before_publish)), held_faults_(std::move(held_faults)),
        not_kept_(std::move(not_kept)) {}
  Published Publish() override {
    if (before_publish_) before_publish_();
    if (!ReadAsBegun() || Current(*files_, name_) != begun_) return Published::kNameChanged;
    if (fail_publish_) {
      error_ = u"No space left on device";
      return Published::kFailed;
    }
    (*files_)[name_] = bytes_;
    if (after_name_ == Published::kNotFlushed) error_ = u"Input/output error";
    if (after_name_ == Published::kEditSetAside) error_ = u"it is kept as Kestrel.ini.kept-ABCDEF";
    return after_name_;
  }
  std::u16string LastError() const override {
    return error_.empty() ? read_error() : error_;
  }
  std::u16string NotKept() const override { return not_kept_; }
 protected:
  bool ReadHeld(uint64_t at, uint8_t* data, size_t size, size_t* got,
                std::u16string* why) override {
    if (at == 0 && ++passes_ == 2 && held_faults_.before_second_pass)
      held_faults_.before_second_pass(held_);
    if (held_faults_.fail_at && passes_ >= held_faults_.fail_in_pass &&
        at + size > *held_faults_.fail_at) {
      *why = u"Input/output error";
      return false;
    }
    *got = at >= held_.size() ? 0 : std::min<size_t>(size, held_.size() - at);
    held_.copy(reinterpret_cast<char*>(data), *got, static_cast<size_t>(at));
    return true;
  }

 private:
  static std::optional<std::string> Current(const std::map<std::u16string, std::string>& files,
                                            const std::u16string& name) {
    const auto it = files.find(name);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  static std::optional<uint64_t> SizeOf(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    return bytes->size();
  }
  std::map<std::u16string, std::string>* files_;
  std::u16string name_;
  std::optional<std::string> begun_;  // what the name held when this began
  std::string held_;  // the earlier file's bytes, as an edit in place leaves them
  std::string bytes_;
  bool fail_publish_;
  Published after_name_;
  std::function<void()> before_publish_;
  HeldFaults held_faults_;
  std::u16string not_kept_;
  int passes_ = 0;
  std::u16string error_;
};

// Keeps what is written, for a test to read.
class StringSink : public ReportSink {
 public:
  void Write(std::u16string_view text) override { text_ += text; }
  std::u16string text_;
};

class FakePlatform : public Platform {
 public:
  std::u16string executable = u"/opt/kestrel/kestrel";
  std::map<std::u16string, std::string> files;
  std::map<std::u16string, std::u16string> links;  // link -> where it leads
  ProfileFile profile;  // the database, wherever it is asked for
  std::vector<std::u16string> profile_paths_asked;
  std::optional<std::u16string> typed_line;
  bool fail_copy = false, fail_writes = false, fail_publish = false;
  std::u16string out;

  char16_t PathSeparator() const override { return u'/'; }
  std::u16string ExecutablePath(bool* too_long) override {
    *too_long = false;
    return executable;
  }
  uint32_t ProfileInt(std::u16string_view section, std::u16string_view key,
                      int32_t default_value,
                      const std::u16string& path) override {
    profile_paths_asked.push_back(path);
    return kestrel::ProfileInt(profile, section, key, default_value);
  }
  std::u16string ProfileString(std::u16string_view section,
                               std::u16string_view key,
                               std::u16string_view default_value,
                               size_t buffer_size,
                               const std::u16string& path) override {
    profile_paths_asked.push_back(path);
    return kestrel::ProfileString(profile, section, key, default_value,
                                  buffer_size);
  }
  bool Exists(const std::u16string& path) override {
    return files.count(path) != 0;
  }
  std::unique_ptr<NewCopy> CopyToNew(const std::u16string& from,
                                     const std::u16string& to) override {
    if (fail_copy) return Fail<NewCopy>(u"Permission denied");
    if (!files.count(from)) return Fail<NewCopy>(kNoSuchFile);
    return std::make_unique<MemoryNewCopy>(&files, to, files[from], fail_writes,
                                           fail_publish);
  }
  std::unique_ptr<File> OpenForReading(const std::u16string& path) override {
    if (!files.count(path)) return Fail<File>(kNoSuchFile);
    if (unreadable.count(path)) return Fail<File>(u"Permission denied");
    return std::make_unique<MemoryFile>(&files[path], /*fail_writes=*/true);
  }
  CopyRefusal ForeseeCopyRefusal(const std::u16string&, const std::u16string& to) override {
    const auto it = copy_refusals.find(to);
    return it == copy_refusals.end() ? CopyRefusal::kNone : it->second;
  }
  std::u16string LastError() const override { return last_error; }
  std::optional<std::u16string> FullPath(const std::u16string& path) override {
    if (path.empty()) return std::nullopt;
    return path[0] == u'/' ? path : working_directory + u"/" + path;
  }
  bool SameFile(const std::u16string& a, const std::u16string& b) override {
    const std::u16string x = Resolved(a), y = Resolved(b);
    return x == y && files.count(x) != 0;
  }
  std::optional<std::u16string> LinkTarget(const std::u16string& path) override {
    const auto link = links.find(path);
    if (link == links.end()) return std::nullopt;
    return link->second;
  }
  void Write(std::u16string_view text) override { out += text; }
  std::optional<std::u16string> ReadLine(size_t max_units) override {
    if (!typed_line) return std::nullopt;
    return typed_line->substr(0, max_units + 1);
  }
  void Flush() override {}

  // New versions: refused with this error when set; `before_publish` runs
  // between the reading and the publishing, as another program would.
  // Files in `read_only` are refused as such, and those in `names` with
  // more than one unless the other names may be split.
  std::optional<NewVersionError> refuse_new_version;
  std::function<void()> before_publish;
  HeldFaults held_faults;
  std::set<std::u16string> read_only;
  std::map<std::u16string, int> names;
  NewVersion::Published after_name = NewVersion::Published::kDone;
  std::u16string not_kept;
  std::unique_ptr<NewVersion> BeginNewVersion(const std::u16string& path,
                                              OtherNames other_names,
                                              NewVersionError* error) override {
    *error = refuse_new_version.value_or(NewVersionError::kNone);
    if (refuse_new_version) return Fail<NewVersion>(u"Permission denied");
    if (read_only.count(path)) {
      *error = NewVersionError::kReadOnly;
      return Fail<NewVersion>(u"its mode 0444 lets no one write it");
    }
    if (names.count(path) && names[path] > 1 && other_names == OtherNames::kRefuse) {
      *error = NewVersionError::kHardLinked;
      return Fail<NewVersion>(u"the file has " + Decimal(static_cast<uint64_t>(names[path])) +
                              u" names");
    }
    return std::make_unique<MemoryNewVersion>(&files, path, fail_publish, after_name,
                                              before_publish, held_faults, not_kept);
  }

  std::u16string working_directory = u"/home/user";
  std::set<std::u16string> unreadable;  // there, but not to be opened
  std::map<std::u16string, CopyRefusal> copy_refusals;  // by the copy's name
  std::u16string last_error;

 private:
  static constexpr char16_t kNoSuchFile[] = u"No such file or directory";
  template <typename T>
  std::unique_ptr<T> Fail(const std::u16string& why) {
    last_error = why;
    return nullptr;
  }
  std::u16string Resolved(std::u16string path) const {
    for (int hops = 0; hops < 40 && links.count(path); ++hops) path = links.at(path);
    return path;
  }
};

}  // namespace kestrel

#endif  // KESTREL_TESTS_FAKE_PLATFORM_H_
