// Files and application bundles through Foundation: NSFileManager, NSURL and NSBundle.
#include <Foundation/Foundation.h>

#include "platform/macos/cf_values.h"
#include "platform/macos/macos_services.h"

namespace velmora::platform::macos {

namespace {

std::optional<InfoDictionary> infoOf(NSDictionary<NSString*, id>* dictionary) {
  if (!dictionary) return std::nullopt;
  InfoDictionary out;
  for (id key in dictionary) {
    if (![key isKindOfClass:[NSString class]]) continue;
    const auto name = utf8Of(key);
    if (!name) continue;
    const id value = dictionary[key];
    // A key whose value is not text is kept, without a value.
    out[*name] = [value isKindOfClass:[NSString class]] ? utf8Of(value) : std::nullopt;
  }
  return out;
}

}  // namespace

// NSFileManager attributesOfItemAtPath:error: (a final symbolic link is not followed), fileType
std::optional<FileType> MacFileSystem::itemTypeNoFollow(const std::string& path) {
  @autoreleasepool {
    NSString* item = nsString(path);
    if (!item) return std::nullopt;
    NSDictionary<NSFileAttributeKey, id>* attributes =
        [NSFileManager.defaultManager attributesOfItemAtPath:item error:nil];
    if (!attributes) return std::nullopt;
    NSString* type = attributes.fileType;
    if ([type isEqualToString:NSFileTypeSymbolicLink]) return FileType::symbolicLink;
    if ([type isEqualToString:NSFileTypeDirectory]) return FileType::directory;
    if ([type isEqualToString:NSFileTypeRegular]) return FileType::regular;
    return FileType::other;
  }
}

// NSURL fileURLWithPath:, URLByResolvingSymlinksInPath, path
std::optional<std::string> MacFileSystem::resolvingSymlinks(const std::string& path) {
  @autoreleasepool {
    NSString* item = nsString(path);
    if (!item) return std::nullopt;
    return utf8Of([NSURL fileURLWithPath:item].URLByResolvingSymlinksInPath.path);
  }
}

// NSFileManager isExecutableFileAtPath: and a regular file type, both following links
bool MacFileSystem::isExecutableFile(const std::string& path) {
  @autoreleasepool {
    NSString* item = nsString(path);
    if (!item || ![NSFileManager.defaultManager isExecutableFileAtPath:item]) return false;
    NSString* target = [NSURL fileURLWithPath:item].URLByResolvingSymlinksInPath.path;
    if (!target) return false;
    NSDictionary<NSFileAttributeKey, id>* attributes =
        [NSFileManager.defaultManager attributesOfItemAtPath:target error:nil];
    return [attributes.fileType isEqualToString:NSFileTypeRegular];
  }
}

// NSFileManager fileExistsAtPath:isDirectory: (follows links)
bool MacFileSystem::isDirectoryFollowingLinks(const std::string& path) {
  @autoreleasepool {
    NSString* item = nsString(path);
    BOOL directory = NO;
    return item && [NSFileManager.defaultManager fileExistsAtPath:item isDirectory:&directory] &&
           directory;
  }
}

// NSFileManager contentsOfDirectoryAtPath:error: (hidden entries included)
std::optional<std::vector<std::string>> MacFileSystem::contentsOfDirectory(
    const std::string& path) {
  @autoreleasepool {
    NSString* folder = nsString(path);
    if (!folder) return std::nullopt;
    NSArray<NSString*>* names = [NSFileManager.defaultManager contentsOfDirectoryAtPath:folder
                                                                                  error:nil];
    if (!names) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(names.count);
    for (NSString* name in names) {
      if (auto text = utf8Of(name)) out.push_back(std::move(*text));
    }
    return out;
  }
}

// NSHomeDirectory
std::string MacFileSystem::homeDirectory() {
  @autoreleasepool {
    return utf8Of(NSHomeDirectory()).value_or(std::string());
  }
}

// NSBundle initWithPath:, infoDictionary, localizedInfoDictionary, executableURL
std::optional<BundleInfo> MacFileSystem::openBundle(const std::string& path) {
  @autoreleasepool {
    NSString* folder = nsString(path);
    if (!folder) return std::nullopt;
    NSBundle* bundle = [[NSBundle alloc] initWithPath:folder];
    if (!bundle) return std::nullopt;
    BundleInfo out;
    out.infoDictionary = infoOf(bundle.infoDictionary);
    out.localizedInfoDictionary = infoOf(bundle.localizedInfoDictionary);
    if (NSURL* executable = bundle.executableURL) out.executablePath = utf8Of(executable.path);
    return out;
  }
}

}  // namespace velmora::platform::macos
