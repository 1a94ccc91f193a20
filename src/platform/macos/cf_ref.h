// Ownership of CoreFoundation-style references, which ARC does not manage: what a Create or Copy
// call returns is adopted and released once; what a Get call returns is retained to be kept.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <utility>

namespace velmora::platform::macos {

template <class Ref>
class CfRef {
 public:
  CfRef() = default;
  // Takes over a reference the caller owns already (the result of a Create or Copy call).
  static CfRef adopt(Ref ref) { return CfRef(ref); }
  // Keeps a reference the caller does not own (the result of a Get call).
  static CfRef retain(Ref ref) {
    if (ref) CFRetain(ref);
    return CfRef(ref);
  }
  ~CfRef() { reset(); }
  CfRef(CfRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  CfRef& operator=(CfRef&& other) noexcept {
    if (this != &other) {
      reset();
      ref_ = std::exchange(other.ref_, nullptr);
    }
    return *this;
  }
  CfRef(const CfRef&) = delete;
  CfRef& operator=(const CfRef&) = delete;

  Ref get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  explicit CfRef(Ref ref) : ref_(ref) {}
  void reset() {
    if (ref_) CFRelease(ref_);
    ref_ = nullptr;
  }
  Ref ref_ = nullptr;
};

}  // namespace velmora::platform::macos
