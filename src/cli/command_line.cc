#include "cli/command_line.h"

#include "build_config.h"
#include "text/text.h"

namespace kestrel::cli {
namespace {

bool IsHelp(std::u16string_view word) {
  if (word == u"--help" || word == u"-h") return true;
#ifdef _WIN32
  // What Windows programs take for help; "?" is no file name there.
  if (word == u"/?" || word == u"-?") return true;
#endif
  return false;
}

std::u16string Quoted(std::u16string_view text) {
  std::u16string quoted(1, u'\'');
  quoted += text;
  quoted += u'\'';
  return quoted;
}

}  // namespace

std::optional<std::u16string> ParseCommandLine(const std::vector<std::u16string>& arguments,
                                               std::span<const KnownOption> known,
                                               CommandLine* line) {
  *line = CommandLine();
  bool options_end = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::u16string& word = arguments[i];
    if (options_end || word.size() < 2 || word[0] != u'-') {
      if (!options_end && IsHelp(word)) {
        line->help = true;
      } else {
        line->operands.push_back(word);
      }
      continue;
    }
    if (word == u"--") {
      options_end = true;
    } else if (IsHelp(word)) {
      line->help = true;
    } else if (word == u"--version") {
      line->version = true;
    } else if (word[1] != u'-') {
      return u"invalid option -- " + Quoted(word.substr(1, 1));
    } else {
      const size_t equals = word.find(u'=');
      const std::u16string_view name = std::u16string_view(word).substr(0, equals);
      size_t which = 0;
      while (which < known.size() && known[which].name != name) ++which;
      if (which == known.size()) return u"unrecognized option " + Quoted(word);
      ParsedOption& option = line->options.emplace_back();
      option.which = which;
      if (known[which].argument.empty()) {
        if (equals != std::u16string::npos)
          return u"option " + Quoted(name) + u" doesn't allow an argument";
      } else if (equals != std::u16string::npos) {
        option.value = word.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        option.value = arguments[++i];
      } else {
        return u"option " + Quoted(name) + u" requires an argument";
      }
    }
  }
  return std::nullopt;
}

Start StartCommandLine(std::u16string_view program, std::u16string_view usage,
                       const std::vector<std::u16string>& arguments,
                       std::span<const KnownOption> known, ReportSink& out, ReportSink& errors,
                       CommandLine* line) {
  if (const auto wrong = ParseCommandLine(arguments, known, line)) {
    TellUsageError(errors, program, *wrong);
    return Start::kWrong;
  }
  if (line->help) {
    out.Write(usage);
    return Start::kAnswered;
  }
  if (line->version) {
    out.Write(std::u16string(program) + u" " KESTREL_VERSION "\n");
    return Start::kAnswered;
  }
  return Start::kGoOn;
}

std::u16string OsReason(std::u16string_view reason) {
  return reason.empty() ? std::u16string() : u": " + std::u16string(reason);
}

void TellUsageError(ReportSink& errors, std::u16string_view program,
                    std::u16string_view complaint) {
  std::u16string text(program);
  text += u": ";
  text += complaint;
  text += u"\nTry '";
  text += program;
  text += u" --help' for more information.\n";
  errors.Write(text);
}

std::u16string ExitStatusLines(std::span<const StatusMeaning> statuses) {
  std::u16string text = u"Exit status:\n";
  for (const StatusMeaning& s : statuses) {
    const std::u16string number = Decimal(static_cast<uint64_t>(s.code));
    if (number.size() < 5) text.append(5 - number.size(), u' ');
    text += number;
    text += u"  ";
    text += s.meaning;
    text += u"\n";
  }
  return text;
}

}  // namespace kestrel::cli
