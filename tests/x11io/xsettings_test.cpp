#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/x11/input/xsettings_double_click.h"
#include "x11io/x11io_fixture.h"

namespace velmora::x11io_test {
namespace {

// Builds a settings blob: byte order, then (type, name, value) entries.
class Blob {
 public:
  explicit Blob(bool big) : big_(big) {
    bytes_ = {static_cast<std::uint8_t>(big ? 1 : 0), 0, 0, 0};
    card(7, 4);  // serial
    countAt_ = bytes_.size();
    card(0, 4);
  }
  Blob& integer(const std::string& name, std::uint32_t value) {
    head(0, name);
    card(value, 4);
    return bump();
  }
  Blob& text(const std::string& name, const std::string& value) {
    head(1, name);
    card(static_cast<std::uint32_t>(value.size()), 4);
    raw(value);
    return bump();
  }
  Blob& colour(const std::string& name) {
    head(2, name);
    for (int i = 0; i < 4; ++i) card(0xffff, 2);
    return bump();
  }
  std::vector<std::uint8_t> bytes() const { return bytes_; }

 private:
  void card(std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i) {
      const int shift = big_ ? (width - 1 - i) * 8 : i * 8;
      bytes_.push_back(static_cast<std::uint8_t>((v >> shift) & 0xff));
    }
  }
  void raw(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
  }
  void head(std::uint8_t type, const std::string& name) {
    bytes_.push_back(type);
    bytes_.push_back(0);
    card(static_cast<std::uint32_t>(name.size()), 2);
    raw(name);
    card(1, 4);
  }
  Blob& bump() {
    ++count_;
    const std::size_t at = countAt_;
    for (int i = 0; i < 4; ++i) {
      const int shift = big_ ? (3 - i) * 8 : i * 8;
      bytes_[at + static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>((count_ >> shift) & 0xff);
    }
    return *this;
  }
  bool big_;
  std::vector<std::uint8_t> bytes_;
  std::size_t countAt_ = 0;
  std::uint32_t count_ = 0;
};

TEST(XsettingsParse, FindsTheIntegerPastOtherSettingsAndRejectsDamage) {
  const auto little = Blob(false)
                          .text("Net/ThemeName", "Adwaita")
                          .colour("Gtk/Colour")
                          .integer("Net/DoubleClickTime", 250)
                          .bytes();
  const auto big =
      Blob(true).integer("Net/CursorBlink", 1).integer("Net/DoubleClickTime", 333).bytes();
  const auto without = Blob(false).integer("Net/CursorBlink", 1).bytes();
  auto truncated = little;
  truncated.resize(truncated.size() - 2);
  auto badType = Blob(false).integer("Net/DoubleClickTime", 250).bytes();
  badType[12] = 9;
  auto hugeName = Blob(false).integer("Net/DoubleClickTime", 250).bytes();
  hugeName[14] = 0xff;
  hugeName[15] = 0xff;
  auto hugeCount = Blob(false).bytes();
  hugeCount[8] = 0xff;
  hugeCount[11] = 0x7f;

  struct Case {
    const char* what;
    std::vector<std::uint8_t> blob;
    std::optional<std::int32_t> value;
  };
  for (const Case& c :
       {Case{"little-endian after a string and a colour", little, 250},
        Case{"big-endian", big, 333}, Case{"absent", without, std::nullopt},
        Case{"truncated value", truncated, std::nullopt},
        Case{"unknown type", badType, std::nullopt},
        Case{"name longer than the blob", hugeName, std::nullopt},
        Case{"count larger than the entries", hugeCount, std::nullopt},
        Case{"empty", {}, std::nullopt},
        Case{"bad byte order", {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt}}) {
    EXPECT_EQ(x11::xsettingsInteger(c.blob, "Net/DoubleClickTime"), c.value) << c.what;
  }
}

using DoubleClickTimeTest = X11IoTest;

TEST_F(DoubleClickTimeTest, ComesFromTheSettingsManagerElse400ms) {
  EXPECT_EQ(x11::doubleClickTime(engine, 0), std::chrono::milliseconds(400));

  // A settings manager of our own, on its own connection.
  xcb_connection_t* manager = xcb_connect(session->display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(manager), 0);
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(manager)).data;
  const xcb_window_t owner = xcb_generate_id(manager);
  xcb_create_window(manager, 0, owner, s->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  auto intern = [&](const char* name) {
    auto* reply = xcb_intern_atom_reply(
        manager, xcb_intern_atom(manager, 0, static_cast<std::uint16_t>(strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply->atom;
    free(reply);
    return atom;
  };
  const xcb_atom_t selection = intern("_XSETTINGS_S0");
  const xcb_atom_t settings = intern("_XSETTINGS_SETTINGS");
  const auto blob = Blob(false).integer("Net/DoubleClickTime", 275).bytes();
  xcb_change_property(manager, XCB_PROP_MODE_REPLACE, owner, settings, settings, 8,
                      static_cast<std::uint32_t>(blob.size()), blob.data());
  xcb_set_selection_owner(manager, owner, selection, XCB_CURRENT_TIME);
  free(xcb_get_input_focus_reply(manager, xcb_get_input_focus(manager), nullptr));

  EXPECT_EQ(x11::doubleClickTime(engine, 0), std::chrono::milliseconds(275));
  xcb_disconnect(manager);
  // The server drops the selection when it has processed the disconnect, a moment later.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (x11::doubleClickTime(engine, 0) != std::chrono::milliseconds(400) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(x11::doubleClickTime(engine, 0), std::chrono::milliseconds(400));
}

}  // namespace
}  // namespace velmora::x11io_test
