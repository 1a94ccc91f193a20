// CoreVideo: the image buffer a stream's sample carries.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

typedef struct __attribute__((objc_bridge(id))) __CVBuffer* CVBufferRef;
typedef CVBufferRef CVImageBufferRef;
