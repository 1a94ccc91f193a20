// The desktop's accessibility switch (org.a11y.Status IsEnabled on the session bus), on for as
// long as a helper serves and given back as it was when the last one ends.
//
// Qt and Chromium publish their controls on the accessibility bus only while the switch is on,
// so with it off their password fields cannot be told from other fields. The helper turns it on
// when it starts serving and it was off, and turns it off again when it ends. The bus launcher
// mirrors the switch into the user's setting org.gnome.desktop.interface toolkit-accessibility
// (dconf); giving back restores that setting too, to exactly what it held (unset included).
//
// A record in the user's state folder ($XDG_STATE_HOME, ~/.local/state) says what was there
// before and which helpers (pid and start time) need the switch on. It is written before the
// switch is turned on, so that a helper killed outright leaves it: the next helper to start, or
// the last one still running when it ends, gives back what it says. A second helper that finds
// the switch on because of the first adds itself to the record, and the switch stays on until
// both have ended. The record is locked (flock) while it is read and written.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace velmora::platform::linux_os {

class AccessibilitySwitch {
 public:
  AccessibilitySwitch();
  // Gives back what this helper turned on (see end).
  ~AccessibilitySwitch();
  AccessibilitySwitch(const AccessibilitySwitch&) = delete;
  AccessibilitySwitch& operator=(const AccessibilitySwitch&) = delete;

  // Gives back what a helper that is gone left on, then turns the switch on if it is off. The
  // session's bus launcher is started for it when it is not running (as the first GTK
  // application would). Once per helper; nothing before it is called, so a helper that never
  // serves (the self-check) changes nothing.
  // True when this call turned it on: applications take it in over the next moments.
  bool begin();
  // Leaves the record; the last helper in it turns the switch off and restores the setting.
  void end();

  // True while this helper holds the switch on (it turned it on, or another helper had).
  bool holding() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The record's file, from the environment.
std::string accessibilitySwitchRecordPath();

}  // namespace velmora::platform::linux_os
