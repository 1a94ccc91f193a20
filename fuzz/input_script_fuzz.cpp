// The input script's checks given any JSON as the request's arguments: a script is either
// refused with a HelperError or read into events that keep every limit the checks promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/globals.h"
#include "core/helper_error.h"
#include "input/input_script.h"

namespace {

using velmora::InputScript;

// What a script that was read must satisfy; anything else is a fault in the checks.
bool keepsTheLimits(const InputScript& script) {
  if (script.events.empty() || script.events.size() > velmora::maxScriptEvents) return false;
  if (!script.expected && !script.bounds) return false;
  std::size_t textUnits = 0;
  int buttonsHeld = 0;
  for (const auto& event : script.events) {
    const bool ok = std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, velmora::PointerScroll>) {
            const auto inRange = [](std::int32_t d) {
              return d >= -velmora::maxScrollDelta && d <= velmora::maxScrollDelta &&
                     d % velmora::scrollDeltaStep == 0;
            };
            return inRange(e.deltaX) && inRange(e.deltaY) && (e.deltaX != 0 || e.deltaY != 0);
          } else if constexpr (std::is_same_v<E, velmora::PointerButton>) {
            buttonsHeld += e.pressed ? 1 : -1;
            return buttonsHeld == 0 || buttonsHeld == 1;
          } else if constexpr (std::is_same_v<E, velmora::TypedText>) {
            textUnits += e.units.size();
            if (e.units.empty() || e.clusterEnds.empty()) return false;
            if (e.clusterEnds.back() != e.units.size()) return false;
            std::size_t previous = 0;
            for (const auto end : e.clusterEnds) {
              if (end <= previous) return false;
              previous = end;
            }
            for (const char16_t unit : e.units) {
              if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) return false;
            }
            return true;
          } else {
            return true;
          }
        },
        event);
    if (!ok) return false;
  }
  return textUnits <= velmora::maxTextUnits && buttonsHeld == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::installGlobals(77);  // the key-name table comes with the globals
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto args = nlohmann::json::parse(bytes, nullptr, false);
  if (args.is_discarded()) return 0;
  try {
    const InputScript script = velmora::readInputScript(args);
    if (!keepsTheLimits(script)) std::abort();
  } catch (velmora::HelperError) {
    // refused, as the request would be
  }
  return 0;
}
