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
    // The bytes that will be shown or written, and the database they are
    // read back from. One copy of the section's bytes is held (the text it
    // was made from is let go): the lint and the dry run read it in place,
    // and it is printed from it.
    std::unique_ptr<NewVersion> version;
    VerifyInput& input = made_.verify;
    const std::u16string& name = made_.name;
    if (to_.database) {
      const std::u16string& path = *to_.database;
      // A BIOS file given as the database would get INI text appended.
      for (const auto& [file, input_path] : made_.inputs) {
        if (platform_.SameFile(path, input_path))
          return Refuse(path + u" is " + input_path + u", a file the section is made from, "
                               u"not a database: nothing was written");
      }
      NewVersionError error = NewVersionError::kNone;
      version = platform_.BeginNewVersion(
          path, to_.split_links ? OtherNames::kSplit : OtherNames::kRefuse, &error);
      if (!version) {
        const std::u16string why = Because(platform_.LastError());
        switch (error) {
          case NewVersionError::kReadOnly:
            return Refuse(path + u" is read-only" + why + u": nothing was written");
          case NewVersionError::kHardLinked:
            return Refuse(path + u" is hard-linked" + why +
                          u": a new version would take this name only and leave the old text "
                          u"at the others, so nothing was written (--split-links allows it)");
          case NewVersionError::kInUse:
            return Refuse(path + u" is in use by another program" + why +
                          u": nothing was written; run kestrel-diff again");
          case NewVersionError::kCannotCreate:
            return Unreadable(u"cannot create a file in the folder of " + path +
                              cli::OsReason(platform_.LastError()));
          default:
            // A link whose target was removed: the target is what is missing.
            if (const auto target = platform_.LinkTarget(path); target && !platform_.Exists(path)) {
              return Unreadable(u"cannot read " + path + u": it is a link to " + *target +
                                u", which is not there" + Because(platform_.LastError()));
            }
            return Unreadable(u"cannot read " + path + cli::OsReason(platform_.LastError()));
        }
      }
      created_ = !version->earlier_size().has_value();
      // Streamed from the file held: the database is never in memory whole.
      DatabaseScan scan({name}, platform_.PathSeparator() == u'\\' ? u"\r\n" : u"\n");
      if (!version->ReadEarlier([&scan](std::string_view piece) { scan.Feed(piece); }))
        return Unreadable(u"cannot read " + path + cli::OsReason(version->LastError()));
      scan.Finish();
      if (const auto why = WhyNoDatabase(scan.head())) {
        return Refuse(path + u" is no database: " + *why +
                      u"; give a text file, or a new name, as --db FILE: nothing was written");
      }
      const DatabaseForm& form = scan.form();
      if (form.encoding == TextEncoding::kUtf16Le && scan.size() % 2 != 0)
        return Refuse(path + u" is UTF-16LE with an odd number of bytes: text added to "
                             u"it would not read as it was written");
      const std::optional<StoredSection>& stored = scan.stored();
      if (stored && !to_.replace) {
        return Refuse(path + u" already has a section [" + Shown(stored->name) + u"] (line " +
                      Decimal(stored->line) + u"): nothing was written; --replace replaces it");
      }
      {
        const std::u16string text = DecodeUtf8Escaped(made_.text(form.line_break));
        section_ = std::string(form.encoding == TextEncoding::kUtf16Le ? kUtf16LeMark : "") +
                   EncodeText(text, form);
        edit_ = stored ? ReplaceSection(scan, text) : AddSection(scan, text);
      }
      // A run reads this section and no other of its name: none came before
      // it, so it is read back alone.
      input.section = section_;
      input.database = path;
      replaced_ = stored.has_value();
    } else {
      section_ = made_.text(u"\n");
      input.section = section_;
      input.database = u"the section";
    }

    input.entries = made_.entries;
    const Verification verified = VerifySection(input);
    if (verified.failure)
      return Refuse(u"the section failed its check, so it is not shown: " + *verified.failure);
    if (made_.memo) {
      const std::u16string kept = made_.memo->substr(0, kValueBuffer - 1);
      for (const DryRunEntry& e : verified.run.entries) {
        if (e.entry.memo == kept) continue;
        cli::TellUsageError(errors_, kDiffProgram,
                            u"--memo: a database reads the text back as " + Quote(e.entry.memo) +
                                u" (it loses blanks at its ends and outer quotes)");
        return DiffExit::kUsage;
      }
    }
    // The same dry run tells whether the loader would undo the fixes.
    if (const auto lines = RelocationRefusal(verified.run, made_.relocations); !lines.empty()) {
      for (const std::u16string& line : lines) errors_.Write(u"kestrel-diff: " + line + u"\n");
      return DiffExit::kRefused;
    }
    for (const auto& [file, path] : made_.inputs) {
      if (file->Changed()) return Refuse(path + u" changed while it was read");
    }

    if (version) {
      switch (version->WriteSplice(edit_.cut, edit_.resume, edit_.inserted)) {
        case NewVersion::Written::kDone:
          break;
        case NewVersion::Written::kReadFailed:
          return Unreadable(u"cannot read " + *to_.database + cli::OsReason(version->LastError()) +
                            u"; it is as it was");
        case NewVersion::Written::kWriteFailed:
          return Unreadable(u"cannot write " + *to_.database +
                            cli::OsReason(version->LastError()) + u"; it is as it was");
      }
      switch (version->Publish()) {
        case NewVersion::Published::kDone:
          break;
        case NewVersion::Published::kNameChanged:
          return Refuse(*to_.database + u" changed while the section was made: nothing was "
                                        u"written; run kestrel-diff again");
        case NewVersion::Published::kNotFlushed:
          // The section is in: what was found in it is told all the same.
          TellFindings(verified);
          TellNotKept(*version);
          return Unreadable(*to_.database + u" holds [" + Shown(name) +
                            u"] now, but its folder could not be flushed to the medium" +
                            Because(version->LastError()) +
                            u": the section may not survive a power cut");
        case NewVersion::Published::kFailed:
          return Unreadable(u"cannot write " + *to_.database + cli::OsReason(version->LastError()) +
                            u"; it is as it was");
        case NewVersion::Published::kEditSetAside:
          TellFindings(verified);
          return Unreadable(*to_.database + u" holds [" + Shown(name) +
                            u"] now, but an edit saved there while the section was made could "
                            u"not go back to its name: " + version->LastError());
      }
    }
    TellFindings(verified);
    if (version) {
      const std::u16string& path = *to_.database;
      const std::u16string full = platform_.FullPath(path).value_or(path);
      const std::u16string what =
          u"[" + name + u"] (" + Plural(made_.entries, u"entry", u"entries") + u")";
      TellNotKept(*version);
      platform_.Write(created_    ? u"created " + full + u" with " + what + u"\n"
                      : replaced_ ? u"replaced " + what + u" in " + full + u"\n"
                                  : u"added " + what + u" to " + full + u"\n");
      // Written where kestrel does not look, it changes nothing for a run.
      bool too_long = false;
      const std::u16string read = LocateFixDatabase(platform_, &too_long);
      if (!too_long && !read.empty() && !platform_.SameFile(path, read)) {
        errors_.Write(u"kestrel-diff: note: kestrel reads " + platform_.FullPath(read).value_or(read) +
                      u", not this database\n");
      }
      // The line that says so lost, the database is written all the same:
      // a script that took the run for failed would try again and be
      // refused.
      platform_.Flush();
      if (const std::u16string why = platform_.ReportError(); !why.empty()) {
        errors_.Write(u"kestrel-diff: " + full + u" holds [" + Shown(name) +
                      u"] now, but standard output could not take the line that says so (" +
                      why + u")\n");
        return DiffExit::kWrittenUnreported;
      }
    } else {
      PrintSection(section_);
    }
    return DiffExit::kDone;
  }

 private:
  // The owner and group a written database could not keep.
  void TellNotKept(const NewVersion& version) {
    const std::u16string lost = version.NotKept();
    if (lost.empty()) return;
    const std::u16string& path = *to_.database;
    errors_.Write(u"kestrel-diff: warning: the new " + platform_.FullPath(path).value_or(path) +
                  u" could not keep " + lost + u" of the one it replaced: it is now yours\n");
  }

  // What the check found in a written section, and the notes made with it.
  void TellFindings(const Verification& verified) {
    for (const Finding& f : verified.findings) {
      errors_.Write(u"kestrel-diff: " + SeverityName(SeverityOf(f.code)) + u": the section's line " +
                    Decimal(f.line) + u": " + CodeName(f.code) + u": " + f.message + u"\n");
    }
    for (const std::u16string& note : made_.notes) errors_.Write(u"kestrel-diff: note: " + note + u"\n");
  }

  DiffExit Refuse(const std::u16string& why) { return Say(errors_, DiffExit::kRefused, why); }
  DiffExit Unreadable(const std::u16string& why) {
    return Say(errors_, DiffExit::kUnreadable, why);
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
  std::string section_;
  DatabaseEdit edit_;
  bool replaced_ = false, created_ = false;
};

}  // namespace

DiffExit Say(ReportSink& errors, DiffExit status, std::u16string_view why) {
  std::u16string line = u"kestrel-diff: ";
  line += why;
  line += u"\n";
  errors.Write(line);
  return status;
}

DiffExit PublishSection(Platform& platform, ReportSink& errors, const Destination& to,
                        MadeSection& made) {
  return Publisher(platform, errors, to, made).Run();
}

}  // namespace kestrel
