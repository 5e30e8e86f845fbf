// A small streaming writer of one JSON document, for the checker's report
// to scripts. Strings are escaped so that the output is always valid UTF-8
// whatever text the database or a file name holds.
#ifndef KESTREL_CHECK_JSON_H_
#define KESTREL_CHECK_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kestrel {

// Appends `text` as a JSON string literal: quotes, backslashes and control
// characters escaped, a lone U+DC80 to U+DCFF (a file-name byte that is not
// UTF-8) as its \uXXXX escape, so that no byte is lost, and any other half
// of a surrogate pair as U+FFFD, as the text report prints it.
void AppendJsonString(std::u16string* out, std::u16string_view text);

// Writes values in document order, putting in the commas; the text goes to
// `out` in pieces, so that a large report is never held whole.
class JsonWriter {
 public:
  explicit JsonWriter(ReportSink& out) : out_(out) {}
  void BeginObject() { Open(u'{'); }
  void EndObject() { Close(u'}'); }
  void BeginArray() { Open(u'['); }
  void EndArray() { Close(u']'); }
  // The name of the next member of an object.
  void Key(std::u16string_view name);
  void String(std::u16string_view text);
  void Number(uint64_t value);
  void Bool(bool value);
  void Null();
  // A member of an object: its name, then its value.
  void StringMember(std::u16string_view name, std::u16string_view text) {
    Key(name);
    String(text);
  }
  void NumberMember(std::u16string_view name, uint64_t value) {
    Key(name);
    Number(value);
  }
  void BoolMember(std::u16string_view name, bool value) {
    Key(name);
    Bool(value);
  }
  // Ends the document with a line break and writes out what is left.
  void Finish();

 private:
  void Value();  // the comma before a value, when one is due
  void Open(char16_t bracket);
  void Close(char16_t bracket);
  void Put(std::u16string_view text);
  void FlushIfFull();

  ReportSink& out_;
  std::u16string buffer_;
  std::vector<bool> has_member_;  // per open object or array
  bool after_key_ = false;
};

}  // namespace kestrel

#endif  // KESTREL_CHECK_JSON_H_
