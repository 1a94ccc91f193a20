// Typed reads of property-list values as the system hands them over (window-list entries, the
// session dictionary, Accessibility values): a value of another type reads as empty. Strings
// cross the seam as UTF-8, with unpaired UTF-16 surrogates repaired to U+FFFD.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/macos/cf_ref.h"

namespace velmora::platform::macos {

std::optional<std::string> stringOf(CFTypeRef value);
std::optional<std::int64_t> integerOf(CFTypeRef value);
std::optional<bool> booleanOf(CFTypeRef value);
// The value under key when the dictionary is one; null otherwise.
CFTypeRef valueAt(CFDictionaryRef dictionary, CFStringRef key);

// Empty when the text is not UTF-8.
CfRef<CFStringRef> cfString(std::string_view text);
NSString* nsString(std::string_view text);
std::optional<std::string> utf8Of(NSString* text);

// A platform error as the helper carries it: an exception whose message is the description;
// null for no error, so that "neither a result nor an error" stays visible to the caller.
std::exception_ptr errorOf(NSError* error);
// An error of the backend's own, for a failure the system reports without an NSError.
std::exception_ptr failure(const char* what);

}  // namespace velmora::platform::macos
