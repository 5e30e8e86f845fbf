// kestrel's exit statuses, each with its name and the message that ends a
// run with it. Scripts rely on the values; everything that shows or counts
// on one (the run, the usage, the checker) takes it from here.
#ifndef KESTREL_RUN_EXIT_STATUS_H_
#define KESTREL_RUN_EXIT_STATUS_H_

#include <string>
#include <string_view>

namespace kestrel {

enum class ExitStatus : int {
  kOk = 0,
  kNotExist = 1,
  kCannotCopy = 2,
  kCannotOpen = 3,  // kept for scripts; the copy is no longer reopened
  kSectionTableNoMemory = 4,
  kCannotWrite = 5,
  kPathTooLong = 6,
  kOutOfMemory = 7,  // anywhere but the section table
  kNoFixInformation = 101,
  kMismatch = 102,
  kEntryInvalid = 103,
};

struct ExitStatusInfo {
  ExitStatus status;
  // The first words of the message that ends a run with this status (the
  // run adds its path or key in brackets where it has one).
  std::u16string_view message;
  // What it tells a script, as the usage lists it.
  std::u16string_view meaning;
};

inline constexpr ExitStatusInfo kExitStatuses[] = {
    {ExitStatus::kOk, u"The Fixed File is:",
     u"every fix verified and written: the copy is ready and on disk"},
    {ExitStatus::kNotExist, u"The File Not Exist: ", u"FILE does not exist"},
    {ExitStatus::kCannotCopy, u"Cannot Copy File.",
     u"the copy could not be made; NAME_Fixed is as it was"},
    {ExitStatus::kCannotOpen, u"Cannot Open File: ", u"no longer happens"},
    {ExitStatus::kSectionTableNoMemory, u"Cannot Alloc memory for SectionHeaders.",
     u"no memory for the section table"},
    {ExitStatus::kCannotWrite, u"Cannot Write File: ",
     u"writing, flushing or naming the copy failed"},
    {ExitStatus::kPathTooLong, u"The Path Is Too Long: ",
     u"a path is longer than 259 characters"},
    {ExitStatus::kOutOfMemory, u"Cannot Alloc memory.", u"not enough memory (a huge database?)"},
    {ExitStatus::kNoFixInformation, u"Donot have this bios's fix information.",
     u"the database has no fixes for FILE"},
    {ExitStatus::kMismatch, u"File's Original Content Not Match!",
     u"not the file the fixes were made for: Old bytes, address, Size or SHA256"},
    {ExitStatus::kEntryInvalid, u"The Fix Entry Is Invalid: ", u"a fix entry cannot be parsed"},
};

constexpr int ExitCode(ExitStatus status) { return static_cast<int>(status); }

constexpr const ExitStatusInfo& InfoOf(ExitStatus status) {
  for (const ExitStatusInfo& info : kExitStatuses)
    if (info.status == status) return info;
  return kExitStatuses[0];  // never reached: every status is in the table
}

// "status 102", as reports that tell a run's ending say it.
std::u16string StatusText(ExitStatus status);

}  // namespace kestrel

#endif  // KESTREL_RUN_EXIT_STATUS_H_
