// libdispatch: serial queues, as Objective-C objects under ARC.
#pragma once

#include <objc/NSObject.h>
#include <stdint.h>

@protocol OS_dispatch_object <NSObject>
@end
@protocol OS_dispatch_queue <OS_dispatch_object>
@end
@protocol OS_dispatch_queue_attr <OS_dispatch_object>
@end
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
typedef NSObject<OS_dispatch_queue_attr>* dispatch_queue_attr_t;

#define DISPATCH_QUEUE_SERIAL nullptr

#ifdef __cplusplus
extern "C" {
#endif
__attribute__((ns_returns_retained)) dispatch_queue_t dispatch_queue_create(
    const char* _Nullable label, dispatch_queue_attr_t _Nullable attr);
#ifdef __cplusplus
}
#endif
