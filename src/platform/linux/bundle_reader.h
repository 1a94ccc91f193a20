// Application bundles on disk: Contents/Info.plist, the user's language's
// Contents/Resources/<language>.lproj/InfoPlist.strings, and Contents/MacOS/<CFBundleExecutable>.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velmora::platform::linux_os {

// Localization folder names to try, best first: from LANGUAGE (a colon-separated list), else the
// first set of LC_ALL, LC_MESSAGES and LANG, then English and Base. "de_DE.UTF-8" offers de_DE,
// de-DE and de.
std::vector<std::string> preferredLocalizations(
    const std::function<const char*(const char*)>& environment);

// Reads the bundle folder; empty when it is no folder or has no readable Info.plist dictionary.
std::optional<BundleInfo> readBundle(const std::string& bundlePath,
                                     const std::vector<std::string>& localizations);

// The bundle folder around an executable at <bundle>.app/Contents/MacOS/<name>, if it is one.
std::optional<std::string> enclosingBundle(const std::string& executablePath);

}  // namespace velmora::platform::linux_os
