#include "platform/x11/input/borrowed_keycodes.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include "platform/x11/connection/xcb_owned_reply.h"
#include "platform/x11/connection/xcb_reply_wait.h"

namespace velmora::x11 {
namespace {

constexpr char recordName[] = "_VELMORA_BORROWED_KEYCODES";
constexpr std::uint32_t wordsPerEntry = 5;
// Far more than every key code of several keyboards at once.
constexpr std::uint32_t longestRecord = 1U << 16;
constexpr std::chrono::milliseconds replyBound{1000};

struct Entry {
  std::uint32_t owner = 0;
  std::uint32_t mark = 0;
  std::uint32_t keycode = 0;
  std::uint32_t lower = 0;
  std::uint32_t upper = 0;
};

template <class Reply>
std::pair<ReplyWait, XcbOwned<Reply>> await(xcb_connection_t* c, unsigned int sequence) {
  void* raw = nullptr;
  const auto waited = waitForReply(c, sequence, &raw, nullptr, replyBound);
  XcbOwned<Reply> reply{waited == ReplyWait::arrived ? static_cast<Reply*>(raw) : nullptr};
  return {waited, std::move(reply)};
}

std::uint32_t freshMark() {
  std::random_device device;
  std::uint32_t mark = 0;
  while (mark == 0) mark = device();
  return mark;
}

// The server grabbed for the few requests that read and rewrite the record; released on every
// path (a process killed meanwhile releases it with its connection).
class ServerGrab {
 public:
  explicit ServerGrab(xcb_connection_t* c) : c_(c) { xcb_grab_server(c_); }
  ~ServerGrab() {
    xcb_ungrab_server(c_);
    flushWhenWritable(c_);
  }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  xcb_connection_t* c_;
};

}  // namespace

std::unique_ptr<BorrowedKeycodes> BorrowedKeycodes::create(xcb_connection_t* connection,
                                                           xcb_window_t root) {
  if (xcb_connection_has_error(connection) != 0) return nullptr;
  auto [waited, atom] = await<xcb_intern_atom_reply_t>(
      connection, xcb_intern_atom(connection, 0,
                                  static_cast<std::uint16_t>(std::strlen(recordName)), recordName)
                      .sequence);
  if (!atom || atom->atom == XCB_ATOM_NONE) return nullptr;
  const xcb_window_t owner = xcb_generate_id(connection);
  if (owner == static_cast<xcb_window_t>(-1)) return nullptr;
  const std::uint32_t overrideRedirect = 1;
  xcb_create_window(connection, 0, owner, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
  const std::uint32_t mark = freshMark();
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, owner, atom->atom, XCB_ATOM_CARDINAL, 32,
                      1, &mark);
  flushWhenWritable(connection);
  return std::unique_ptr<BorrowedKeycodes>(
      new BorrowedKeycodes(connection, root, atom->atom, owner, mark));
}

BorrowedKeycodes::BorrowedKeycodes(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t atom,
                                   xcb_window_t owner, std::uint32_t mark)
    : c_(connection), root_(root), atom_(atom), owner_(owner), mark_(mark) {}

BorrowedKeycodes::~BorrowedKeycodes() {
  if (xcb_connection_has_error(c_) != 0) return;
  xcb_destroy_window(c_, owner_);
  flushWhenWritable(c_);
}

bool BorrowedKeycodes::rowCarries(const xcb_keysym_t* row, std::uint8_t width, xcb_keysym_t lower,
                                  xcb_keysym_t upper) {
  if (width < 2 || row[0] != lower || row[1] != upper) return false;
  for (std::uint8_t j = 2; j < width; ++j) {
    if (row[j] != XCB_NO_SYMBOL && row[j] != row[j % 2]) return false;
  }
  return true;
}

namespace {

// The record as the server holds it now (empty when there is none, or it is not ours to read);
// nothing when the server does not answer.
std::optional<std::vector<Entry>> readRecord(xcb_connection_t* c, xcb_window_t root,
                                             xcb_atom_t atom) {
  auto [waited, reply] = await<xcb_get_property_reply_t>(
      c, xcb_get_property(c, 0, root, atom, XCB_ATOM_CARDINAL, 0, longestRecord).sequence);
  if (!reply) return std::nullopt;
  std::vector<Entry> entries;
  if (reply->type != XCB_ATOM_CARDINAL || reply->format != 32) return entries;
  const auto* words = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  const auto count = static_cast<std::uint32_t>(xcb_get_property_value_length(reply.get())) / 4;
  for (std::uint32_t i = 0; i + wordsPerEntry <= count; i += wordsPerEntry) {
    entries.push_back({words[i], words[i + 1], words[i + 2], words[i + 3], words[i + 4]});
  }
  return entries;
}

void writeRecord(xcb_connection_t* c, xcb_window_t root, xcb_atom_t atom,
                 const std::vector<Entry>& entries) {
  if (entries.empty()) {
    xcb_delete_property(c, root, atom);
    return;
  }
  std::vector<std::uint32_t> words;
  words.reserve(entries.size() * wordsPerEntry);
  for (const Entry& e : entries)
    words.insert(words.end(), {e.owner, e.mark, e.keycode, e.lower, e.upper});
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom, XCB_ATOM_CARDINAL, 32,
                      static_cast<std::uint32_t>(words.size()), words.data());
}

}  // namespace

void BorrowedKeycodes::add(const std::vector<BorrowedKeycode>& borrowed) {
  if (borrowed.empty()) return;
  std::vector<std::uint32_t> words;
  for (const auto& b : borrowed) {
    words.insert(words.end(), {owner_, mark_, b.keycode, b.lower, b.upper});
  }
  xcb_change_property(c_, XCB_PROP_MODE_APPEND, root_, atom_, XCB_ATOM_CARDINAL, 32,
                      static_cast<std::uint32_t>(words.size()), words.data());
}

bool BorrowedKeycodes::replaceOwn(const std::vector<BorrowedKeycode>& current) {
  if (xcb_connection_has_error(c_) != 0) return false;
  ServerGrab grab(c_);
  auto record = readRecord(c_, root_, atom_);
  if (!record) return false;
  std::vector<Entry> kept;
  for (const Entry& e : *record) {
    if (e.owner != owner_ || e.mark != mark_) kept.push_back(e);
  }
  const bool hadOurs = kept.size() != record->size();
  if (!hadOurs && current.empty()) return true;
  for (const auto& b : current) kept.push_back({owner_, mark_, b.keycode, b.lower, b.upper});
  writeRecord(c_, root_, atom_, kept);
  return true;
}

std::size_t BorrowedKeycodes::giveBackForTheDead() {
  if (xcb_connection_has_error(c_) != 0) return 0;
  ServerGrab grab(c_);
  const auto record = readRecord(c_, root_, atom_);
  if (!record || record->empty()) return 0;

  // Each other owner asked at once: alive while its window carries its mark.
  std::map<std::pair<std::uint32_t, std::uint32_t>, unsigned int> asked;
  for (const Entry& e : *record) {
    const auto owner = std::make_pair(e.owner, e.mark);
    if ((e.owner == owner_ && e.mark == mark_) || asked.count(owner) != 0) continue;
    asked[owner] = xcb_get_property(c_, 0, e.owner, atom_, XCB_ATOM_CARDINAL, 0, 1).sequence;
  }
  std::set<std::pair<std::uint32_t, std::uint32_t>> dead;
  for (const auto& [owner, sequence] : asked) {
    void* raw = nullptr;
    const auto waited = waitForReply(c_, sequence, &raw, nullptr, replyBound);
    const XcbOwned<xcb_get_property_reply_t> reply{
        waited == ReplyWait::arrived ? static_cast<xcb_get_property_reply_t*>(raw) : nullptr};
    if (waited == ReplyWait::failed) {
      dead.insert(owner);  // no such window: its connection is gone
    } else if (reply) {
      const bool marked =
          reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4 &&
          *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())) == owner.second;
      if (!marked) dead.insert(owner);  // the id is another client's window now
    }
    // No answer: not known to be dead, so nothing of this owner's is touched.
  }
  if (dead.empty()) return 0;

  std::vector<Entry> theirs;  // the dead owners' entries for real key codes
  std::vector<Entry> kept;
  for (const Entry& e : *record) {
    const bool gone = dead.count({e.owner, e.mark}) != 0;
    if (!gone) {
      kept.push_back(e);
    } else if (e.keycode >= 8 && e.keycode <= 255) {
      theirs.push_back(e);
    }
  }
  std::size_t emptied = 0;
  if (!theirs.empty()) {
    std::uint32_t first = 255, last = 8;
    for (const Entry& e : theirs) {
      first = std::min(first, e.keycode);
      last = std::max(last, e.keycode);
    }
    auto [waited, mapping] = await<xcb_get_keyboard_mapping_reply_t>(
        c_, xcb_get_keyboard_mapping(c_, static_cast<xcb_keycode_t>(first),
                                     static_cast<std::uint8_t>(last - first + 1))
                .sequence);
    if (!mapping) return 0;  // no answer: the record stays for a later try
    const xcb_keysym_t* rows = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const std::uint8_t width = mapping->keysyms_per_keycode;
    const auto rowCount = static_cast<std::uint32_t>(
        xcb_get_keyboard_mapping_keysyms_length(mapping.get()) / std::max<int>(width, 1));
    std::set<std::uint32_t> done;
    for (const Entry& e : theirs) {
      if (done.count(e.keycode) != 0 || e.keycode - first >= rowCount) continue;
      const xcb_keysym_t* row = rows + static_cast<std::size_t>(e.keycode - first) * width;
      if (!rowCarries(row, width, e.lower, e.upper)) continue;
      const std::array<xcb_keysym_t, 2> none{XCB_NO_SYMBOL, XCB_NO_SYMBOL};
      xcb_change_keyboard_mapping(c_, 1, static_cast<xcb_keycode_t>(e.keycode), 2, none.data());
      done.insert(e.keycode);
      ++emptied;
    }
  }
  writeRecord(c_, root_, atom_, kept);
  return emptied;
}

}  // namespace velmora::x11
