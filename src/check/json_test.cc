/*
 * Pins the exact text that AppendJsonString and JsonWriter produce: escapes and surrogates, commas
 * in nested containers, and output in several pieces.
 */
#include "check/json.h"

#include <gtest/gtest.h>

#include "../../tests/fake_platform.h"

namespace kestrel {
namespace {

TEST(AppendJsonString, Escapes) {
  const struct {
    std::u16string text;
    std::u16string json;
  } cases[] = {
      {u"plain", u"\"plain\""},
      {u"a\"b\\c", u"\"a\\\"b\\\\c\""},
      {u"\n\r\t\x01\x1F", u"\"\\n\\r\\t\\u0001\\u001F\""},
      {u"\u00E4\u20AC\U0001F600", u"\"\u00E4\u20AC\U0001F600\""},
      // A file-name byte that is not UTF-8, and lone halves of a pair.
      {u"a\xDCFF\xDC80", u"\"a\\uDCFF\\uDC80\""},
      {u"\xD83D" u"x", u"\"\uFFFDx\""},
      {u"\xDE00\xD83D", u"\"\uFFFD\uFFFD\""},
      {u"x\xD83D", u"\"x\uFFFD\""},
      {std::u16string(u"\0", 1), u"\"\\u0000\""},
  };
  for (const auto& c : cases) {
    std::u16string out;
    AppendJsonString(&out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

TEST(JsonWriter, CommasAndNesting) {
  FakePlatform out;
  JsonWriter json(out);
  json.BeginObject();
  json.Key(u"a");
  json.Number(7);
  json.Key(u"b");
  json.BeginArray();
  json.Bool(true);
  json.Null();
  json.BeginObject();
  json.EndObject();
  json.BeginArray();
  json.EndArray();
  json.String(u"s");
  json.EndArray();
  json.Key(u"c");
  json.Bool(false);
  json.EndObject();
  json.Finish();
  EXPECT_EQ(out.out, u"{\"a\":7,\"b\":[true,null,{},[],\"s\"],\"c\":false}\n");
}

TEST(JsonWriter, LargeDocumentsGoOutInPieces) {
  // Counts the calls and still forwards the text, so both the number of pieces and the total size
  // can be checked.
  struct CountingPlatform : FakePlatform {
    size_t writes = 0;
    void Write(std::u16string_view text) override {
      ++writes;
      FakePlatform::Write(text);
    }
  } out;
  JsonWriter json(out);
  json.BeginArray();
  const std::u16string item(1000, u'x');
  for (int i = 0; i < 1000; ++i) json.String(item);
  json.EndArray();
  json.Finish();
  // An item adds 1003 units, so the buffer passes 65536 at the 66th: 15 flushes cover 990 items
  // and Finish writes the rest, 16 writes.
  EXPECT_GT(out.writes, 10u);
  // 1003 is the text, two quotes and a comma. The last item has no comma, but two brackets and a
  // line break are added: -1 + 3 = 2.
  EXPECT_EQ(out.out.size(), 1000u * 1003u + 2u);
}

}  // namespace
}  // namespace kestrel
