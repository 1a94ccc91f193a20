#include "platform/macos/bitmap_image.h"

#include "platform/macos/cf_ref.h"

namespace velmora::platform::macos {

std::shared_ptr<Image> bitmapOf(CGImageRef image) {
  // Far beyond any capture the helper asks for; keeps a bad size from a huge allocation.
  constexpr std::size_t maxSide = 32768;
  if (!image) return nullptr;
  const std::size_t width = CGImageGetWidth(image);
  const std::size_t height = CGImageGetHeight(image);
  if (width == 0 || height == 0 || width > maxSide || height > maxSide) return nullptr;
  auto frame = std::make_shared<Image>();
  frame->width = static_cast<std::int64_t>(width);
  frame->height = static_cast<std::int64_t>(height);
  frame->bytesPerRow = static_cast<std::int64_t>(width * 4);
  frame->pixels.resize(width * 4 * height);
  const auto space = CfRef<CGColorSpaceRef>::adopt(CGColorSpaceCreateWithName(kCGColorSpaceSRGB));
  if (!space) return nullptr;
  const auto context = CfRef<CGContextRef>::adopt(CGBitmapContextCreate(
      frame->pixels.data(), width, height, 8, width * 4, space.get(),
      static_cast<std::uint32_t>(kCGImageAlphaNoneSkipFirst) | kCGBitmapByteOrder32Little));
  if (!context) return nullptr;
  // The context's first row in memory is the top of the image.
  CGContextDrawImage(context.get(),
                     CGRect{{0, 0}, {static_cast<CGFloat>(width), static_cast<CGFloat>(height)}},
                     image);
  return frame;
}

}  // namespace velmora::platform::macos
