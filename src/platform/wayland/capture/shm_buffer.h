// One wl_shm buffer in a memfd the compositor writes a frame into and we read from: the file,
// its mapping, the pool and the buffer, made together and given back together.
#pragma once

#include <wayland-client.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmora::platform::wayland {

struct ShmLayout {
  std::uint32_t format = 0;  // a wl_shm format code
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;
  friend bool operator==(const ShmLayout&, const ShmLayout&) = default;
};

class ShmBuffer {
 public:
  // The buffer's objects are made through shm, whose queue they take. Null when the layout is
  // unusable or the memory cannot be had.
  static std::unique_ptr<ShmBuffer> create(wl_shm* shm, const ShmLayout& layout);
  ~ShmBuffer();
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;

  const ShmLayout& layout() const { return layout_; }
  wl_buffer* buffer() const { return buffer_; }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(data_); }
  std::size_t size() const { return size_; }

 private:
  ShmBuffer() = default;
  ShmLayout layout_{};
  int fd_ = -1;
  void* data_ = nullptr;
  std::size_t size_ = 0;
  wl_shm_pool* pool_ = nullptr;
  wl_buffer* buffer_ = nullptr;
};

}  // namespace velmora::platform::wayland
