#include "platform/wayland/capture/shm_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <limits>

namespace velmora::platform::wayland {

std::unique_ptr<ShmBuffer> ShmBuffer::create(wl_shm* shm, const ShmLayout& layout) {
  if (!shm || layout.width <= 0 || layout.height <= 0 || layout.stride < layout.width * 4LL) {
    return nullptr;
  }
  const auto bytes = static_cast<std::uint64_t>(layout.stride) * layout.height;
  // A pool's size is an int32 on the wire.
  if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return nullptr;
  std::unique_ptr<ShmBuffer> made(new ShmBuffer());
  made->layout_ = layout;
  made->size_ = static_cast<std::size_t>(bytes);
  made->fd_ = ::memfd_create("velmora-screencopy", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (made->fd_ < 0) return nullptr;
  if (::ftruncate(made->fd_, static_cast<off_t>(bytes)) != 0) return nullptr;
  // The compositor may not shrink what it was handed under us.
  ::fcntl(made->fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL);
  void* data = ::mmap(nullptr, made->size_, PROT_READ, MAP_SHARED, made->fd_, 0);
  if (data == MAP_FAILED) return nullptr;
  made->data_ = data;
  made->pool_ = wl_shm_create_pool(shm, made->fd_, static_cast<std::int32_t>(bytes));
  if (!made->pool_) return nullptr;
  made->buffer_ = wl_shm_pool_create_buffer(made->pool_, 0, layout.width, layout.height,
                                            layout.stride, layout.format);
  if (!made->buffer_) return nullptr;
  return made;
}

ShmBuffer::~ShmBuffer() {
  if (buffer_) wl_buffer_destroy(buffer_);
  if (pool_) wl_shm_pool_destroy(pool_);
  if (data_) ::munmap(data_, size_);
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velmora::platform::wayland
