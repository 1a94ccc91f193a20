// The login session the helper belongs to, from the login manager.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "platform/platform.h"

namespace velmora::platform::linux_os {

// The helper's own login session, or else its user's graphical session; empty when there is
// neither (or the login manager is not there).
// The session counts as on the console when it sits on a seat and is that seat's active session.
// Answered from the last reading while the login manager's state has not changed since (see
// LoginSessionMemo); read afresh otherwise.
// A caller with descriptors of its own to check may check the monitor's along with them, in one
// poll: `unchanged` gets the monitor's descriptors and says whether none of them is readable. It
// is called only when there is a reading to keep, under the memo's lock.
using AlongsideCheck = std::function<bool(std::span<const int> descriptors)>;
std::optional<SessionDictionary> currentLoginSession(const AlongsideCheck& unchanged = {});

// Watches the login manager's state: a descriptor that turns readable means it may have
// changed since the monitor was opened.
class LoginChangeMonitor {
 public:
  virtual ~LoginChangeMonitor() = default;
  virtual std::span<const int> descriptors() const = 0;
};

// The last reading of the session, kept only beside a monitor opened before that reading was
// taken. Every ask first checks the monitor without waiting (one poll): no change, and the
// reading is as fresh as a new one would be, since the kernel queues the change before the file
// that changed can be read; any change, or a failed check, and the session is read afresh under
// a newly opened monitor. With no monitor to be had, every ask reads.
class LoginSessionMemo {
 public:
  using Read = std::function<std::optional<SessionDictionary>()>;
  // Null when no monitor can be opened.
  using OpenMonitor = std::function<std::unique_ptr<LoginChangeMonitor>()>;

  LoginSessionMemo(Read read, OpenMonitor open) : read_(std::move(read)), open_(std::move(open)) {}
  std::optional<SessionDictionary> current(const AlongsideCheck& unchanged = {});

 private:
  bool monitorQuiet() const;

  std::mutex lock_;
  Read read_;
  OpenMonitor open_;
  std::unique_ptr<LoginChangeMonitor> monitor_;
  // Once a monitor could not be opened, none is tried again: trying costs more than the reading.
  bool monitorUnavailable_ = false;
  std::optional<SessionDictionary> reading_{};
};

}  // namespace velmora::platform::linux_os
