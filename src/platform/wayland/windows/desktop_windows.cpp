#include "platform/wayland/windows/desktop_windows.h"

#include <map>
#include <string>

namespace velmora::platform::wayland {
namespace {

// sway answers GET_TREE in well under a millisecond; a compositor this late is stuck.
constexpr auto ipcBound = std::chrono::seconds(1);

struct MomentSlot {
  const DesktopWindows* owner = nullptr;
  int depth = 0;
  std::shared_ptr<const DesktopLook> look;
};
thread_local MomentSlot slot;

class Moment final : public ObservationMoment {
 public:
  explicit Moment(const DesktopWindows* owner) {
    if (slot.depth++ == 0) slot.owner = owner;
  }
  ~Moment() override {
    if (--slot.depth == 0) slot = MomentSlot{};
  }
};

}  // namespace

const LookedWindow* DesktopLook::find(std::uint32_t number) const {
  for (const auto& window : windows) {
    if (window.id == number) return &window;
  }
  return nullptr;
}

const LookedWindow* DesktopLook::activated() const {
  for (const auto& window : windows) {
    if (window.activated) return &window;
  }
  return nullptr;
}

std::unique_ptr<ObservationMoment> DesktopWindows::beginMoment() {
  return std::make_unique<Moment>(this);
}

std::shared_ptr<const DesktopLook> DesktopWindows::look() {
  if (slot.depth == 0 || slot.owner != this) return lookNow();
  if (!slot.look) slot.look = lookNow();
  return slot.look;
}

std::shared_ptr<const DesktopLook> DesktopWindows::lookNow() {
  if (!ipc_) return nullptr;
  // The toplevels first: a window mapped in between is then in the tree, not missing from it.
  const auto toplevels = toplevels_.current();
  const auto reply =
      ipc_->request(SwayIpc::getTree, "", std::chrono::steady_clock::now() + ipcBound);
  if (!reply) return nullptr;
  auto windows = parseSwayTree(*reply);
  if (!windows) return nullptr;
  const auto serials = join_.join(*windows, toplevels);

  std::map<std::uint64_t, const Toplevel*> bySerial;
  for (const auto& toplevel : toplevels) bySerial.emplace(toplevel.serial, &toplevel);
  std::map<std::string, std::uint32_t> outputByName;
  for (const auto& output : connection_.outputs())
    outputByName.emplace(output.name, output.globalName);

  auto look = std::make_shared<DesktopLook>();
  look->windows.reserve(windows->size());
  for (std::size_t i = 0; i < windows->size(); ++i) {
    LookedWindow window;
    static_cast<SwayWindow&>(window) = std::move((*windows)[i]);
    window.toplevel = serials[i];
    if (const auto it = bySerial.find(serials[i]); it != bySerial.end()) {
      window.activated = it->second->activated;
      window.minimized = it->second->minimized;
    }
    if (const auto it = outputByName.find(window.output); it != outputByName.end()) {
      window.outputGlobalName = it->second;
    }
    look->windows.push_back(std::move(window));
  }
  return look;
}

std::optional<WindowPlacement> DesktopWindows::placementOf(std::uint32_t windowNumber) {
  const auto now = look();
  if (!now) return std::nullopt;
  const auto* window = now->find(windowNumber);
  if (!window || window->outputGlobalName == 0) return std::nullopt;
  return WindowPlacement{window->bounds, window->outputGlobalName,
                         window->unobscured && !window->minimized};
}

}  // namespace velmora::platform::wayland
