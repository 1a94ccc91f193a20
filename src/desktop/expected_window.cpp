#include "desktop/expected_window.h"

#include <charconv>
#include <optional>
#include <string>

#include "core/argument_readers.h"
#include "core/helper_error.h"
#include "core/identity.h"
#include "desktop/bounds_record.h"
#include "desktop/window_row.h"

namespace velmora {

std::optional<std::uint32_t> canonicalWindowNumber(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text.front() < '1' || text.front() > '9') return std::nullopt;
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // A leading digit 1-9, digits only and no overflow: the text is the number's own decimal form.
  return number;
}

nlohmann::json observeExpectedWindow(platform::Platform& platform, const nlohmann::json& expected,
                                     bool requireExactBounds, bool requireFocused) {
  if (!expected.is_object() || expected.empty()) throw HelperError::invalidRequest;
  const auto idMember = expected.find("windowId");
  if (idMember == expected.end()) throw HelperError::invalidRequest;
  const auto number = canonicalWindowNumber(*idMember);
  if (!number) throw HelperError::invalidRequest;
  const std::int64_t expectedPid = intField(expected, "processId");
  const auto ticksMember = expected.find("processStartTicks");
  if (ticksMember == expected.end() || !ticksMember->is_string()) {
    throw HelperError::invalidRequest;
  }
  const auto identityMember = expected.find("identity");
  if (identityMember == expected.end() || !identityMember->is_object()) {
    throw HelperError::invalidRequest;
  }
  const std::int64_t expectedUid = intField(*identityMember, "uid");

  const auto identity = inspectIdentity(platform);
  if (!identity) throw HelperError::operationFailed;
  const auto uid = identity->find("uid");
  if (uid == identity->end() || !uid->is_number_integer() ||
      uid->get<std::int64_t>() != expectedUid) {
    throw HelperError::operationFailed;
  }
  const auto frontPid = platform.workspace().frontmostApplicationPid();
  const auto entries = platform.windowServer().windowIncluding(*number);
  // The first entry must be the window asked for: a backend answering with another window must
  // not pass that one off as the host's.
  if (!entries || entries->empty() || entries->front().number != *number) {
    throw HelperError::operationFailed;
  }
  auto row = observeQuartzWindowRow(platform, entries->front(), *identity, frontPid);
  if (!row) throw HelperError::operationFailed;
  if ((*row)["processId"].get<std::int64_t>() != expectedPid) throw HelperError::operationFailed;
  if ((*row)["processStartTicks"] != *ticksMember) throw HelperError::operationFailed;
  if (!(*row)["enabled"].get<bool>()) throw HelperError::operationFailed;
  if (requireFocused && !(*row)["focused"].get<bool>()) throw HelperError::operationFailed;
  if (requireExactBounds) {
    const auto boundsMember = expected.find("bounds");
    if (boundsMember == expected.end() || !boundsMember->is_object()) {
      throw HelperError::invalidRequest;
    }
    const BoundsRecord wanted(*boundsMember);
    if (wanted != BoundsRecord((*row)["bounds"])) throw HelperError::operationFailed;
  }
  return std::move(*row);
}

}  // namespace velmora
