// The Accessibility service over X11: an application is a process, its windows are its client
// windows, and what the service reads of a window (position, size, title, minimized, focused) the
// X server knows. An application's focused control, and whether it is a password entry, come
// from the accessibility bus; without one (or for an application not on it) those reads fail,
// so the operations' fallbacks apply.
#include <xcb/xcb.h>

#include <chrono>

#include "platform/linux/bus_control.h"
#include "platform/linux/protected_processes.h"
#include "platform/x11/connection/xcb_reply_wait.h"
#include "platform/x11/x11_platform.h"

namespace velmora::platform::x11 {

namespace {

class X11Element final : public AxElement::Handle {
 public:
  X11Element(std::int32_t pid, xcb_window_t window) : pid_(pid), window_(window) {}
  bool sameAs(const Handle& other) const override {
    const auto* element = dynamic_cast<const X11Element*>(&other);
    return element && element->pid_ == pid_ && element->window_ == window_;
  }
  std::int32_t pid() const { return pid_; }
  xcb_window_t window() const { return window_; }  // none for an application
  bool isApplication() const { return window_ == XCB_WINDOW_NONE; }

 private:
  std::int32_t pid_;
  xcb_window_t window_;
};

std::chrono::steady_clock::time_point readDeadline() {
  return std::chrono::steady_clock::now() + velmora::x11::accessibilityReadBound;
}

const X11Element* elementOf(const AxElement& element) {
  return dynamic_cast<const X11Element*>(element.handle());
}

AxElement makeElement(std::int32_t pid, xcb_window_t window) {
  return AxElement(std::make_shared<const X11Element>(pid, window));
}

// The window an element names, as long as it is still that process's window.
std::optional<ClientWindow> windowOf(X11Desktop& desktop, const AxElement& element) {
  const auto* x = elementOf(element);
  if (!x || x->isApplication()) return std::nullopt;
  const auto session = desktop.session();
  if (!session) return std::nullopt;
  auto window = desktop.window(*session, x->window());
  if (!window || window->ownerPid != x->pid()) return std::nullopt;
  return window;
}

bool isActiveWindow(X11Desktop& desktop, xcb_window_t window) {
  const auto session = desktop.session();
  if (!session) return false;
  return desktop.activeWindow(*session) == window;
}

// Acting on a window: never on one of a login, authentication or lock-screen program.
template <class Request>
void actOn(X11Desktop& desktop, const AxElement& element, const Request& request) {
  const auto window = windowOf(desktop, element);
  if (!window || !window->ownerPid || linux_os::isProtectedProcess(*window->ownerPid)) return;
  if (const auto session = desktop.session()) request(*session, window->client);
}

}  // namespace

// GTK's bus launcher publishes the address as a text property of the root window.
std::optional<std::string> X11Desktop::publishedAccessibilityBus() {
  const velmora::x11::ReplyDeadline deadline(velmora::x11::accessibilityReadBound);
  const auto session = this->session();
  if (!session) return std::nullopt;
  xcb_connection_t* c = session->connection();
  static constexpr char name[] = "AT_SPI_BUS";
  const auto atom = waitReply<xcb_intern_atom_reply_t>(
      c, xcb_intern_atom(c, 1, sizeof name - 1, name), xcb_intern_atom_reply);
  if (!atom || atom->atom == XCB_ATOM_NONE) return std::nullopt;
  const auto property = waitReply<xcb_get_property_reply_t>(
      c, xcb_get_property(c, 0, session->root(), atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
      xcb_get_property_reply);
  if (!property || property->format != 8) return std::nullopt;
  const auto length = static_cast<std::size_t>(xcb_get_property_value_length(property.get()));
  if (length == 0) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(property.get())), length);
}

bool X11Accessibility::isProcessTrusted() {
  const auto session = desktop_.liveSession();
  return session && session->hasXtest();
}

AxElement X11Accessibility::createApplication(std::int32_t pid) {
  return makeElement(pid, XCB_WINDOW_NONE);
}

// Every read is bounded already: its replies are waited for accessibilityReadBound at most, all
// of them together, which is the timeout the callers set; there is nothing to set per element.
bool X11Accessibility::setMessagingTimeout(const AxElement& element, double) {
  return elementOf(element) != nullptr || linux_os::isBusControl(element);
}

std::optional<std::string> X11Accessibility::copyString(const AxElement& element,
                                                        std::string_view attribute) {
  const velmora::x11::ReplyDeadline deadline(velmora::x11::accessibilityReadBound);
  if (attribute == "AXSubrole") {
    return linux_os::controlSubrole(element);
  }
  if (attribute != "AXTitle") return std::nullopt;
  const auto window = windowOf(desktop_, element);
  if (!window) return std::nullopt;
  return window->name.value_or("");
}

std::optional<bool> X11Accessibility::copyBool(const AxElement& element,
                                               std::string_view attribute) {
  const velmora::x11::ReplyDeadline deadline(velmora::x11::accessibilityReadBound);
  if (attribute == "AXMinimized") {
    const auto window = windowOf(desktop_, element);
    if (!window) return std::nullopt;
    return window->minimized;
  }
  if (attribute == "AXFocused" || attribute == "AXMain") {
    const auto window = windowOf(desktop_, element);
    if (!window) return std::nullopt;
    return isActiveWindow(desktop_, window->client);
  }
  // X has no disabled windows ("AXEnabled") and knows nothing of controls.
  return std::nullopt;
}

std::optional<AxElement> X11Accessibility::copyElement(const AxElement& element,
                                                       std::string_view attribute) {
  const velmora::x11::ReplyDeadline deadline(velmora::x11::accessibilityReadBound);
  const auto* x = elementOf(element);
  if (!x || !x->isApplication()) return std::nullopt;
  if (attribute == "AXFocusedUIElement") {
    return linux_os::focusedControl(desktop_.accessibilityBus(), x->pid(), readDeadline());
  }
  if (attribute != "AXFocusedWindow") return std::nullopt;
  const auto session = desktop_.session();
  if (!session) return std::nullopt;
  xcb_window_t active = XCB_WINDOW_NONE;
  // X11 knows one focused window for the whole desktop: an application that does not own it
  // has no focused window to report.
  if (desktop_.activeWindowOwner(*session, &active) != x->pid()) return std::nullopt;
  return makeElement(x->pid(), active);
}

std::optional<std::vector<AxElement>> X11Accessibility::copyElements(const AxElement& element,
                                                                     std::string_view attribute) {
  const velmora::x11::ReplyDeadline deadline(velmora::x11::accessibilityReadBound);
  const auto* x = elementOf(element);
  if (!x || !x->isApplication() || attribute != "AXWindows") return std::nullopt;
  const auto session = desktop_.session();
  if (!session) return std::nullopt;
  const auto windows = desktop_.windowsOf(*session, x->pid());
  if (!windows) return std::nullopt;
  std::vector<AxElement> elements;
  elements.reserve(windows->size());
  for (const auto& window : *windows) elements.push_back(makeElement(x->pid(), window.client));
  return elements;
}

std::optional<Point> X11Accessibility::copyPoint(const AxElement& element,
                                                 std::string_view attribute) {
  const velmora::x11::ReplyDeadline deadline(velmora::x11::accessibilityReadBound);
  if (attribute != "AXPosition") return std::nullopt;
  const auto window = windowOf(desktop_, element);
  if (!window || !window->bounds) return std::nullopt;
  return Point{window->bounds->x, window->bounds->y};
}

std::optional<Size> X11Accessibility::copySize(const AxElement& element,
                                               std::string_view attribute) {
  const velmora::x11::ReplyDeadline deadline(velmora::x11::accessibilityReadBound);
  if (attribute != "AXSize") return std::nullopt;
  const auto window = windowOf(desktop_, element);
  if (!window || !window->bounds) return std::nullopt;
  return Size{window->bounds->width, window->bounds->height};
}

void X11Accessibility::performAction(const AxElement& element, std::string_view action) {
  if (action != "AXRaise") return;
  actOn(desktop_, element,
        [&](ServerSession& session, xcb_window_t client) { desktop_.raise(session, client); });
}

void X11Accessibility::setBoolAttribute(const AxElement& element, std::string_view attribute,
                                        bool value) {
  // Making a window main or focused is one request on X11: activate it, unless it has the
  // focus already (an activation just gave it).
  if (value && (attribute == "AXMain" || attribute == "AXFocused")) {
    actOn(desktop_, element, [&](ServerSession& session, xcb_window_t client) {
      desktop_.activate(session, client, false);
    });
  }
}

}  // namespace velmora::platform::x11
