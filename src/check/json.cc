/*
 * Writes JSON text into a UTF-16 buffer and hands it to the sink in pieces. Each value passes
 * through Value, which decides on the comma, before its own text is appended. Two pieces of state
 * link the calls: a flag per open container and the mark that a key was just written. The caller
 * must keep calls balanced, a Begin with its End and a Key with one value.
 */
#include "check/json.h"

#include "check/text_format.h"

namespace kestrel {
namespace {

constexpr size_t kFlushAt = 1 << 16;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

void AppendJsonString(std::u16string* out, std::u16string_view text) {
  out->push_back(u'"');
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    switch (c) {
      case u'"': *out += u"\\\""; continue;
      case u'\\': *out += u"\\\\"; continue;
      case u'\n': *out += u"\\n"; continue;
      case u'\r': *out += u"\\r"; continue;
      case u'\t': *out += u"\\t"; continue;
      default: break;
    }
    // A full pair is copied as two units, and ++i steps past the low half so that the next round
    // does not take it for a lone one.
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      out->push_back(c);
      out->push_back(text[++i]);
    } else if (c < 0x20 || (c >= 0xDC80 && c <= 0xDCFF)) {
      *out += u"\\u" + Hex(c, 4);
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      // Half of a pair, as a cut leaves it: what the report prints for it.
      // A lone high half as an escape is refused by common readers (jq).
      out->push_back(u'\uFFFD');
    } else {
      out->push_back(c);
    }
  }
  out->push_back(u'"');
}

void JsonWriter::Key(std::u16string_view name) {
  Value();
  AppendJsonString(&buffer_, name);
  buffer_.push_back(u':');
  after_key_ = true;
  FlushIfFull();
}

void JsonWriter::String(std::u16string_view text) {
  Value();
  AppendJsonString(&buffer_, text);
  FlushIfFull();
}

void JsonWriter::Number(uint64_t value) {
  Value();
  Put(Decimal(value));
}

void JsonWriter::Bool(bool value) {
  Value();
  Put(value ? u"true" : u"false");
}

void JsonWriter::Null() {
  Value();
  Put(u"null");
}

void JsonWriter::Finish() {
  buffer_.push_back(u'\n');
  out_.Write(buffer_);
  buffer_.clear();
}

void JsonWriter::Value() {
  // A value right after its key is no new member: Key has already put the comma.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_member_.empty()) {
    if (has_member_.back()) buffer_.push_back(u',');
    has_member_.back() = true;
  }
}

void JsonWriter::Open(char16_t bracket) {
  Value();
  buffer_.push_back(bracket);
  has_member_.push_back(false);
}

void JsonWriter::Close(char16_t bracket) {
  // A closing bracket takes no comma, so Value is not called. The pop brings back the enclosing
  // container's flag, which Open has already set for this member.
  buffer_.push_back(bracket);
  has_member_.pop_back();
}

void JsonWriter::Put(std::u16string_view text) {
  buffer_ += text;
  FlushIfFull();
}

void JsonWriter::FlushIfFull() {
  if (buffer_.size() >= kFlushAt) {
    out_.Write(buffer_);
    buffer_.clear();
  }
}

}  // namespace kestrel
