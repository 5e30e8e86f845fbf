#include "diff/publish.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "check/lint.h"
#include "check/text_format.h"
#include "cli/command_line.h"
#include "diff/section_text.h"
#include "fixdb/database.h"
#include "text/text.h"

namespace kestrel {
namespace {

// Why `bytes` cannot be a database's, which is text: an executable's mark,
// or NUL bytes near the start that a UTF-16 database's mark does not
// explain. nullopt when they can.
std::optional<std::u16string> WhyNoDatabase(std::string_view bytes) {
  if (bytes.starts_with("MZ")) return u"it starts with MZ, as a program or BIOS file does";
  if (DetectTextEncoding(bytes) == TextEncoding::kUtf16Le) return std::nullopt;
  if (bytes.substr(0, 4096).find('\0') != std::string_view::npos)
    return u"it holds NUL bytes in its first 4 KiB, as a binary file does";
  return std::nullopt;
}

class Publisher {
 public:
  Publisher(Platform& platform, ReportSink& errors, const Destination& to, MadeSection& made)
      : platform_(platform), errors_(errors), to_(to), made_(made) {}

  DiffExit Run() {
    if (to_.database) {
      if (const auto stop = OpenDatabase()) return *stop;
      if (const auto stop = PrepareEdit()) return *stop;
    } else {
      section_ = made_.text(u"\n");
      made_.verify.section = section_;
      made_.verify.database = u"the section";
    }
    made_.verify.entries = made_.entries;
    const Verification verified = VerifySection(made_.verify);
    if (const auto stop = RefuseUnverified(verified)) return *stop;
    if (!version_) {
      TellFindings(verified);
      PrintSection(section_);
      return DiffExit::kDone;
    }
    if (const auto stop = WriteDatabase(verified)) return *stop;
    TellFindings(verified);
    return SayWritten();
  }

 private:
  // Begins the database's new version; nullopt when it is begun, else the
  // status the run ends with.
  std::optional<DiffExit> OpenDatabase() {
    const std::u16string& path = *to_.database;
    // A BIOS file given as the database would get INI text appended.
    for (const auto& [file, input_path] : made_.inputs) {
      if (platform_.SameFile(path, input_path))
        return Refuse(errors_, path + u" is " + input_path +
                                   u", a file the section is made from, not a database: nothing "
                                   u"was written");
    }
    NewVersionError error = NewVersionError::kNone;
    version_ = platform_.BeginNewVersion(
        path, to_.split_links ? OtherNames::kSplit : OtherNames::kRefuse, &error);
    if (version_) return std::nullopt;
    const std::u16string why = Because(platform_.LastError());
    switch (error) {
      case NewVersionError::kReadOnly:
        return Refuse(errors_, path + u" is read-only" + why + u": nothing was written");
      case NewVersionError::kHardLinked:
        return Refuse(errors_, path + u" is hard-linked" + why +
                                   u": a new version would take this name only and leave the old "
                                   u"text at the others, so nothing was written (--split-links "
                                   u"allows it)");
      case NewVersionError::kInUse:
        return Refuse(errors_, path + u" is in use by another program" + why +
                                   u": nothing was written; run kestrel-diff again");
      case NewVersionError::kCannotCreate:
        return Unreadable(errors_, u"cannot create a file in the folder of " + path +
                                       cli::OsReason(platform_.LastError()));
      default:
        // A link whose target was removed: the target is what is missing.
        if (const auto target = platform_.LinkTarget(path); target && !platform_.Exists(path)) {
          return Unreadable(errors_, u"cannot read " + path + u": it is a link to " + *target +
                                         u", which is not there" + Because(platform_.LastError()));
        }
        return Unreadable(errors_, u"cannot read " + path + cli::OsReason(platform_.LastError()));
    }
  }

  // The section in the database's form, and the database's next version
  // with it added or in place of the one of its name; what the check reads
  // back. nullopt when it can be made, else the status the run ends with.
  std::optional<DiffExit> PrepareEdit() {
    const std::u16string& path = *to_.database;
    created_ = !version_->earlier_size().has_value();
    // Streamed from the file held: the database is never in memory whole.
    DatabaseScan scan({made_.name}, platform_.PathSeparator() == u'\\' ? u"\r\n" : u"\n");
    if (!version_->ReadEarlier([&scan](std::string_view piece) { scan.Feed(piece); }))
      return Unreadable(errors_, u"cannot read " + path + cli::OsReason(version_->LastError()));
    scan.Finish();
    if (const auto why = WhyNoDatabase(scan.head())) {
      return Refuse(errors_, path + u" is no database: " + *why +
                                 u"; give a text file, or a new name, as --db FILE: nothing was "
                                 u"written");
    }
    const DatabaseForm& form = scan.form();
    if (form.encoding == TextEncoding::kUtf16Le && scan.size() % 2 != 0)
      return Refuse(errors_, path + u" is UTF-16LE with an odd number of bytes: text added to "
                                    u"it would not read as it was written");
    const std::optional<StoredSection>& stored = scan.stored();
    if (stored && !to_.replace) {
      return Refuse(errors_, path + u" already has a section [" + Shown(stored->name) +
                                 u"] (line " + Decimal(stored->line) +
                                 u"): nothing was written; --replace replaces it");
    }
    {
      const std::u16string text = DecodeUtf8Escaped(made_.text(form.line_break));
      section_ = std::string(form.encoding == TextEncoding::kUtf16Le ? kUtf16LeMark : "") +
                 EncodeText(text, form);
      edit_ = stored ? ReplaceSection(scan, text) : AddSection(scan, text);
    }
    // A run reads this section and no other of its name: none came before
    // it, so it is read back alone.
    made_.verify.section = section_;
    made_.verify.database = path;
    replaced_ = stored.has_value();
    return std::nullopt;
  }

  // Why a section that was checked is not shown or written: its check
  // failed, the database reads its memo back otherwise, the loader would
  // undo its fixes, or a file it was made from changed. nullopt when none.
  std::optional<DiffExit> RefuseUnverified(const Verification& verified) {
    if (verified.failure) {
      return Refuse(errors_,
                    u"the section failed its check, so it is not shown: " + *verified.failure);
    }
    if (made_.memo) {
      const std::u16string kept = made_.memo->substr(0, kValueBuffer - 1);
      for (const DryRunEntry& e : verified.run.entries) {
        if (e.entry.memo == kept) continue;
        return WrongUsage(errors_, u"--memo: a database reads the text back as " +
                                       Quote(e.entry.memo) +
                                       u" (it loses blanks at its ends and outer quotes)");
      }
    }
    // The same dry run tells whether the loader would undo the fixes.
    if (const auto lines = RelocationRefusal(verified.run, made_.relocations); !lines.empty()) {
      for (const std::u16string& line : lines) Tell(errors_, line);
      return DiffExit::kRefused;
    }
    for (const auto& [file, path] : made_.inputs) {
      if (file->Changed()) return Refuse(errors_, path + u" changed while it was read");
    }
    return std::nullopt;
  }

  // Writes the new version and puts it under the database's name; nullopt
  // when it is there and flushed, else the status the run ends with.
  std::optional<DiffExit> WriteDatabase(const Verification& verified) {
    const std::u16string& path = *to_.database;
    switch (version_->WriteSplice(edit_.cut, edit_.resume, edit_.inserted)) {
      case NewVersion::Written::kDone:
        break;
      case NewVersion::Written::kReadFailed:
        return Unreadable(errors_, u"cannot read " + path + cli::OsReason(version_->LastError()) +
                                       u"; it is as it was");
      case NewVersion::Written::kWriteFailed:
        return Unreadable(errors_, u"cannot write " + path +
                                       cli::OsReason(version_->LastError()) + u"; it is as it was");
    }
    switch (version_->Publish()) {
      case NewVersion::Published::kDone:
        return std::nullopt;
      case NewVersion::Published::kNameChanged:
        return Refuse(errors_, path + u" changed while the section was made: nothing was "
                                      u"written; run kestrel-diff again");
      case NewVersion::Published::kNotFlushed:
        // The section is in: what was found in it is told all the same.
        TellFindings(verified);
        TellNotKept();
        return Unreadable(errors_, path + u" holds [" + Shown(made_.name) +
                                       u"] now, but its folder could not be flushed to the "
                                       u"medium" + Because(version_->LastError()) +
                                       u": the section may not survive a power cut");
      case NewVersion::Published::kFailed:
        return Unreadable(errors_, u"cannot write " + path +
                                       cli::OsReason(version_->LastError()) + u"; it is as it was");
      case NewVersion::Published::kEditSetAside:
        TellFindings(verified);
        TellNotKept();
        return Unreadable(errors_, path + u" holds [" + Shown(made_.name) +
                                       u"] now, but an edit saved there while the section was "
                                       u"made could not go back to its name: " +
                                       version_->LastError());
    }
    return std::nullopt;
  }

  // The line that says where the section went, and whether kestrel reads
  // that database.
  DiffExit SayWritten() {
    const std::u16string& path = *to_.database;
    const std::u16string full = platform_.FullPath(path).value_or(path);
    const std::u16string what =
        u"[" + made_.name + u"] (" + Plural(made_.entries, u"entry", u"entries") + u")";
    TellNotKept();
    platform_.Write(created_    ? u"created " + full + u" with " + what + u"\n"
                    : replaced_ ? u"replaced " + what + u" in " + full + u"\n"
                                : u"added " + what + u" to " + full + u"\n");
    // Written where kestrel does not look, it changes nothing for a run.
    bool too_long = false;
    const std::u16string read = LocateFixDatabase(platform_, &too_long);
    if (!too_long && !read.empty() && !platform_.SameFile(path, read)) {
      Tell(errors_, u"note: kestrel reads " + platform_.FullPath(read).value_or(read) +
                        u", not this database");
    }
    // The line that says so lost, the database is written all the same:
    // a script that took the run for failed would try again and be
    // refused.
    platform_.Flush();
    if (const std::u16string why = platform_.ReportError(); !why.empty()) {
      Tell(errors_, full + u" holds [" + Shown(made_.name) +
                        u"] now, but standard output could not take the line that says so (" +
                        why + u")");
      return DiffExit::kWrittenUnreported;
    }
    return DiffExit::kDone;
  }

  // The owner and group a written database could not keep.
  void TellNotKept() {
    const std::u16string lost = version_->NotKept();
    if (lost.empty()) return;
    const std::u16string& path = *to_.database;
    Tell(errors_, u"warning: the new " + platform_.FullPath(path).value_or(path) +
                      u" could not keep " + lost + u" of the one it replaced: it is now yours");
  }

  // What the check found in a written section, and the notes made with it.
  void TellFindings(const Verification& verified) {
    for (const Finding& f : verified.findings) {
      Tell(errors_, SeverityName(SeverityOf(f.code)) + u": the section's line " +
                        Decimal(f.line) + u": " + CodeName(f.code) + u": " + f.message);
    }
    for (const std::u16string& note : made_.notes) Tell(errors_, u"note: " + note);
  }

  // The system's reason for a failure, as " (REASON)", where it explains
  // a refusal; nothing when it gave none.
  static std::u16string Because(const std::u16string& reason) {
    return reason.empty() ? std::u16string() : u" (" + reason + u")";
  }

  // The section, from its bytes, a piece of whole lines at a time.
  void PrintSection(std::string_view bytes) {
    constexpr size_t kPiece = size_t{1} << 16;
    while (!bytes.empty()) {
      const size_t line_end =
          bytes.size() <= kPiece ? std::string_view::npos : bytes.find('\n', kPiece);
      const size_t end = line_end == std::string_view::npos ? bytes.size() : line_end + 1;
      platform_.Write(DecodeUtf8Escaped(bytes.substr(0, end)));
      bytes.remove_prefix(end);
    }
  }

  Platform& platform_;
  ReportSink& errors_;
  const Destination& to_;
  MadeSection& made_;
  // With --db, the database's next version.
  std::unique_ptr<NewVersion> version_;
  // The bytes that will be shown or written, and the database they are
  // read back from. One copy of the section's bytes is held (the text it
  // was made from is let go): the lint and the dry run read it in place,
  // and it is printed from it.
  std::string section_;
  DatabaseEdit edit_;
  bool replaced_ = false, created_ = false;
};

}  // namespace

DiffExit PublishSection(Platform& platform, ReportSink& errors, const Destination& to,
                        MadeSection& made) {
  return Publisher(platform, errors, to, made).Run();
}

}  // namespace kestrel
