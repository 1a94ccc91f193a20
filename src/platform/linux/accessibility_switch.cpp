#include "platform/linux/accessibility_switch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/linux/dconf_user_value.h"
#include "platform/linux/proc_entry.h"
#include "platform/linux/unique_fd.h"

#ifdef VELMORA_HAVE_SD_LOGIN
#include <systemd/sd-bus.h>
#endif

namespace velmora::platform::linux_os {

namespace {

constexpr const char* settingKey = "/org/gnome/desktop/interface/toolkit-accessibility";

struct Owner {
  std::int32_t pid = 0;
  unsigned long long startTicks = 0;
  friend bool operator==(const Owner&, const Owner&) = default;
};

// What the record says: the setting before the first helper turned the switch on, and the
// helpers that need it on.
struct Record {
  DconfUserValue before;
  std::vector<Owner> owners;
  bool empty() const { return owners.empty(); }
};

std::optional<Owner> ownerOf(std::int32_t pid) {
  const auto entry = readProcEntry(pid);
  if (!entry || !entry->state || *entry->state == 'Z') return std::nullopt;
  return Owner{pid, entry->startTicks};
}

// The same process still running (a pid taken again has another start time).
bool alive(const Owner& owner) { return ownerOf(owner.pid) == owner; }

// "before unset|false|true" and one "owner PID TICKS" line per helper.
std::optional<Record> parseRecord(const std::string& text) {
  Record record;
  bool sawBefore = false;
  std::istringstream lines(text);
  std::string word;
  while (lines >> word) {
    if (word == "before") {
      std::string value;
      lines >> value;
      if (value == "unset") {
        record.before = {};
      } else if (value == "false" || value == "true") {
        record.before = {true, value == "true"};
      } else {
        return std::nullopt;
      }
      sawBefore = true;
    } else if (word == "owner") {
      Owner owner;
      if (!(lines >> owner.pid >> owner.startTicks)) return std::nullopt;
      record.owners.push_back(owner);
    } else {
      return std::nullopt;
    }
  }
  if (!sawBefore && !record.owners.empty()) return std::nullopt;
  return record;
}

std::string formatRecord(const Record& record) {
  std::string text = "before ";
  text += !record.before.set ? "unset" : record.before.value ? "true" : "false";
  text += "\n";
  for (const auto& owner : record.owners) {
    text += "owner " + std::to_string(owner.pid) + " " + std::to_string(owner.startTicks) + "\n";
  }
  return text;
}

bool makeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The record's file, open and locked for the holder's life. A holder that removes the file
// does so while it holds the lock, and one that took the lock on a file removed meanwhile opens
// the path again, so that two helpers never write to different files.
class LockedRecord {
 public:
  explicit LockedRecord(const std::string& path) : path_(path) {
    if (!makeFolders(path)) return;
    for (int attempt = 0; attempt < 8; ++attempt) {
      fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (fd_.get() < 0) return;
      int locked;
      do {
        locked = ::flock(fd_.get(), LOCK_EX);
      } while (locked != 0 && errno == EINTR);
      struct stat held {};
      struct stat named {};
      if (locked == 0 && ::fstat(fd_.get(), &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
          named.st_ino == held.st_ino && named.st_dev == held.st_dev) {
        return;
      }
    }
    fd_.reset();
  }
  bool ok() const { return fd_.get() >= 0; }

  std::optional<Record> read() {
    std::string text;
    char buffer[4096];
    if (::lseek(fd_.get(), 0, SEEK_SET) != 0) return std::nullopt;
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::nullopt;
      if (got == 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      if (text.size() > 65536) return std::nullopt;
    }
    return parseRecord(text);
  }

  // Written through and synced: it must be on disk before the switch it describes is turned.
  bool write(const Record& record) {
    if (record.empty()) {
      ::unlink(path_.c_str());
      return ::ftruncate(fd_.get(), 0) == 0;
    }
    const std::string text = formatRecord(record);
    if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t put = ::write(fd_.get(), text.data() + done, text.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += static_cast<std::size_t>(put);
    }
    return ::fsync(fd_.get()) == 0;
  }

 private:
  std::string path_;
  UniqueFd fd_;
};

#ifdef VELMORA_HAVE_SD_LOGIN

constexpr std::uint64_t callBound = 2'000'000;  // microseconds

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

BusPtr sessionBus() {
  sd_bus* raw = nullptr;
  if (sd_bus_open_user(&raw) < 0) return nullptr;
  return BusPtr(raw);
}

MessagePtr call(sd_bus* bus, const char* destination, const char* path, const char* interface,
                const char* member, bool autoStart,
                const std::function<bool(sd_bus_message*)>& arguments) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member) < 0) {
    return nullptr;
  }
  MessagePtr message(raw);
  if (sd_bus_message_set_auto_start(raw, autoStart ? 1 : 0) < 0 || !arguments(raw)) return nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int called = sd_bus_call(bus, raw, callBound, &error, &reply);
  sd_bus_error_free(&error);
  if (called < 0) return nullptr;
  return MessagePtr(reply);
}

// The running launcher's switch; empty when no launcher runs or it does not answer.
std::optional<bool> readSwitch(sd_bus* bus) {
  const auto reply =
      call(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get", false,
           [](sd_bus_message* m) {
             return sd_bus_message_append(m, "ss", "org.a11y.Status", "IsEnabled") >= 0;
           });
  int value = 0;
  if (!reply || sd_bus_message_read(reply.get(), "v", "b", &value) < 0) return std::nullopt;
  return value != 0;
}

// The launcher writes the setting and waits for dconf to have it before it answers. Turning it
// on starts the launcher when the session can and it is not running, with this call as its first
// message: a Qt 5 application that started before it watches for it to appear and reads the
// switch then (and only then), after the launcher has taken this call.
bool writeSwitch(sd_bus* bus, bool on) {
  return call(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set", on,
              [on](sd_bus_message* m) {
                return sd_bus_message_append(m, "ssv", "org.a11y.Status", "IsEnabled", "b",
                                             on ? 1 : 0) >= 0;
              }) != nullptr;
}

// Through dconf's writer, which may have to be started for it (as any settings write does).
bool writeSetting(sd_bus* bus, const DconfUserValue& value) {
  const std::string body = dconfChangeset(settingKey, value);
  if (body.empty()) return false;
  return call(bus, "ca.desrt.dconf", "/ca/desrt/dconf/Writer/user", "ca.desrt.dconf.Writer",
              "Change", true, [&](sd_bus_message* m) {
                return sd_bus_message_append_array(m, 'y', body.data(), body.size()) >= 0;
              }) != nullptr;
}

// The switch off, and the setting as it was before. The launcher's own write of "off" leaves
// the key set; one that was unset is reset.
void giveBack(sd_bus* bus, const DconfUserValue& before) {
  writeSwitch(bus, false);
  const std::string database = dconfUserDatabasePath();
  const auto now = readDconfUserValue(database, settingKey);
  if (now && *now != before) writeSetting(bus, before);
}

#endif

}  // namespace

std::string accessibilitySwitchRecordPath() {
  std::string state;
  if (const char* own = std::getenv("XDG_STATE_HOME"); own && *own == '/') {
    state = own;
  } else {
    const char* home = std::getenv("HOME");
    state = std::string(home ? home : "") + "/.local/state";
  }
  return state + "/velmora-desktop-helper/accessibility-switch";
}

struct AccessibilitySwitch::State {
  std::mutex lock;
  bool begun = false;
  bool holding = false;
  std::optional<Owner> self;
};

AccessibilitySwitch::AccessibilitySwitch() : state_(std::make_unique<State>()) {}

AccessibilitySwitch::~AccessibilitySwitch() { end(); }

bool AccessibilitySwitch::holding() const {
  std::lock_guard guard(state_->lock);
  return state_->holding;
}

#ifdef VELMORA_HAVE_SD_LOGIN

bool AccessibilitySwitch::begin() {
  std::lock_guard guard(state_->lock);
  auto& s = *state_;
  if (s.begun) return false;
  s.begun = true;
  s.self = ownerOf(static_cast<std::int32_t>(::getpid()));
  const auto bus = sessionBus();
  if (!s.self || !bus) return false;
  const auto path = accessibilitySwitchRecordPath();
  LockedRecord file(path);
  if (!file.ok()) return false;
  auto record = file.read();
  if (!record) return false;  // a record we cannot read is left for its writer to finish
  const bool leftOn = !record->owners.empty();
  std::erase_if(record->owners, [](const Owner& owner) { return !alive(owner); });
  if (!record->owners.empty()) {
    // Another helper holds it on: we need it on too, until we end.
    record->owners.push_back(*s.self);
    s.holding = file.write(*record);
    return false;
  }
  if (leftOn) {
    // Left by a helper that was killed: what it turned on goes back first.
    giveBack(bus.get(), record->before);
  }
  // A launcher that is not running starts with the user's setting.
  const auto before = readDconfUserValue(dconfUserDatabasePath(), settingKey);
  const auto on = readSwitch(bus.get());
  if (!before || (on && *on) || (!on && before->set && before->value)) {
    file.write(Record{});
    return false;  // on already, or a setting we could not give back exactly
  }
  Record mine{*before, {*s.self}};
  if (!file.write(mine)) return false;
  s.holding = writeSwitch(bus.get(), true);
  if (s.holding) {
    // The launcher starts the bus and publishes its address on the root window now, rather than
    // when an application first asks: Qt 5 connects through that address at once as it starts,
    // and an application that starts with the switch on and must ask first never publishes.
    call(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", false,
         [](sd_bus_message*) { return true; });
  } else {
    giveBack(bus.get(), *before);
    file.write(Record{});
  }
  return s.holding;
}

void AccessibilitySwitch::end() {
  std::lock_guard guard(state_->lock);
  auto& s = *state_;
  if (!s.holding) return;
  s.holding = false;
  LockedRecord file(accessibilitySwitchRecordPath());
  if (!file.ok()) return;
  auto record = file.read();
  if (!record) return;
  const Owner self = *s.self;
  std::erase_if(record->owners, [&](const Owner& owner) { return owner == self || !alive(owner); });
  if (record->owners.empty()) {
    if (const auto bus = sessionBus()) giveBack(bus.get(), record->before);
  }
  file.write(*record);
}

#else  // without sd-bus there is no switch to turn

bool AccessibilitySwitch::begin() { return false; }
void AccessibilitySwitch::end() {}

#endif

}  // namespace velmora::platform::linux_os
