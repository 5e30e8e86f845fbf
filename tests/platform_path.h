// A path as the platform's own interfaces take it, for the tests that call
// them directly.
#ifndef KESTREL_TESTS_PLATFORM_PATH_H_
#define KESTREL_TESTS_PLATFORM_PATH_H_

#include <filesystem>
#include <string>

#include "text/text.h"

namespace kestrel::testing {

// A path as the platform takes it.
inline std::u16string U(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring w = path.wstring();
  return std::u16string(w.begin(), w.end());
#else
  return DecodeUtf8Escaped(path.string());
#endif
}

}  // namespace kestrel::testing

#endif  // KESTREL_TESTS_PLATFORM_PATH_H_
