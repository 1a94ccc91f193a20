// The intake's one-pass scan of a request text must take and refuse exactly what the tree parser
// (which reads the arguments later, on the worker) takes and refuses, and see the same members.
#include "core/request_scan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

namespace velmora {
namespace {

using nlohmann::json;

// What the tree parser makes of the text, in the scan's terms.
std::optional<RequestMembers> asParsed(const std::string& text) {
  const json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  RequestMembers members;
  members.topIsObject = value.is_object();
  if (!value.is_object()) return members;
  const auto textOf = [&](const char* name) -> std::optional<std::string> {
    auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  members.id = textOf("id");
  members.operation = textOf("operation");
  auto args = value.find("args");
  members.argsIsObject = args != value.end() && args->is_object();
  members.argsIsEmpty = members.argsIsObject && args->empty();
  return members;
}

::testing::AssertionResult agrees(const std::string& text) {
  const auto scanned = scanRequestText(text);
  const auto parsed = asParsed(text);
  const auto show = [](const std::optional<RequestMembers>& m) {
    if (!m) return std::string("refused");
    return "object " + std::to_string(m->topIsObject) + ", id " + m->id.value_or("-") +
           ", operation " + m->operation.value_or("-") + ", args object " +
           std::to_string(m->argsIsObject) + " empty " + std::to_string(m->argsIsEmpty);
  };
  const bool same =
      scanned.has_value() == parsed.has_value() &&
      (!scanned ||
       (scanned->topIsObject == parsed->topIsObject && scanned->id == parsed->id &&
        scanned->operation == parsed->operation && scanned->argsIsObject == parsed->argsIsObject &&
        scanned->argsIsEmpty == parsed->argsIsEmpty));
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "text " << ::testing::PrintToString(text) << ": scan "
                                       << show(scanned) << "; parser " << show(parsed);
}

TEST(RequestScan, AgreesWithTheTreeParserOnEdgeCases) {
  const char* cases[] = {
      // shapes
      R"({"id":"a","operation":"b","args":{}})",
      R"( {"id" : "a" , "args" : { } } )",
      R"({"args":{"x":1}})",
      R"({"args":[]})",
      R"({"args":null})",
      R"({})",
      R"([])",
      R"("x")",
      R"(5)",
      R"(null)",
      "",
      " ",
      R"({)",
      R"({"a"})",
      R"({"a":})",
      R"({"a":1,})",
      R"({,})",
      R"([1,])",
      R"([,1])",
      R"({"a":1}{)",
      R"({"a":1} x)",
      R"({"a":1}
)",
      "\xEF\xBB\xBF{\"id\":\"a\"}",
      "\xEF\xBB{}",
      " \xEF\xBB\xBF{}",
      // members named twice: the last counts
      R"({"id":"a","id":"b"})",
      R"({"id":"a","id":5})",
      R"({"id":5,"id":"a"})",
      R"({"args":{},"args":{"x":1}})",
      R"({"args":{"x":1},"args":{}})",
      R"({"args":{},"args":1})",
      // nested values
      R"({"args":{"a":{"b":[[],{},[{"c":null}]]}}})",
      R"({"args":{"a":[1,[2,[3]]]}})",
      R"({"args":{"a":[1,[2,[3]]}})",
      R"({"args":{"a":{"b":1]}})",
      R"({"x":[{]})",
      // literals and numbers
      R"({"a":true,"b":false,"c":null})",
      R"({"a":tru})",
      R"({"a":nul})",
      R"({"a":nullx})",
      R"({"a":0})",
      R"({"a":-0})",
      R"({"a":01})",
      R"({"a":-})",
      R"({"a":1.})",
      R"({"a":.5})",
      R"({"a":1.5e10})",
      R"({"a":1E+2})",
      R"({"a":1e-2})",
      R"({"a":1e})",
      R"({"a":+1})",
      R"({"a":1e400})",
      R"({"a":-1e400})",
      R"({"a":1e-400})",
      R"({"a":1.7976931348623157e308})",
      R"({"a":123456789012345678901234567890})",
      R"({"a":18446744073709551616})",
      R"({"a":-9223372036854775809})",
      R"({"a":0x1})",
      // strings and escapes
      R"({"id":"\u0041\n\t\/\\\"\b\f\r"})",
      R"({"id":"\x"})",
      R"({"id":"\u00"})",
      R"({"id":"\u00zz"})",
      R"({"id":"\ud83d\ude00"})",
      R"({"id":"\ud83d"})",
      R"({"id":"\ud83dx"})",
      R"({"id":"\ude00"})",
      R"({"id":"\ud83d\u0041"})",
      R"({"id":"\u0000"})",
      "{\"id\":\"a\tb\"}",
      "{\"id\":\"a\x01\"}",
      "{\"id\":\"a\x7f\"}",
      R"({"id":"unterminated)",
      R"({"op\u0065ration":"x"})",
      // UTF-8, well-formed and not
      "{\"id\":\"\xC3\xA9\"}",
      "{\"id\":\"\xE2\x82\xAC\"}",
      "{\"id\":\"\xF0\x9F\x98\x80\"}",
      "{\"id\":\"\xC0\xAF\"}",
      "{\"id\":\"\xC3\"}",
      "{\"id\":\"\xE0\x80\xAF\"}",
      "{\"id\":\"\xED\xA0\x80\"}",
      "{\"id\":\"\xF4\x90\x80\x80\"}",
      "{\"id\":\"\xF5\x80\x80\x80\"}",
      "{\"id\":\"\x80\"}",
      "{\"id\":\"\xFF\"}",
      "{\"\xC3\xA9\":1}",
      "{\"a\":1}\xC3\xA9",
      // bytes outside strings
      "{\"a\":\x01}",
      "{\v}",
  };
  for (const char* text : cases) EXPECT_TRUE(agrees(text));
  EXPECT_TRUE(agrees(std::string("{\"id\":\"a\0b\"}", 12)));
  EXPECT_TRUE(agrees(std::string("{\"a\":\0}", 7)));
  EXPECT_TRUE(agrees(std::string(400, '[') + std::string(400, ']')));
  std::string huge = "{\"a\":1" + std::string(400, '0') + "}";
  EXPECT_TRUE(agrees(huge));
}

// The parser takes a NUL byte as the end of the text and ignores whatever follows it; such a text
// is not one JSON value, and the scan refuses it.
TEST(RequestScan, RefusesBytesAfterANulThatTheParserWouldIgnore) {
  const std::string text("{\"id\":\"a\"}\0{\"more\"", 15);
  EXPECT_FALSE(scanRequestText(text));
  EXPECT_FALSE(json::parse(text, nullptr, false).is_discarded());
}

TEST(RequestScan, AgreesWithTheTreeParserOnMutatedRequests) {
  const std::string seeds[] = {
      R"({"id":"00000000-0000-4000-8000-000000000001","operation":"identity","args":{}})",
      "{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"operation\":\"input\",\"args\":{"
      "\"events\""
      ":[{\"kind\":\"text\",\"text\":\"h\xC3\xA9llo \xF0\x9F\x98\x80 \\u00e9\\ud83d\\ude00\"},"
      "{\"x\":-12.5e-3,\"y\":0,\"z\":[true,false,null]}],\"n\":{}}}",
  };
  const std::string alphabet = std::string("{}[],:\"\\/ \t\r\n0123456789-+.eEtrufalsn") +
                               "\x80\xBF\xC3\xE0\xED\xF0\xF4\xFF\x01";
  std::mt19937 random(20261230);
  for (int round = 0; round < 30000; ++round) {
    std::string text = seeds[round % 2];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % (text.size() + 1);
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          if (at < text.size()) text[at] = c;
          break;
        case 1:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        default:
          if (at < text.size()) text.erase(at, 1);
      }
    }
    ASSERT_TRUE(agrees(text)) << "round " << round;
  }
}

}  // namespace
}  // namespace velmora
