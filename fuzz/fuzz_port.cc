// kestrel-diff --port on any two byte strings, OLD with a section of a few
// fixes made on its own bytes, through the in-memory platform: it refuses,
// printing and writing nothing, or it shows a section that kestrel takes on
// NEW, changing no more bytes than the fixes write. A section that fails its
// own check is a fault; so is a port of OLD to itself that does not make
// what OLD's own section makes.
#include "../tests/fake_platform.h"
#include "check/text_format.h"
#include "diff/diff.h"
#include "fuzz_util.h"
#include "kestrel/run_fix.h"
#include "text/text.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const uint32_t flags = in.Number(1);
  const size_t fixes = 1 + flags % 4;
  std::vector<uint32_t> places;
  for (size_t i = 0; i < fixes; ++i) places.push_back(in.Number(2));
  const std::string_view rest = in.Rest();
  const std::string old_file(rest.substr(0, rest.size() / 2));
  const std::string new_file = (flags & 8) ? old_file : std::string(rest.substr(rest.size() / 2));
  if (old_file.empty()) return 0;

  // OLD's section: each fix inverts 1 to 4 bytes of OLD, by file offset.
  std::string section = "[A12]\nCount=" + std::to_string(fixes) + "\n";
  std::string old_fixed = old_file;
  size_t written = 0;
  for (size_t i = 0; i < fixes; ++i) {
    const size_t at = places[i] % old_file.size();
    const size_t length = std::min<size_t>(1 + (flags >> 4) % 4, old_file.size() - at);
    const std::string old_bytes = old_fixed.substr(at, length);
    std::string new_bytes = old_bytes;
    for (char& b : new_bytes) b = static_cast<char>(~b);
    old_fixed.replace(at, length, new_bytes);
    written += length;
    const std::string n = std::to_string(i + 1);
    section += "Addr" + n + "=FA:" + EncodeUtf8(Hex(at, 8)) + "\nOld" + n + "=" +
               EncodeUtf8(HexBytes(reinterpret_cast<const uint8_t*>(old_bytes.data()), length)) +
               "\nNew" + n + "=" +
               EncodeUtf8(HexBytes(reinterpret_cast<const uint8_t*>(new_bytes.data()), length)) +
               "\n";
  }

  FakePlatform platform;
  platform.files[u"/fw/A12.exe"] = old_file;
  platform.files[u"/fw/A13.exe"] = new_file;
  platform.files[u"/db/Kestrel.ini"] = section;
  platform.profile = ProfileFile::FromBytes(section);
  std::vector<std::u16string> arguments = {u"kestrel-diff", u"--port", u"--from",
                                           u"/db/Kestrel.ini"};
  if (flags & 1) arguments.push_back(u"--allow-headers");
  arguments.insert(arguments.end(), {u"/fw/A12.exe", u"/fw/A13.exe"});
  const auto before = platform.files;
  StringSink errors;
  const DiffExit status = RunDiff(platform, errors, arguments);

  FUZZ_CHECK(status == DiffExit::kDone || status == DiffExit::kRefused);
  FUZZ_CHECK(platform.files == before);
  if (status == DiffExit::kRefused) {
    FUZZ_CHECK(platform.out.empty());
    FUZZ_CHECK(errors.text_.find(u"failed its check") == std::u16string::npos);
    return 0;
  }
  FakePlatform run;
  run.profile = ProfileFile::FromBytes(EncodeUtf8Escaped(platform.out));
  run.files[u"/fw/A13.exe"] = new_file;
  FUZZ_CHECK(RunFix(run, {u"kestrel", u"/fw/A13.exe"}) == ExitStatus::kOk);
  const std::string& fixed = run.files[u"/fw/A13_Fixed.exe"];
  FUZZ_CHECK(fixed.size() == new_file.size());
  size_t changed = 0;
  for (size_t i = 0; i < fixed.size(); ++i) changed += fixed[i] != new_file[i];
  FUZZ_CHECK(changed <= written);
  if (flags & 8) FUZZ_CHECK(fixed == old_fixed);
  return 0;
}
