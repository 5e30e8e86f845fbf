// A strict reader of one JSON document, for tests of JSON output: it
// refuses whatever RFC 8259 does not allow (bytes that are not UTF-8,
// control characters in strings, trailing commas, a second document) and
// gives a tree to look into.
#ifndef KESTREL_TESTS_JSON_READER_H_
#define KESTREL_TESTS_JSON_READER_H_

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace kestrel::testing {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  // UTF-8; an escaped lone surrogate is kept as its escape, "\uDCFF".
  std::string string;
  std::vector<JsonValue> items;        // of an array, or an object's values
  std::vector<std::string> names;      // of an object's members, in order

  // The member `key`, or a null value when there is none.
  const JsonValue& operator[](std::string_view key) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == key) return items[i];
    static const JsonValue kMissing;
    return kMissing;
  }
  const JsonValue& operator[](size_t i) const {
    static const JsonValue kMissing;
    return i < items.size() ? items[i] : kMissing;
  }
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> Document() {
    JsonValue value;
    if (!Value(&value, 0)) return std::nullopt;
    Space();
    if (at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void Space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool Take(char c) {
    Space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool Value(JsonValue* v, int depth) {
    if (depth > 64) return false;
    Space();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') {
      ++at_;
      v->kind = JsonValue::Kind::kObject;
      if (Take('}')) return true;
      do {
        std::string name;
        JsonValue value;
        Space();
        if (!String(&name) || !Take(':') || !Value(&value, depth + 1)) return false;
        v->names.push_back(std::move(name));
        v->items.push_back(std::move(value));
      } while (Take(','));
      return Take('}');
    }
    if (c == '[') {
      ++at_;
      v->kind = JsonValue::Kind::kArray;
      if (Take(']')) return true;
      do {
        JsonValue item;
        if (!Value(&item, depth + 1)) return false;
        v->items.push_back(std::move(item));
      } while (Take(','));
      return Take(']');
    }
    if (c == '"') {
      v->kind = JsonValue::Kind::kString;
      return String(&v->string);
    }
    if (Word("null")) return true;
    if (Word("true") || Word("false")) {
      v->kind = JsonValue::Kind::kBool;
      v->boolean = text_.substr(at_ - 4, 4) == "true";
      return true;
    }
    return Number(v);
  }

  bool Number(JsonValue* v) {
    const size_t start = at_;
    auto digits = [&] {
      const size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ > from;
    };
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) return false;
    }
    v->kind = JsonValue::Kind::kNumber;
    v->number = std::strtod(std::string(text_.substr(start, at_ - start)).c_str(), nullptr);
    return true;
  }

  bool Hex4(uint32_t* unit) {
    if (text_.size() - at_ < 4) return false;
    *unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return false;
      *unit = *unit * 16 + static_cast<uint32_t>(d);
    }
    return true;
  }

  // A string at `at_`, whose raw bytes must be valid UTF-8.
  bool String(std::string* out) {
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    ++at_;
    for (;;) {
      if (at_ >= text_.size()) return false;
      const auto b = static_cast<unsigned char>(text_[at_]);
      if (b == '"') {
        ++at_;
        return true;
      }
      if (b < 0x20) return false;
      if (b == '\\') {
        if (++at_ >= text_.size()) return false;
        const char e = text_[at_++];
        switch (e) {
          case '"': case '\\': case '/': out->push_back(e); continue;
          case 'b': out->push_back('\b'); continue;
          case 'f': out->push_back('\f'); continue;
          case 'n': out->push_back('\n'); continue;
          case 'r': out->push_back('\r'); continue;
          case 't': out->push_back('\t'); continue;
          case 'u': break;
          default: return false;
        }
        const size_t escape = at_ - 2;
        uint32_t unit;
        if (!Hex4(&unit)) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
          const size_t back = at_;
          at_ += 2;
          uint32_t low;
          if (Hex4(&low) && low >= 0xDC00 && low <= 0xDFFF) {
            out->append(EncodeUtf8(std::u16string{static_cast<char16_t>(unit),
                                                  static_cast<char16_t>(low)}));
            continue;
          }
          at_ = back;
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
          out->append(text_.substr(escape, 6));
        } else {
          out->append(EncodeUtf8(std::u16string(1, static_cast<char16_t>(unit))));
        }
        continue;
      }
      // One UTF-8 sequence, checked.
      size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3
                              : (b & 0xF8) == 0xF0   ? 4 : 0;
      if (len == 0 || text_.size() - at_ < len) return false;
      uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
      for (size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(text_[at_ + k]);
        if ((c & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (c & 0x3Fu);
      }
      static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      out->append(text_.substr(at_, len));
      at_ += len;
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

// The document, or nullopt when `text` is not exactly one valid one.
inline std::optional<JsonValue> ParseJson(std::string_view text) {
  return JsonReader(text).Document();
}

}  // namespace kestrel::testing

#endif  // KESTREL_TESTS_JSON_READER_H_
