// Prints, for each file named, the CheckSum its PE header holds and the one
// its bytes call for, as imagehlp's MapFileAndCheckSumW computes them:
//   "<header sum> <computed sum>" in hexadecimal, or "? <error>".
// The checksum test compares kestrel-check's own figures with these.
#include <windows.h>
#include <imagehlp.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    DWORD header = 0, computed = 0;
    const DWORD result = MapFileAndCheckSumW(argv[i], &header, &computed);
    if (result == CHECKSUM_SUCCESS) {
      std::printf("%08lX %08lX\n", static_cast<unsigned long>(header),
                  static_cast<unsigned long>(computed));
    } else {
      std::printf("? %lu\n", static_cast<unsigned long>(result));
    }
  }
  return 0;
}
