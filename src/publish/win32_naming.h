// The steps a copy and a new version share on Win32: a hidden temporary
// file in the output's directory, marked for deletion, the sweep of what
// killed runs left there, and the rename of the open file over its name.
// The protocols that use them are drawn at the top of win32_new_copy.cc
// and win32_new_version.cc.
#ifndef KESTREL_PUBLISH_WIN32_NAMING_H_
#define KESTREL_PUBLISH_WIN32_NAMING_H_

#include <windows.h>

#include <string>

namespace kestrel::win32 {

// How often, and how far apart, a step that another program's handle
// blocks for a moment is tried again: five seconds in all.
inline constexpr int kBusyRetries = 500;
inline constexpr DWORD kBusyRetryMs = 10;

// Marks or unmarks an open file for deletion when its last handle closes,
// which happens however the process ends.
bool MarkForDeletion(HANDLE file, bool deleted);

// Removes what an unfinished run leaves at the output name, read-only or
// not; never a directory.
void RemoveName(const std::u16string& target);

// Renames the file open as `h` to `target`, over what is there when
// `replace` (else failing with ERROR_ALREADY_EXISTS when something is).
// Another program's handle on the target blocks it for a moment and is
// waited for; a read-only target refuses at once.
bool RenameHandle(HANDLE h, const std::u16string& target, bool replace);

// A new hidden file in `directory` (ending in a separator) that only this
// handle may read or write, marked for deletion when the process ends; its
// name, which proves it Kestrel's (publish/temp_name.h), in `*temp`, and
// whether the mark took in `*marked`. Then removes what killed runs left
// there.
HANDLE CreateTemporary(const std::u16string& directory, std::u16string* temp, bool* marked);

}  // namespace kestrel::win32

#endif  // KESTREL_PUBLISH_WIN32_NAMING_H_
