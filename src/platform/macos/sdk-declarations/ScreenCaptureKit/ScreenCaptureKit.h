// ScreenCaptureKit: shareable content, content filters, streams and (macOS 14) screenshots.
#pragma once

#include <CoreGraphics/CoreGraphics.h>
#include <CoreMedia/CoreMedia.h>
#include <Foundation/Foundation.h>

#define SCK_AVAILABLE(v) __attribute__((availability(macos, introduced = v)))

#pragma clang assume_nonnull begin

SCK_AVAILABLE(12.3)
@interface SCRunningApplication : NSObject
@property(readonly) pid_t processID;
@end

SCK_AVAILABLE(12.3)
@interface SCWindow : NSObject
@property(readonly) CGWindowID windowID;
@property(nullable, readonly) SCRunningApplication* owningApplication;
@end

SCK_AVAILABLE(12.3)
@interface SCDisplay : NSObject
@property(readonly) CGDirectDisplayID displayID;
@end

SCK_AVAILABLE(12.3)
@interface SCShareableContent : NSObject
+ (void)getShareableContentExcludingDesktopWindows:(BOOL)excludeDesktopWindows
                               onScreenWindowsOnly:(BOOL)onScreenWindowsOnly
                                 completionHandler:
                                     (void (^)(SCShareableContent* _Nullable shareableContent,
                                               NSError* _Nullable error))completionHandler;
@property(readonly) NSArray<SCWindow*>* windows;
@property(readonly) NSArray<SCDisplay*>* displays;
@end

SCK_AVAILABLE(12.3)
@interface SCContentFilter : NSObject
- (instancetype)initWithDesktopIndependentWindow:(SCWindow*)window;
- (instancetype)initWithDisplay:(SCDisplay*)display excludingWindows:(NSArray<SCWindow*>*)excluded;
@end

SCK_AVAILABLE(12.3)
@interface SCStreamConfiguration : NSObject
@property size_t width;
@property size_t height;
@property CMTime minimumFrameInterval;
@property BOOL showsCursor;
@property NSInteger queueDepth;
@property BOOL capturesAudio SCK_AVAILABLE(13.0);
@property BOOL ignoreShadowsSingleWindow SCK_AVAILABLE(14.0);
@end

typedef NS_ENUM(NSInteger, SCStreamOutputType) {
  SCStreamOutputTypeScreen = 0,
  SCStreamOutputTypeAudio SCK_AVAILABLE(13.0) = 1,
};

@class SCStream;

SCK_AVAILABLE(12.3)
@protocol SCStreamDelegate <NSObject>
@end

SCK_AVAILABLE(12.3)
@protocol SCStreamOutput <NSObject>
@optional
- (void)stream:(SCStream*)stream
    didOutputSampleBuffer:(CMSampleBufferRef)sampleBuffer
                   ofType:(SCStreamOutputType)type;
@end

SCK_AVAILABLE(12.3)
@interface SCStream : NSObject
- (instancetype)initWithFilter:(SCContentFilter*)contentFilter
                 configuration:(SCStreamConfiguration*)streamConfig
                      delegate:(nullable id<SCStreamDelegate>)delegate;
- (BOOL)addStreamOutput:(id<SCStreamOutput>)output
                   type:(SCStreamOutputType)type
     sampleHandlerQueue:(nullable dispatch_queue_t)sampleHandlerQueue
                  error:(NSError**)error;
- (void)startCaptureWithCompletionHandler:
    (void (^_Nullable)(NSError* _Nullable error))completionHandler;
- (void)stopCaptureWithCompletionHandler:
    (void (^_Nullable)(NSError* _Nullable error))completionHandler;
@end

SCK_AVAILABLE(14.0)
@interface SCScreenshotManager : NSObject
+ (void)captureImageWithFilter:(SCContentFilter*)contentFilter
                 configuration:(SCStreamConfiguration*)config
             completionHandler:(void (^_Nullable)(CGImageRef _Nullable sampleBuffer,
                                                  NSError* _Nullable error))completionHandler;
@end

#pragma clang assume_nonnull end
