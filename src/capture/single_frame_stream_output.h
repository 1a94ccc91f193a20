// The output of a capture stream that takes its first usable frame and ignores the rest.
#pragma once

#include <memory>
#include <mutex>

#include "core/async_wait.h"
#include "platform/platform.h"

namespace velmora {

class SingleFrameStreamOutput {
 public:
  using FrameCallback = AsyncCallback<std::shared_ptr<platform::Image>>;

  explicit SingleFrameStreamOutput(FrameCallback completion) : completion_(std::move(completion)) {}

  // Called for every sample of the stream, on its queue. A screen frame with an image buffer is
  // taken once: it is converted (outside the lock) and reported, or its conversion failure is.
  void didOutputSample(platform::StreamSample& sample);

 private:
  FrameCallback completion_;
  std::mutex lock_;
  bool delivered_ = false;
};

}  // namespace velmora
