// Bytes written into packet text as base64, without a base64 string of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/base64_decode.h"
#include "core/json_writer.h"
#include "core/packet_writer.h"

namespace velmora {
namespace {

using nlohmann::json;

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

std::string compact(const json& value) {
  std::string out;
  return appendCompactJson(value, out) ? out : "<refused>";
}

TEST(Base64Text, WritesStandardBase64WithPadding) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", "\"\""},
      {"f", "\"Zg==\""},
      {"fo", "\"Zm8=\""},
      {"foo", "\"Zm9v\""},
      {"foob", "\"Zm9vYg==\""},
      {"fooba", "\"Zm9vYmE=\""},
      {"foobar", "\"Zm9vYmFy\""},
      {"\xfb\xff\xbf", "\"+/+/\""},
  };
  for (const auto& [bytes, text] : vectors) EXPECT_EQ(compact(base64Text(bytesOf(bytes))), text);

  std::vector<std::uint8_t> every;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) every.push_back(static_cast<std::uint8_t>(b));
    every.push_back(static_cast<std::uint8_t>(round));  // all three remainders
    const auto text = compact(base64Text(std::vector<std::uint8_t>(every)));
    const auto decoded = base64Decode(std::string_view(text).substr(1, text.size() - 2));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::vector<std::uint8_t>(decoded->begin(), decoded->end()), every);
  }
}

TEST(Base64Text, OtherBinaryValuesStayUnwritable) {
  EXPECT_EQ(compact(json::binary({1, 2})), "<refused>");
  EXPECT_EQ(compact(json::binary({1, 2}, 7)), "<refused>");
}

TEST(Base64Text, TravelsInAPacketLineAsAString) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  PacketWriter writer(fds[1]);
  writer.writePacket({{"id", "x"}, {"result", {{"png", base64Text(bytesOf("foob"))}}}});
  close(fds[1]);
  char buffer[256];
  const auto n = read(fds[0], buffer, sizeof buffer);
  close(fds[0]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(json::parse(std::string(buffer, static_cast<std::size_t>(n))),
            (json{{"id", "x"}, {"result", {{"png", "Zm9vYg=="}}}}));
}

}  // namespace
}  // namespace velmora
