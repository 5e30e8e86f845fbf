// kestrel-diff on any two byte strings of one size, through the in-memory
// platform: it refuses, printing and writing nothing, or it shows a section
// that kestrel then takes to turn the first into the second. A section that
// fails its own check is a fault: every difference can be written as one.
#include "../tests/fake_platform.h"
#include "diff/diff.h"
#include "fuzz_util.h"
#include "kestrel/run_fix.h"
#include "run/steps.h"
#include "text/text.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const uint32_t flags = in.Number(1);
  const std::string_view rest = in.Rest();
  const std::string original(rest.substr(0, rest.size() / 2));
  const std::string patched(rest.substr(rest.size() / 2, original.size()));

  FakePlatform platform;
  platform.files[u"/fw/A12.exe"] = original;
  platform.files[u"/fw/new.exe"] = patched;
  std::vector<std::u16string> arguments = {u"kestrel-diff"};
  if (flags & 1) arguments.push_back(u"--allow-headers");
  // Added to a database that holds another section, in UTF-8 or UTF-16LE.
  const bool to_database = (flags & 2) != 0;
  if (to_database) {
    platform.files[u"/db/Kestrel.ini"] =
        (flags & 4) ? std::string("\xFF\xFE[\0B\0]\0\r\0\n\0", 12) : std::string("[B]\n");
    arguments.insert(arguments.end(), {u"--db", u"/db/Kestrel.ini"});
  }
  arguments.insert(arguments.end(), {u"/fw/A12.exe", u"/fw/new.exe"});
  const auto before = platform.files;
  StringSink errors;
  const DiffExit status = RunDiff(platform, errors, arguments);

  FUZZ_CHECK(status == DiffExit::kDone || status == DiffExit::kRefused);
  if (status == DiffExit::kRefused) {
    FUZZ_CHECK(platform.out.empty());
    FUZZ_CHECK(platform.files == before);
    FUZZ_CHECK(errors.text_.find(u"failed its check") == std::u16string::npos);
    return 0;
  }
  const std::string database =
      to_database ? platform.files[u"/db/Kestrel.ini"] : EncodeUtf8Escaped(platform.out);
  if (to_database) {
    const std::string& earlier = before.at(u"/db/Kestrel.ini");
    FUZZ_CHECK(database.compare(0, earlier.size(), earlier) == 0);
  }
  FakePlatform run;
  run.profile = ProfileFile::FromBytes(database);
  run.files[u"/fw/A12.exe"] = original;
  FUZZ_CHECK(RunFix(run, {u"kestrel", u"/fw/A12.exe"}) == ExitStatus::kOk);
  FUZZ_CHECK(run.files[u"/fw/A12_Fixed.exe"] == patched);
  FUZZ_CHECK(run.files[u"/fw/A12.exe"] == original);
  return 0;
}
