#include "desktop/localized_contains.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/usearch.h>
#include <unicode/ustring.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora {
namespace {

struct CollatorCloser {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};
struct SearchCloser {
  void operator()(UStringSearch* search) const { usearch_close(search); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;
using SearchPtr = std::unique_ptr<UStringSearch, SearchCloser>;

CollatorPtr openCollator(const char* locale) {
  UErrorCode status = U_ZERO_ERROR;
  CollatorPtr collator(ucol_open(locale, &status));
  if (U_FAILURE(status) || !collator) return nullptr;
  // Secondary strength: base letters and accents count, case does not.
  ucol_setStrength(collator.get(), UCOL_SECONDARY);
  return collator;
}

// The C and POSIX locales ("en_US_POSIX" to ICU) collate by code point, upper case apart from
// lower case, which would make the containment case-sensitive; they name no language, so the
// root rules stand in for them.
bool namesALanguage(const char* locale) {
  char variant[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  uloc_getVariant(locale, variant, sizeof variant, &status);
  return U_SUCCESS(status) && std::string_view(variant) != "POSIX";
}

// Opened once and then only read; a collator that is not modified may be shared.
const UCollator* sharedCollator() {
  static const CollatorPtr collator = [] {
    const char* user = uloc_getDefault();
    if (namesALanguage(user)) {
      if (auto opened = openCollator(user)) return opened;
    }
    return openCollator("");
  }();
  return collator.get();
}

std::u16string toUtf16(std::string_view text) {
  std::u16string units(text.size(), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()),
                       &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  if (U_FAILURE(status)) return {};
  units.resize(static_cast<std::size_t>(length));
  return units;
}

}  // namespace

namespace {

bool searchContains(std::string_view text, std::string_view needle);

// The answer depends on the two texts alone (the collator never changes), and a desktop shows
// the same titles and owner names listing after listing and check after check, so answers are
// kept; opening a search is the costly part of a row.
class AnswerMemo {
 public:
  std::optional<bool> find(const std::string& key) {
    std::lock_guard guard(lock_);
    const auto known = answers_.find(key);
    return known == answers_.end() ? std::nullopt : std::optional(known->second);
  }
  void keep(std::string key, bool answer) {
    constexpr std::size_t keptAnswers = 1024;
    std::lock_guard guard(lock_);
    if (answers_.size() >= keptAnswers) answers_.clear();
    answers_.emplace(std::move(key), answer);
  }

 private:
  std::mutex lock_;
  std::unordered_map<std::string, bool> answers_;
};

}  // namespace

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view needle) {
  if (needle.empty() || text.empty()) return false;
  static AnswerMemo memo;
  // The text's length first, so that no two pairs of texts make the same key.
  std::string key = std::to_string(text.size());
  key.push_back(':');
  key.append(text).append(needle);
  if (const auto known = memo.find(key)) return *known;
  const bool answer = searchContains(text, needle);
  memo.keep(std::move(key), answer);
  return answer;
}

namespace {

bool searchContains(std::string_view text, std::string_view needle) {
  const UCollator* collator = sharedCollator();
  const std::u16string haystack = toUtf16(text);
  const std::u16string pattern = toUtf16(needle);
  if (collator == nullptr || haystack.empty() || pattern.empty()) return false;
  UErrorCode status = U_ZERO_ERROR;
  SearchPtr search(usearch_openFromCollator(
      reinterpret_cast<const UChar*>(pattern.data()), static_cast<int32_t>(pattern.size()),
      reinterpret_cast<const UChar*>(haystack.data()), static_cast<int32_t>(haystack.size()),
      collator, nullptr, &status));
  if (U_FAILURE(status) || !search) return false;
  const int32_t found = usearch_first(search.get(), &status);
  return U_SUCCESS(status) && found != USEARCH_DONE;
}

}  // namespace
}  // namespace velmora
