// Framing in both directions: base64 request lines, the line reader's limits, compact packets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <csignal>
#include <limits>
#include <thread>

#include "core/base64_decode.h"
#include "core/globals.h"
#include "core/json_writer.h"
#include "core/line_reader.h"
#include "core/packet_writer.h"
#include "core/uuid_text.h"

namespace velmora {
namespace {

using nlohmann::json;

TEST(Base64Decode, IsStrictAboutAlphabetLengthAndPadding) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"aGk=", "hi"},          {"aGkh", "hi!"},
      {"YQ==", "a"},           {"+/+/", "\xfb\xff\xbf"},
      {"aGk", std::nullopt},   {"aGk= ", std::nullopt},
      {" aGk=", std::nullopt}, {"aG k", std::nullopt},
      {"a===", std::nullopt},  {"====", std::nullopt},
      {"aG=k", std::nullopt},  {"aGk-", std::nullopt},
      {"aGk_", std::nullopt},  {"YQ==YQ==", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(base64Decode(text), expected) << text;
}

TEST(UuidText, AcceptsTheGroupedHexFormInEitherCase) {
  EXPECT_TRUE(isUuidText("123e4567-e89b-12d3-a456-426614174000"));
  EXPECT_TRUE(isUuidText("123E4567-E89B-12D3-A456-42661417400F"));
  for (const char* bad :
       {"123e4567e89b12d3a456426614174000", "123e4567-e89b-12d3-a456-42661417400",
        "123e4567-e89b-12d3-a456-4266141740000", "123e4567-e89b-12d3-a456_426614174000",
        "g23e4567-e89b-12d3-a456-426614174000", "{123e4567-e89b-12d3-a456-426614174000}", ""}) {
    EXPECT_FALSE(isUuidText(bad)) << bad;
  }
}

// Feeds the reader through a pipe, from a writer thread, so reads arrive in pieces.
std::vector<std::pair<LineReader::Status, std::string>> readAll(const std::string& input,
                                                                std::size_t limit) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < input.size();) {
      const ssize_t n =
          ::write(fds[1], input.data() + at, std::min<std::size_t>(7, input.size() - at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  LineReader reader(fds[0], limit);
  std::vector<std::pair<LineReader::Status, std::string>> out;
  std::string line;
  for (;;) {
    const auto status = reader.next(line);
    out.emplace_back(status, line);
    if (status != LineReader::Status::line) break;
  }
  ::close(fds[0]);
  writer.join();
  return out;
}

TEST(LineReader, SplitsOnLineFeedsAndDropsOneCarriageReturn) {
  using S = LineReader::Status;
  const auto lines = readAll("a\r\n\nb\r\r\nlast", 10);
  const std::vector<std::pair<S, std::string>> expected = {
      {S::line, "a"}, {S::line, ""}, {S::line, "b\r"}, {S::line, "last"}, {S::endOfInput, ""}};
  EXPECT_EQ(lines, expected);
}

TEST(LineReader, LimitCountsBytesAfterTheTerminatorIsRemoved) {
  using S = LineReader::Status;
  const std::string atLimit(10, 'x');
  EXPECT_EQ(readAll(atLimit + "\r\n", 10).front(), std::make_pair(S::line, atLimit));
  EXPECT_EQ(readAll(atLimit + "\n", 10).front(), std::make_pair(S::line, atLimit));
  EXPECT_EQ(readAll(atLimit, 10).front(), std::make_pair(S::line, atLimit));
  EXPECT_EQ(readAll(atLimit + "x\n", 10).front().first, S::tooLong);
  EXPECT_EQ(readAll(atLimit + "x", 10).front().first, S::tooLong);
  EXPECT_EQ(readAll(atLimit + "x\r\n", 10).front().first, S::tooLong);
}

TEST(LineReader, RequestLinesMayHoldUpTo90000Bytes) {
  using S = LineReader::Status;
  EXPECT_EQ(readAll(std::string(90000, 'A') + "\n", maxLineBytes).front().first, S::line);
  EXPECT_EQ(readAll(std::string(90001, 'A') + "\n", maxLineBytes).front().first, S::tooLong);
}

TEST(LineReader, AnEndlessLineIsRefusedWithoutReadingItAll) {
  ::signal(SIGPIPE, SIG_IGN);  // the writer learns of the refusal from EPIPE
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<std::size_t> written{0};
  std::thread writer([&] {
    const std::string chunk(1 << 16, 'A');
    // Stops when the reader closes its end (EPIPE), long before the gigabyte.
    while (written < (std::size_t{1} << 30)) {
      const ssize_t n = ::write(fds[1], chunk.data(), chunk.size());
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  LineReader reader(fds[0], 90000);
  std::string line;
  EXPECT_EQ(reader.next(line), LineReader::Status::tooLong);
  EXPECT_LE(line.size(), 90001u);
  ::close(fds[0]);
  writer.join();
  EXPECT_LT(written.load(), std::size_t{4} << 20);
}

std::optional<std::string> compact(const json& value) {
  std::string out;
  if (!appendCompactJson(value, out)) return std::nullopt;
  return out;
}

TEST(CompactJson, WritesOneLineWithoutEscapingSolidus) {
  EXPECT_EQ(compact({{"path", "/Applications/A.app"}}), R"({"path":"/Applications/A.app"})");
  EXPECT_EQ(compact(json::parse(R"({"a":[1,-2,true,null,{"b":"x\ny\"\\\u0001"}]})")),
            R"({"a":[1,-2,true,null,{"b":"x\ny\"\\\u0001"}]})");
  EXPECT_EQ(compact("é漢😀"), "\"é漢😀\"");
  // Round-trips through a strict parser, including the doubles.
  const json mixed = {{"d", 0.1}, {"big", 1e300}, {"neg", -2.5}, {"u", 18446744073709551615ULL}};
  EXPECT_EQ(json::parse(*compact(mixed)), mixed);
}

TEST(CompactJson, RefusesWhatCannotBeEncoded) {
  EXPECT_EQ(compact({{"x", std::numeric_limits<double>::infinity()}}), std::nullopt);
  EXPECT_EQ(compact({{"x", json::array({1, std::nan("")})}}), std::nullopt);
  EXPECT_EQ(compact({{"x", "\xff"}}), std::nullopt);
  EXPECT_EQ(compact({{"x", "\xed\xa0\x80"}}), std::nullopt);  // encoded surrogate
  EXPECT_EQ(compact({{"\xc3", 1}}), std::nullopt);            // truncated key
  EXPECT_EQ(compact(json::binary({1, 2})), std::nullopt);
  json deep = 1;
  for (int i = 0; i < 100000; ++i) deep = json::array({std::move(deep)});
  EXPECT_EQ(compact(deep), std::nullopt);  // refused, not a stack overflow
}

TEST(CompactJson, LongPlainRunsAroundSpecialBytesAreKeptExactly) {
  // The block-wise scan must not skip a byte that needs attention anywhere in a block.
  static constexpr std::string_view specials[] = {"\"", "\\", "\x1f", "\x7f", "\xc3\xa9"};
  for (std::size_t at = 0; at < 40; ++at) {
    for (const std::string_view special : specials) {
      std::string text(40, 'Q');
      text.replace(at, 1, special);
      const auto encoded = compact(json(text));
      ASSERT_TRUE(encoded) << at;
      EXPECT_EQ(json::parse(*encoded).get<std::string>(), text) << at;
    }
    std::string broken(40, 'Q');
    broken[at] = '\xff';
    EXPECT_EQ(compact(broken), std::nullopt) << at;
  }
}

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) read = fds[0], write = fds[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  std::string drain() {
    ::close(write);
    write = -1;
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = ::read(read, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    return out;
  }
};

TEST(PacketWriter, DropsUnencodablePacketsWithoutTrace) {
  Pipe pipe;
  PacketWriter writer(pipe.write);
  writer.writePacket({{"id", "a"}, {"result", std::nan("")}});
  writer.writePacket(json::array({1}));
  writer.writePacket({{"id", "b"}, {"ok", true}});
  EXPECT_EQ(pipe.drain(), "{\"id\":\"b\",\"ok\":true}\n");
}

TEST(PacketWriter, SurvivesAClosedOutput) {
  Pipe pipe;
  ::signal(SIGPIPE, SIG_IGN);
  ::close(pipe.read);
  pipe.read = -1;
  PacketWriter writer(pipe.write);
  writer.writePacket({{"ready", true}});  // EPIPE is swallowed
  SUCCEED();
}

}  // namespace
}  // namespace velmora
