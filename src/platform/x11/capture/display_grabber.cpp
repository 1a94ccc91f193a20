#include "platform/x11/capture/display_grabber.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/shm.h>

#include <bit>
#include <cstring>

#include "platform/x11/connection/xcb_owned_reply.h"
#include "platform/x11/connection/xcb_reply_wait.h"

namespace velmora::x11 {
namespace {

constexpr std::int64_t kMaxSide = 16384;
constexpr std::int64_t kMaxPixels = 16777216;

bool sizeAcceptable(std::int64_t w, std::int64_t h) {
  return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
}

// How one ZPixmap pixel of a drawable is laid out in the bytes the server returns.
struct PixelLayout {
  std::uint8_t bitsPerPixel = 0;
  std::uint8_t scanlinePad = 32;
  bool msbFirst = false;
  std::uint32_t red = 0, green = 0, blue = 0;
};

std::optional<PixelLayout> layoutFor(xcb_connection_t* c, const xcb_screen_t* screen,
                                     std::uint8_t depth, xcb_visualid_t visual) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  PixelLayout layout;
  layout.msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem != 0; xcb_format_next(&f)) {
    if (f.data->depth == depth) {
      layout.bitsPerPixel = f.data->bits_per_pixel;
      layout.scanlinePad = f.data->scanline_pad;
    }
  }
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem != 0; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem != 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == visual) {
        layout.red = v.data->red_mask;
        layout.green = v.data->green_mask;
        layout.blue = v.data->blue_mask;
      }
    }
  }
  if ((layout.bitsPerPixel != 32 && layout.bitsPerPixel != 24) || layout.red == 0 ||
      layout.green == 0 || layout.blue == 0) {
    return std::nullopt;
  }
  return layout;
}

std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
  const int shift = std::countr_zero(mask);
  const int width = std::popcount(mask);
  const std::uint32_t v = (pixel & mask) >> shift;
  if (width == 8) return static_cast<std::uint8_t>(v);
  const std::uint32_t maxValue = (width >= 32) ? 0xffffffffU : ((1U << width) - 1U);
  return static_cast<std::uint8_t>((static_cast<std::uint64_t>(v) * 255U + maxValue / 2) /
                                   maxValue);
}

// Room for a frame of `bytes`, untouched. A large frame is mapped on its own and unmapped when it
// is freed (heap_release.h), so every capture faults its pages in afresh; as huge pages that is a
// fault every 2 MiB instead of every 4 KiB. Only advice: without transparent huge pages, or
// for a frame that came from the heap, the frame is the same.
void reserveFrame(std::vector<std::uint8_t>& pixels, std::size_t bytes) {
  pixels.reserve(bytes);
  constexpr std::size_t hugePage = 2 * 1024 * 1024;
  if (bytes < 2 * hugePage) return;
  constexpr std::uintptr_t page = 4096;
  const auto begin = reinterpret_cast<std::uintptr_t>(pixels.data()) & ~(page - 1);
  const auto end =
      (reinterpret_cast<std::uintptr_t>(pixels.data()) + bytes + page - 1) & ~(page - 1);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Where the pixels read lie in the area an image shows: the area is width x height, the pixels
// read cover its part from (left, top). Usually the pixels read are the whole area.
struct Placement {
  std::int32_t width = 0, height = 0;
  std::int32_t left = 0, top = 0;
};

// Converts server pixels (srcW x srcH, placed in `area`) to RGBA at outW x outH, nearest sample
// when the sizes differ. What of the area the pixels do not cover is black.
GrabbedImage convert(const std::uint8_t* data, std::size_t length, std::int32_t srcW,
                     std::int32_t srcH, const Placement& area, const PixelLayout& layout,
                     std::int32_t outW, std::int32_t outH, GrabPixelOrder order, bool* ok) {
  GrabbedImage image;
  image.order = order;
  const bool bgrx = order == GrabPixelOrder::bgrx;
  const std::size_t bytesPerPixel = layout.bitsPerPixel / 8U;
  const std::size_t padBits = layout.scanlinePad == 0 ? 32U : layout.scanlinePad;
  const std::size_t stride =
      ((static_cast<std::size_t>(srcW) * layout.bitsPerPixel + padBits - 1) / padBits) * padBits /
      8U;
  if (stride * static_cast<std::size_t>(srcH) > length) {
    *ok = false;
    return image;
  }
  *ok = true;
  image.width = outW;
  image.height = outH;
  const std::size_t outBytes = static_cast<std::size_t>(outW) * static_cast<std::size_t>(outH) * 4U;
  const bool plainBgrx = layout.bitsPerPixel == 32 && !layout.msbFirst && layout.red == 0xff0000U &&
                         layout.green == 0xff00U && layout.blue == 0xffU;
  const bool whole = area.left == 0 && area.top == 0 && area.width == srcW && area.height == srcH;
  if (plainBgrx && bgrx && whole && outW == srcW && outH == srcH) {
    // The server's own layout at the size wanted: rows copied as they are, in one pass (no
    // zero-filling first).
    const std::size_t rowBytes = static_cast<std::size_t>(outW) * 4U;
    reserveFrame(image.rgba, outBytes);
    if (stride == rowBytes) {
      image.rgba.assign(data, data + outBytes);
      return image;
    }
    for (std::int32_t y = 0; y < outH; ++y) {
      const std::uint8_t* row = data + static_cast<std::size_t>(y) * stride;
      image.rgba.insert(image.rgba.end(), row, row + rowBytes);
    }
    return image;
  }
  reserveFrame(image.rgba, outBytes);
  image.rgba.resize(outBytes);
  // The source column (row) each output column (row) samples; -1 where the area has no pixels.
  const auto sample = [](std::int32_t i, std::int32_t outSide, std::int32_t areaSide,
                         std::int32_t offset, std::int32_t srcSide) {
    const auto s = static_cast<std::int32_t>((static_cast<std::int64_t>(i) * 2 + 1) * areaSide /
                                             (static_cast<std::int64_t>(outSide) * 2)) -
                   offset;
    return s >= 0 && s < srcSide ? s : -1;
  };
  std::vector<std::int32_t> columns(static_cast<std::size_t>(outW));
  for (std::int32_t x = 0; x < outW; ++x) {
    columns[static_cast<std::size_t>(x)] = sample(x, outW, area.width, area.left, srcW);
  }
  const int r = bgrx ? 2 : 0;
  const int b = bgrx ? 0 : 2;
  for (std::int32_t y = 0; y < outH; ++y) {
    const std::int32_t sy = sample(y, outH, area.height, area.top, srcH);
    const std::uint8_t* row = data + static_cast<std::size_t>(std::max(sy, 0)) * stride;
    std::uint8_t* out = image.rgba.data() + static_cast<std::size_t>(y) * outW * 4U;
    for (std::int32_t x = 0; x < outW; ++x, out += 4) {
      const std::int32_t sx = columns[static_cast<std::size_t>(x)];
      if (sy < 0 || sx < 0) {
        out[3] = 0xff;
        continue;
      }
      const std::uint8_t* p = row + static_cast<std::size_t>(sx) * bytesPerPixel;
      if (plainBgrx) {
        out[r] = p[2];
        out[1] = p[1];
        out[b] = p[0];
      } else {
        std::uint32_t pixel = 0;
        for (std::size_t b = 0; b < bytesPerPixel; ++b) {
          const std::size_t index = layout.msbFirst ? b : bytesPerPixel - 1 - b;
          pixel = (pixel << 8) | p[index];
        }
        out[r] = channel(pixel, layout.red);
        out[1] = channel(pixel, layout.green);
        out[b] = channel(pixel, layout.blue);
      }
      out[3] = 0xff;
    }
  }
  return image;
}

// A System V segment the server writes images into. Marked for removal as soon as both sides
// are attached, so it never outlives the two processes.
class SharedSegment {
 public:
  static std::unique_ptr<SharedSegment> create(xcb_connection_t* c, std::size_t size) {
    // 0600: only this user's processes (the server among them, for a local session) can read
    // the screen contents it will hold.
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return nullptr;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return nullptr;
    }
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    const bool attached = xcbSucceeded(c, xcb_shm_attach_checked(c, seg, id, 0));
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
      shmdt(addr);
      return nullptr;
    }
    return std::unique_ptr<SharedSegment>(
        new SharedSegment(c, seg, static_cast<std::uint8_t*>(addr), size));
  }
  ~SharedSegment() {
    xcb_shm_detach(c_, seg_);
    flushWhenWritable(c_);
    shmdt(addr_);
  }
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  xcb_shm_seg_t seg() const { return seg_; }
  const std::uint8_t* data() const { return addr_; }
  std::size_t size() const { return size_; }

 private:
  SharedSegment(xcb_connection_t* c, xcb_shm_seg_t seg, std::uint8_t* addr, std::size_t size)
      : c_(c), seg_(seg), addr_(addr), size_(size) {}
  xcb_connection_t* c_;
  xcb_shm_seg_t seg_;
  std::uint8_t* addr_;
  std::size_t size_;
};

GrabFailure failureOf(ReplyWait wait) {
  switch (wait) {
    case ReplyWait::canceled:
      return GrabFailure::canceled;
    case ReplyWait::timedOut:
      return GrabFailure::timedOut;
    default:
      return GrabFailure::serverError;
  }
}

GrabOutcome failed(GrabFailure f) { return GrabOutcome{std::nullopt, f}; }

}  // namespace

struct X11DisplayGrabber::Impl {
  xcb_connection_t* c;
  xcb_screen_t* screen;
  bool shmUsable = false;
  bool redirected = false;
  std::unique_ptr<SharedSegment> segment;

  // Reads (x, y, w, h) of a drawable with the given depth and visual, placed in `area`.
  GrabOutcome read(xcb_drawable_t drawable, std::uint8_t depth, xcb_visualid_t visual,
                   std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                   const Placement& area, std::int32_t outW, std::int32_t outH,
                   const GrabOptions& options) {
    if (options.canceled && options.canceled()) return failed(GrabFailure::canceled);
    const auto layout = layoutFor(c, screen, depth, visual);
    if (!layout) return failed(GrabFailure::unsupportedFormat);
    const std::size_t needed =
        static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * (layout->bitsPerPixel / 8U) +
        64U * static_cast<std::size_t>(h);
    if (shmUsable && (!segment || segment->size() < needed)) {
      segment.reset();
      segment = SharedSegment::create(c, needed);
      if (!segment) shmUsable = false;  // a remote or restricted server: plain GetImage from now
    }
    bool ok = false;
    if (shmUsable && segment) {
      auto cookie =
          xcb_shm_get_image(c, drawable, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                            static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0U,
                            XCB_IMAGE_FORMAT_Z_PIXMAP, segment->seg(), 0);
      void* raw = nullptr;
      const ReplyWait wait =
          waitForReply(c, cookie.sequence, &raw, options.canceled, options.timeout);
      XcbOwned<xcb_shm_get_image_reply_t> reply{static_cast<xcb_shm_get_image_reply_t*>(raw)};
      if (wait != ReplyWait::arrived) return failed(failureOf(wait));
      const std::size_t length = std::min<std::size_t>(reply->size, segment->size());
      GrabbedImage image =
          convert(segment->data(), length, w, h, area, *layout, outW, outH, options.order, &ok);
      if (!ok) return failed(GrabFailure::serverError);
      return GrabOutcome{std::move(image), std::nullopt};
    }
    auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable,
                                static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0U);
    void* raw = nullptr;
    const ReplyWait wait =
        waitForReply(c, cookie.sequence, &raw, options.canceled, options.timeout);
    XcbOwned<xcb_get_image_reply_t> reply{static_cast<xcb_get_image_reply_t*>(raw)};
    if (wait != ReplyWait::arrived) return failed(failureOf(wait));
    GrabbedImage image = convert(xcb_get_image_data(reply.get()),
                                 static_cast<std::size_t>(xcb_get_image_data_length(reply.get())),
                                 w, h, area, *layout, outW, outH, options.order, &ok);
    if (!ok) return failed(GrabFailure::serverError);
    return GrabOutcome{std::move(image), std::nullopt};
  }
};

X11DisplayGrabber::X11DisplayGrabber(xcb_connection_t* connection, xcb_screen_t* screen,
                                     bool allowSharedMemory, bool allowComposite)
    : impl_(std::make_unique<Impl>()) {
  impl_->c = connection;
  impl_->screen = screen;
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
  if (allowSharedMemory && shm != nullptr && shm->present != 0) {
    auto version = xcbReply<xcb_shm_query_version_reply_t>(connection, xcb_shm_query_version_reply,
                                                           xcb_shm_query_version(connection));
    impl_->shmUsable = version != nullptr;
  }
  const xcb_query_extension_reply_t* composite =
      xcb_get_extension_data(connection, &xcb_composite_id);
  if (allowComposite && composite != nullptr && composite->present != 0) {
    auto version = xcbReply<xcb_composite_query_version_reply_t>(
        connection, xcb_composite_query_version_reply,
        xcb_composite_query_version(connection, 0, 4));
    // NameWindowPixmap needs 0.2.
    if (version && (version->major_version > 0 || version->minor_version >= 2)) {
      impl_->redirected =
          xcbSucceeded(connection, xcb_composite_redirect_subwindows_checked(
                                       connection, screen->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    }
  }
}

X11DisplayGrabber::~X11DisplayGrabber() {
  impl_->segment.reset();
  if (impl_->redirected) {
    xcb_composite_unredirect_subwindows(impl_->c, impl_->screen->root,
                                        XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    flushWhenWritable(impl_->c);
  }
}

bool X11DisplayGrabber::usesSharedMemory() const { return impl_->shmUsable; }
void X11DisplayGrabber::releaseSharedSegment() { impl_->segment.reset(); }
bool X11DisplayGrabber::keepsWindowContents() const { return impl_->redirected; }

GrabOutcome X11DisplayGrabber::grabRegion(std::int32_t x, std::int32_t y, std::int32_t width,
                                          std::int32_t height, std::int32_t outWidth,
                                          std::int32_t outHeight, const GrabOptions& options) {
  if (!sizeAcceptable(width, height) || !sizeAcceptable(outWidth, outHeight)) {
    return failed(GrabFailure::invalidSize);
  }
  const xcb_screen_t* s = impl_->screen;
  if (x < 0 || y < 0 || static_cast<std::int64_t>(x) + width > s->width_in_pixels ||
      static_cast<std::int64_t>(y) + height > s->height_in_pixels) {
    return failed(GrabFailure::outsideScreen);
  }
  if (impl_->redirected) {
    // With windows redirected, the server copies their contents to the screen when it next goes
    // idle; a round trip first lets it do so, so the grab sees what was drawn before it.
    auto settled = xcbReply<xcb_get_input_focus_reply_t>(impl_->c, xcb_get_input_focus_reply,
                                                         xcb_get_input_focus(impl_->c));
    if (!settled) return failed(GrabFailure::serverError);
  }
  return impl_->read(s->root, s->root_depth, s->root_visual, x, y, width, height,
                     Placement{width, height, 0, 0}, outWidth, outHeight, options);
}

GrabOutcome X11DisplayGrabber::grabWindowArea(xcb_window_t topLevel, const GrabRect& area,
                                              std::int32_t outWidth, std::int32_t outHeight,
                                              const GrabOptions& options) {
  if (!sizeAcceptable(area.width, area.height) || !sizeAcceptable(outWidth, outHeight)) {
    return failed(GrabFailure::invalidSize);
  }
  xcb_connection_t* c = impl_->c;
  const xcb_screen_t* s = impl_->screen;
  if (topLevel == s->root || topLevel == XCB_NONE) return failed(GrabFailure::noSuchWindow);
  // One round trip: that it is still a viewable child of the root, and where it lies.
  const auto treeCookie = xcb_query_tree(c, topLevel);
  const auto attributesCookie = xcb_get_window_attributes(c, topLevel);
  const auto geometryCookie = xcb_get_geometry(c, topLevel);
  const auto originCookie = xcb_translate_coordinates(c, topLevel, s->root, 0, 0);
  auto tree = xcbReply<xcb_query_tree_reply_t>(c, xcb_query_tree_reply, treeCookie);
  auto attributes = xcbReply<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes_reply,
                                                                attributesCookie);
  auto geometry = xcbReply<xcb_get_geometry_reply_t>(c, xcb_get_geometry_reply, geometryCookie);
  auto origin =
      xcbReply<xcb_translate_coordinates_reply_t>(c, xcb_translate_coordinates_reply, originCookie);
  if (!tree || !attributes || !geometry || !origin || tree->parent != s->root ||
      attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
    return failed(GrabFailure::noSuchWindow);
  }
  // The top-level's outer rectangle on the root: its pixmap holds its border too.
  const std::int64_t border = geometry->border_width;
  const std::int64_t topX = origin->dst_x - border;
  const std::int64_t topY = origin->dst_y - border;
  // The part of the area the window's pixels cover: on the top-level, and without Composite on
  // the screen as well.
  std::int64_t left = std::max<std::int64_t>(area.x, topX);
  std::int64_t top = std::max<std::int64_t>(area.y, topY);
  std::int64_t right = std::min<std::int64_t>(std::int64_t{area.x} + area.width,
                                              topX + geometry->width + 2 * border);
  std::int64_t bottom = std::min<std::int64_t>(std::int64_t{area.y} + area.height,
                                               topY + geometry->height + 2 * border);
  if (!impl_->redirected) {
    left = std::max<std::int64_t>(left, 0);
    top = std::max<std::int64_t>(top, 0);
    right = std::min<std::int64_t>(right, s->width_in_pixels);
    bottom = std::min<std::int64_t>(bottom, s->height_in_pixels);
  }
  if (right <= left || bottom <= top) return failed(GrabFailure::outsideScreen);
  const auto w = static_cast<std::int32_t>(right - left);
  const auto h = static_cast<std::int32_t>(bottom - top);
  const Placement placement{area.width, area.height, static_cast<std::int32_t>(left - area.x),
                            static_cast<std::int32_t>(top - area.y)};

  if (impl_->redirected) {
    const xcb_pixmap_t id = xcb_generate_id(c);
    if (!xcbSucceeded(c, xcb_composite_name_window_pixmap_checked(c, topLevel, id))) {
      return failed(GrabFailure::noSuchWindow);
    }
    XcbPixmap pixmap(c, id);
    return impl_->read(
        pixmap.id(), geometry->depth, attributes->visual, static_cast<std::int32_t>(left - topX),
        static_cast<std::int32_t>(top - topY), w, h, placement, outWidth, outHeight, options);
  }
  // No Composite: what the screen shows there.
  return impl_->read(s->root, s->root_depth, s->root_visual, static_cast<std::int32_t>(left),
                     static_cast<std::int32_t>(top), w, h, placement, outWidth, outHeight, options);
}

GrabOutcome X11DisplayGrabber::grabWindow(xcb_window_t window, bool includeFrame,
                                          std::int32_t outWidth, std::int32_t outHeight,
                                          const GrabOptions& options) {
  if (!sizeAcceptable(outWidth, outHeight)) return failed(GrabFailure::invalidSize);
  xcb_connection_t* c = impl_->c;
  const xcb_window_t root = impl_->screen->root;
  if (window == root || window == XCB_NONE) return failed(GrabFailure::noSuchWindow);
  xcb_window_t top = window;
  for (int depth = 0;; ++depth) {
    auto tree = xcbReply<xcb_query_tree_reply_t>(c, xcb_query_tree_reply, xcb_query_tree(c, top));
    if (!tree || depth > 64) return failed(GrabFailure::noSuchWindow);
    if (tree->parent == root) break;
    top = tree->parent;
  }
  const xcb_window_t shown = includeFrame ? top : window;
  auto geometry =
      xcbReply<xcb_get_geometry_reply_t>(c, xcb_get_geometry_reply, xcb_get_geometry(c, shown));
  auto origin = xcbReply<xcb_translate_coordinates_reply_t>(
      c, xcb_translate_coordinates_reply, xcb_translate_coordinates(c, shown, root, 0, 0));
  if (!geometry || !origin) return failed(GrabFailure::noSuchWindow);
  // The whole top-level includes its border; a client inside a frame is its own rectangle.
  const std::int32_t border = shown == top ? geometry->border_width : 0;
  const GrabRect area{origin->dst_x - border, origin->dst_y - border, geometry->width + 2 * border,
                      geometry->height + 2 * border};
  return grabWindowArea(top, area, outWidth, outHeight, options);
}

}  // namespace velmora::x11
