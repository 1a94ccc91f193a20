#include "platform/linux/protected_processes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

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

std::string readSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(4096, '\0');
  const ssize_t length = ::read(fd, text.data(), text.size());
  ::close(fd);
  text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return text;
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

bool isProtectedProcess(std::int32_t pid) {
  if (pid <= 0) return false;
  const std::string folder = "/proc/" + std::to_string(pid);
  std::vector<std::string> names;

  std::string target(4096, '\0');
  const ssize_t length = ::readlink((folder + "/exe").c_str(), target.data(), target.size());
  if (length > 0) {
    target.resize(static_cast<std::size_t>(length));
    constexpr std::string_view deleted = " (deleted)";
    if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    names.emplace_back(baseName(target));
  }
  const std::string commandLine = readSmallFile(folder + "/cmdline");
  names.emplace_back(baseName(std::string_view(commandLine.c_str())));  // argument 0
  std::string command = readSmallFile(folder + "/comm");
  if (!command.empty() && command.back() == '\n') command.pop_back();
  names.push_back(command);

  return std::any_of(names.begin(), names.end(),
                     [](const std::string& name) { return isProtectedExecutableName(name); });
}

}  // namespace velmora::platform::linux_os
