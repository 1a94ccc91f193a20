#include "platform/linux/protected_processes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace velmora::platform::linux_os {

namespace {

// Whole names. Documented, with the patterns below, in docs/platform-x11.md.
constexpr std::array<std::string_view, 27> protectedNames = {
    // authentication agents and prompters without a telling part in their name
    "gcr-prompter", "gcr4-prompter", "lxqt-openssh-askpass", "gnome-keyring-prompt",
    // screen lockers
    "i3lock", "i3lock-color", "swaylock", "slock", "xlock", "xtrlock", "xsecurelock",
    "light-locker", "physlock", "betterlockscreen", "lxlock", "xlockmore", "kscreenlocker_greet",
    "gtklock", "hyprlock", "waylock", "xss-lock",
    // display managers, whose own windows are the login screen
    "gdm", "gdm3", "lightdm", "sddm", "lxdm", "xdm"};

// Parts of a name that mark it wherever they stand.
constexpr std::array<std::string_view, 6> protectedParts = {
    "polkit",       // polkit-gnome-authentication-agent-1, lxpolkit, mate-polkit, xfce-polkit ...
    "policykit",    // lxqt-policykit-agent
    "askpass",      // ssh-askpass, ksshaskpass, x11-ssh-askpass, ssh-askpass-gnome ...
    "screensaver",  // xscreensaver, gnome-screensaver, mate-screensaver, xfce4-screensaver ...
    "greeter",      // lightdm-gtk-greeter, slick-greeter, sddm-greeter ...
    "gcr-prompter",
};

// A prefix that marks a whole family of programs.
constexpr std::string_view pinentryPrefix = "pinentry";  // pinentry, pinentry-gnome3, -qt ...

std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

std::string_view baseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool isProtectedExecutableName(std::string_view name) {
  const std::string text = lowered(name);
  if (text.empty()) return false;
  if (std::find(protectedNames.begin(), protectedNames.end(), text) != protectedNames.end()) {
    return true;
  }
  for (const auto part : protectedParts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return text.starts_with(pinentryPrefix);
}

bool isProtectedProcess(const ProcEntry& process) {
  // The executable file names the program whatever it calls itself; it can be read for the
  // user's own processes.
  if (process.executable) {
    std::string_view target = *process.executable;
    constexpr std::string_view deleted = " (deleted)";
    if (target.ends_with(deleted)) target.remove_suffix(deleted.size());
    if (isProtectedExecutableName(baseName(target))) return true;
  }
  // The command name: the executable's, or a script's, cut to 15 bytes.
  if (isProtectedExecutableName(process.command)) return true;
  // Argument 0 only when neither of the above could tell: another user's process whose name
  // may have been cut.
  if (process.executable || process.command.size() < commandNameLimit) return false;
  return process.argumentZero && isProtectedExecutableName(*process.argumentZero);
}

bool isProtectedProcess(std::int32_t pid) {
  const auto process = readProcEntry(pid);
  return process && isProtectedProcess(*process);
}

}  // namespace velmora::platform::linux_os
