#include "capture/single_frame_stream_output.h"

namespace velmora {

void SingleFrameStreamOutput::didOutputSample(platform::StreamSample& sample) {
  if (!sample.isScreenFrame()) return;
  // A sample without pixels leaves the output waiting for the next one.
  if (!sample.hasImageBuffer()) return;
  {
    std::lock_guard guard(lock_);
    if (delivered_) return;
    delivered_ = true;
  }
  // This frame is the only one ever converted; a failure is not retried with a later one.
  auto image = sample.convert();
  if (!image) {
    completion_(AsyncResult<std::shared_ptr<platform::Image>>(
        std::in_place_index<1>, std::make_exception_ptr(HelperError::operationFailed)));
    return;
  }
  completion_(
      AsyncResult<std::shared_ptr<platform::Image>>(std::in_place_index<0>, std::move(image)));
}

}  // namespace velmora
