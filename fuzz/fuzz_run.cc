// A whole run of the fix loop on any image and any database, through the
// in-memory platform: it must end with a known status, leave the input
// alone, report success only when every entry was written, and leave the
// output name holding the result, what it held before, or nothing.
#include <set>

#include "../tests/fake_platform.h"
#include "fuzz_util.h"
#include "kestrel/run_fix.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const uint32_t flags = in.Number(1);
  // The section header is given, so that runs reach the entries.
  std::string database = "[A12]\n";
  database += in.Piece(255);
  database += in.Piece(255);
  const std::string image(in.Rest());

  FakePlatform platform;
  platform.profile = ProfileFile::FromBytes(database);
  platform.files[u"/fw/A12.exe"] = image;
  platform.fail_writes = (flags & 1) != 0;
  platform.fail_publish = (flags & 2) != 0;
  const bool earlier = (flags & 4) != 0;
  if (earlier) platform.files[u"/fw/A12_Fixed.exe"] = "earlier";
  const int status = ExitCode(RunFix(platform, {u"kestrel", u"/fw/A12.exe"}));

  static const std::set<int> kKnown = {0, 1, 2, 4, 5, 6, 7, 101, 102, 103};
  FUZZ_CHECK(kKnown.count(status) == 1);
  FUZZ_CHECK(platform.files[u"/fw/A12.exe"] == image);
  const std::u16string& out = platform.out;
  const std::u16string done = u"The Fixed File is:\n/fw/A12_Fixed.exe\n";
  const bool completed =
      out.size() >= done.size() && out.compare(out.size() - done.size(), done.size(), done) == 0;
  FUZZ_CHECK(completed == (status == 0));
  const auto output = platform.files.find(u"/fw/A12_Fixed.exe");
  static const std::set<int> kNothingCopied = {1, 2, 6, 101};
  if (status == 0) {
    FUZZ_CHECK(output != platform.files.end() && output->second.size() == image.size());
  } else if (kNothingCopied.count(status) && earlier) {
    FUZZ_CHECK(output != platform.files.end() && output->second == "earlier");
  } else {
    FUZZ_CHECK(output == platform.files.end());
  }
  return 0;
}
