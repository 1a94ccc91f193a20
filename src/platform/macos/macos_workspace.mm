// The AppKit workspace: the frontmost application, running applications, activation, launching
// and the double-click interval.
#include <AppKit/AppKit.h>

#include "platform/macos/cf_values.h"
#include "platform/macos/macos_services.h"

namespace velmora::platform::macos {

// NSWorkspace sharedWorkspace frontmostApplication, processIdentifier
std::optional<std::int32_t> MacWorkspace::frontmostApplicationPid() {
  @autoreleasepool {
    NSRunningApplication* front = NSWorkspace.sharedWorkspace.frontmostApplication;
    if (!front) return std::nullopt;
    return front.processIdentifier;
  }
}

// NSRunningApplication runningApplicationWithProcessIdentifier:, bundleIdentifier,
// localizedName, launchDate, executableURL, isTerminated, activationPolicy; the parent is not
// read (launchd starts applications)
std::optional<RunningApplication> MacWorkspace::runningApplication(std::int32_t pid) {
  @autoreleasepool {
    NSRunningApplication* app = [NSRunningApplication runningApplicationWithProcessIdentifier:pid];
    if (!app) return std::nullopt;
    RunningApplication out;
    out.processIdentifier = app.processIdentifier;
    out.bundleIdentifier = utf8Of(app.bundleIdentifier);
    out.localizedName = utf8Of(app.localizedName);
    if (NSDate* launched = app.launchDate) out.launchDate = launched.timeIntervalSince1970;
    if (NSURL* executable = app.executableURL) out.executablePath = utf8Of(executable.path);
    out.isTerminated = app.terminated;
    out.activationPolicy = app.activationPolicy;
    return out;
  }
}

// activateWithOptions:NSApplicationActivateIgnoringOtherApps (2); the window is not named to
// AppKit, which activates applications; the result is not read
void MacWorkspace::activateIgnoringOtherApps(std::int32_t pid, std::uint32_t /*windowNumber*/) {
  @autoreleasepool {
    NSRunningApplication* app = [NSRunningApplication runningApplicationWithProcessIdentifier:pid];
    [app activateWithOptions:NSApplicationActivateIgnoringOtherApps];
  }
}

// NSWorkspaceOpenConfiguration (activates, promptsUserIfNeeded, addsToRecentItems, environment
// when there is one), NSWorkspace openApplicationAtURL:configuration:completionHandler: with a
// file URL of the bundle folder. The handler runs on a queue of AppKit's choosing.
void MacWorkspace::openApplication(const std::string& bundlePath,
                                   const OpenConfiguration& configuration,
                                   Completion<std::int32_t> completion) {
  @autoreleasepool {
    // Programs with a command line of their own are a Linux desktop's; here every application
    // is a bundle.
    if (configuration.program) {
      completion(std::nullopt, failure("only application bundles can be opened"));
      return;
    }
    NSString* path = nsString(bundlePath);
    if (!path) {
      completion(std::nullopt, failure("bundle path is not UTF-8"));
      return;
    }
    NSWorkspaceOpenConfiguration* open = [NSWorkspaceOpenConfiguration configuration];
    open.activates = configuration.activates;
    open.promptsUserIfNeeded = configuration.promptsUserIfNeeded;
    open.addsToRecentItems = configuration.addsToRecentItems;
    if (!configuration.environment.empty()) {
      NSMutableDictionary<NSString*, NSString*>* environment = [NSMutableDictionary dictionary];
      for (const auto& [name, value] : configuration.environment) {
        NSString* key = nsString(name);
        NSString* text = nsString(value);
        if (!key || !text) {
          completion(std::nullopt, failure("environment is not UTF-8"));
          return;
        }
        [environment setObject:text forKey:key];
      }
      open.environment = environment;
    }
    const Completion<std::int32_t> done = std::move(completion);
    [NSWorkspace.sharedWorkspace openApplicationAtURL:[NSURL fileURLWithPath:path isDirectory:YES]
                                        configuration:open
                                    completionHandler:^(NSRunningApplication* app, NSError* error) {
                                      if (app) {
                                        done(app.processIdentifier, nullptr);
                                      } else {
                                        done(std::nullopt, errorOf(error));
                                      }
                                    }];
  }
}

// NSEvent doubleClickInterval
double MacWorkspace::doubleClickInterval() { return NSEvent.doubleClickInterval; }

}  // namespace velmora::platform::macos
