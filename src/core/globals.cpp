#include "core/globals.h"

#ifndef VELMORA_ORVANE_BUNDLE_ID
#error "VELMORA_ORVANE_BUNDLE_ID must be set by the build"
#endif

namespace velmora {
namespace {
Globals installed;
}

std::string_view builtInOrvaneBundleId() { return VELMORA_ORVANE_BUNDLE_ID; }

void installGlobals(std::int32_t parentPid) {
  installed.protectedBundleIds = {
      "com.apple.loginwindow",       "com.apple.SecurityAgent",
      "com.apple.securityagent",     "com.apple.LocalAuthentication.UIAgent",
      "com.apple.authorizationhost",
  };
  installed.orvaneParentPid = parentPid;
  installed.orvaneBundleId = std::string(builtInOrvaneBundleId());
  installed.blockedLaunchBundleIds = {
      // terminals
      "com.apple.Terminal", "com.googlecode.iterm2", "net.kovidgoyal.kitty", "io.alacritty",
      "com.github.wez.wezterm", "co.zeit.hyper", "dev.warp.Warp-Stable", "com.mitchellh.ghostty",
      // script and automation tools
      "com.apple.ScriptEditor2", "com.apple.Automator", "com.apple.shortcuts",
      // system utilities and installers
      "com.apple.ActivityMonitor", "com.apple.Console", "com.apple.DiskUtility",
      "com.apple.keychainaccess", "com.apple.DirectoryUtility", "com.apple.SystemProfiler",
      "com.apple.bootcampassistant", "com.apple.MigrationAssistant", "com.apple.installer",
      // the host itself
      installed.orvaneBundleId};
  installed.blockedAppKeywords = {
      "terminal", "iterm",    "uninstall",        "installer",    "install ", "setup",  "卸载",
      "安装器",   "安装程序", "アンインストール", "インストーラ", "удалить",  "установ"};
  // Without these every terminal of a Linux desktop would be launchable: the identifiers above
  // are macOS ones, and a desktop entry's name rarely says "terminal".
  installed.blockedDesktopEntryIds = {
      // terminals
      "debian-xterm", "debian-uxterm", "xterm", "uxterm", "org.gnome.Terminal", "org.gnome.Console",
      "org.gnome.Ptyxis", "org.kde.konsole", "org.kde.yakuake", "xfce4-terminal", "lxterminal",
      "mate-terminal", "qterminal", "terminator", "tilix", "com.gexperts.Tilix", "kitty",
      "Alacritty", "org.wezfurlong.wezterm", "com.mitchellh.ghostty", "foot", "footclient",
      "rxvt-unicode", "urxvt", "st", "sakura", "guake", "cool-retro-term", "io.elementary.terminal",
      "com.raggesilver.BlackBox", "deepin-terminal",
      // script and automation tools
      "idle", "idle3", "python3", "org.gnome.Boxes", "org.freedesktop.Piper",
      // system utilities and monitors
      "gnome-system-monitor", "org.gnome.SystemMonitor", "org.kde.plasma-systemmonitor",
      "org.kde.ksysguard", "xfce4-taskmanager", "lxtask", "htop", "btop", "org.gnome.DiskUtility",
      "gnome-disks", "gparted", "org.gnome.Logs", "ca.desrt.dconf-editor", "bleachbit",
      "org.gnome.baobab", "xfce4-session-logout",
      // installers and package managers
      "synaptic", "org.gnome.Software", "gnome-software", "org.kde.discover", "gdebi",
      "software-properties-gtk", "software-properties-drivers", "update-manager",
      "io.elementary.appcenter", "pamac-manager", "mintinstall", "org.gnome.PackageUpdater",
      // settings and authentication tools
      "gnome-control-center", "org.gnome.Settings", "xfce-settings-manager",
      "xfce4-settings-manager", "systemsettings", "org.kde.systemsettings", "lxqt-config",
      "org.gnome.seahorse.Application", "seahorse", "org.kde.kwalletmanager5",
      "polkit-gnome-authentication-agent-1", "lxpolkit", "users-admin", "gnome-keyring"};
  installed.blockedDesktopCategories = {"TerminalEmulator", "PackageManager", "Monitor", "Settings",
                                        "HardwareSettings"};
  installed.keyCodes = {{"a", 0},
                        {"s", 1},
                        {"d", 2},
                        {"f", 3},
                        {"h", 4},
                        {"g", 5},
                        {"z", 6},
                        {"x", 7},
                        {"c", 8},
                        {"v", 9},
                        {"b", 11},
                        {"q", 12},
                        {"w", 13},
                        {"e", 14},
                        {"r", 15},
                        {"y", 16},
                        {"t", 17},
                        {"o", 31},
                        {"u", 32},
                        {"i", 34},
                        {"p", 35},
                        {"l", 37},
                        {"j", 38},
                        {"k", 40},
                        {"n", 45},
                        {"m", 46},
                        {"enter", 36},
                        {"tab", 48},
                        {"space", 49},
                        {"backspace", 51},
                        {"escape", 53},
                        {"command", 55},
                        {"shift", 56},
                        {"alt", 58},
                        {"control", 59},
                        {"home", 115},
                        {"page_up", 116},
                        {"delete", 117},
                        {"end", 119},
                        {"page_down", 121},
                        {"arrow_left", 123},
                        {"arrow_right", 124},
                        {"arrow_down", 125},
                        {"arrow_up", 126}};
}

const Globals& globals() { return installed; }

}  // namespace velmora
