// The profile reader on any bytes, with any section and key names.
#include "fuzz_util.h"
#include "profile/profile.h"
#include "text/text.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const std::u16string section = DecodeUtf8Escaped(in.Piece(32));
  const std::u16string key = DecodeUtf8Escaped(in.Piece(32));
  const ProfileFile file = ProfileFile::FromBytes(std::string(in.Rest()));

  const auto found = file.Find(section, key);
  for (size_t buffer : {size_t{1}, size_t{16}, size_t{128}}) {
    const std::u16string value = ProfileString(file, section, key, u"d ", buffer);
    FUZZ_CHECK(value.size() <= buffer - 1);
    FUZZ_CHECK(value.find(u'\0') == std::u16string::npos);
    if (found) {
      FUZZ_CHECK(found->substr(0, value.size()) == value);
    } else {
      FUZZ_CHECK(std::u16string_view(u"d").substr(0, value.size()) == value);
    }
  }
  const uint32_t count = ProfileInt(file, section, key, -1);
  if (!found || found->empty()) FUZZ_CHECK(count == 0xFFFFFFFFu);
  // Lookups answer the same way every time, whatever was indexed before.
  FUZZ_CHECK(file.Find(section, key) == found);
  return 0;
}
