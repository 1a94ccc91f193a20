// CoreImage: turning a stream frame into a CGImage.
#pragma once

#include <CoreGraphics/CoreGraphics.h>
#include <CoreVideo/CoreVideo.h>
#include <Foundation/Foundation.h>

#pragma clang assume_nonnull begin

typedef NSString* CIContextOption;

@interface CIImage : NSObject
- (instancetype)initWithCVImageBuffer:(CVImageBufferRef)imageBuffer;
@property(readonly) CGRect extent;
@end

@interface CIContext : NSObject
- (instancetype)initWithOptions:(nullable NSDictionary<CIContextOption, id>*)options;
- (nullable CGImageRef)createCGImage:(CIImage*)image fromRect:(CGRect)fromRect CF_RETURNS_RETAINED;
@end

#pragma clang assume_nonnull end
