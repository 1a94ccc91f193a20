// Pieces of the MCP tools that need no desktop: the key names models write, the screenshot's
// shrinking, the nesting bound, and a helper that stops answering.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "ctl/link/helper_link.h"
#include "ctl/mcp/json_rpc.h"
#include "ctl/mcp/model_keys.h"
#include "ctl/mcp/screenshot_image.h"

namespace velmora::ctl {
namespace {

using nlohmann::json;

json key(const std::string& name, bool pressed) {
  return {{"kind", "key"}, {"key", name}, {"pressed", pressed}};
}
json text(const std::string& typed) { return {{"kind", "text"}, {"text", typed}}; }

TEST(ModelKeys, NamesModelsWriteMapOntoTheTableAndLoneDigitsAreTyped) {
  const std::vector<std::pair<std::string, json>> cases{
      {"Return", {key("enter", true), key("enter", false)}},
      {"BackSpace", {key("backspace", true), key("backspace", false)}},
      {"Page_Down", {key("page_down", true), key("page_down", false)}},
      {"ctrl+Shift_R+t",
       {key("control", true), key("shift", true), key("t", true), key("t", false),
        key("shift", false), key("control", false)}},
      {"Super_L+a", {key("command", true), key("a", true), key("a", false), key("command", false)}},
      {"cmd+ArrowLeft",
       {key("command", true), key("arrow_left", true), key("arrow_left", false),
        key("command", false)}},
      {"5", json::array({text("5")})},
      {"minus /", {text("-"), text("/")}},
      {"+", json::array({text("+")})},
  };
  for (const auto& [keys, events] : cases) {
    SCOPED_TRACE(keys);
    EXPECT_EQ(modelKeyEvents(keys), events);
  }
}

TEST(ModelKeys, KeysOutsideTheTableAreRefusedInOneSentenceNamingWhatIsPossible) {
  for (const std::string keys : {"F5", "ctrl+1", "alt+F4", "KP_Enter", "shift+minus", "ctrl+"}) {
    SCOPED_TRACE(keys);
    try {
      modelKeyEvents(keys);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& refused) {
      const std::string why = refused.what();
      EXPECT_EQ(why.rfind("cannot press '", 0), 0u) << why;
      EXPECT_NE(why.find("the letters a to z"), std::string::npos) << why;
      EXPECT_EQ(why.find(". "), std::string::npos) << why;
    }
  }
  EXPECT_THROW(modelKeyEvents("   "), std::invalid_argument);
}

TEST(ScreenshotImage, ShrinkingAveragesTheAreaEachPixelCovers) {
  // Black and white columns: nearest-neighbour would keep one of them, averaging gives grey.
  RgbImage stripes;
  stripes.width = 6;
  stripes.height = 2;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 6; ++x) {
      for (int c = 0; c < 3; ++c) stripes.pixels.push_back(x % 2 ? 255 : 0);
    }
  }
  const RgbImage half = shrink(stripes, 3, 1);
  ASSERT_EQ(half.pixels.size(), 9u);
  for (const auto value : half.pixels) EXPECT_EQ(value, 128);
  // A third of a width: each output pixel covers one and a half source columns.
  const RgbImage fourth = shrink(stripes, 4, 2);
  EXPECT_EQ(fourth.pixels[0], 85);   // 1 black, half a white
  EXPECT_EQ(fourth.pixels[3], 85);   // half a white, 1 black
  EXPECT_EQ(fourth.pixels[6], 170);  // 1 white, half a black
  // Through PNG and back, and cut.
  EXPECT_EQ(pngSize(encodePng(stripes)), (std::pair{6, 2}));
  EXPECT_EQ(pngSize("\x89PNG"), std::nullopt);
  const RgbImage back = decodePng(encodePng(stripes));
  EXPECT_EQ(back.pixels, stripes.pixels);
  EXPECT_EQ(crop(stripes, 1, 1, 2, 1).pixels, std::vector<std::uint8_t>({255, 255, 255, 0, 0, 0}));
  const std::string jpeg = encodeJpeg(half, 70);
  EXPECT_EQ(jpeg.substr(0, 2), "\xff\xd8");
  EXPECT_THROW(decodePng("not a png"), std::runtime_error);
}

TEST(JsonRpcNesting, DeepLinesAreRefusedBeforeParsingAndTheBoundStillParses) {
  const auto nested = [](int depth) {
    return "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":{\"d\":" +
           std::string(depth, '[') + std::string(depth, ']') + "}}";
  };
  const auto deep = jsonrpc::parseMessage(nested(200000));
  EXPECT_EQ(deep.kind, jsonrpc::Message::Kind::invalid);
  EXPECT_EQ(deep.errorCode, jsonrpc::invalidRequest);
  // Brackets inside strings are text, not nesting.
  const auto quoted = jsonrpc::parseMessage(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":{\"d\":\"" +
      std::string(100, '[') + "\\\"\"}}");
  EXPECT_EQ(quoted.kind, jsonrpc::Message::Kind::request);
  EXPECT_EQ(jsonrpc::parseMessage(nested(62)).kind, jsonrpc::Message::Kind::request);
  EXPECT_EQ(jsonrpc::parseMessage(nested(63)).kind, jsonrpc::Message::Kind::invalid);
}

TEST(HelperLinkStall, AHelperThatNeverAnswersIsStoppedAndTheErrorSaysHowToGoOn) {
  HelperLink link(VELMORA_FAKE_HELPER_PATH, 100);
  const std::atomic<bool> cancelled{false};
  try {
    link.call("stall", json::object(), cancelled);
    ADD_FAILURE() << "answered";
  } catch (const HelperUnavailable& lost) {
    const std::string why = lost.what();
    EXPECT_TRUE(lost.explained);
    EXPECT_NE(why.find("gave no answer"), std::string::npos) << why;
    EXPECT_NE(why.find("velmora-ctl stopped that helper"), std::string::npos) << why;
    EXPECT_NE(why.find("a fresh one serves the next call"), std::string::npos) << why;
  }
  // And the next call is served.
  const Answer answer = link.call("identity", json::object(), cancelled);
  EXPECT_TRUE(answer.ok || !answer.error.empty());
}

}  // namespace
}  // namespace velmora::ctl
