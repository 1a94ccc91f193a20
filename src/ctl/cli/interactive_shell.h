// The interactive mode: one plain JSON request per input line, every packet printed as it comes.
#pragma once

#include <string>

namespace velmora::ctl {

// Reads requests from inFd until its end, then lets the helper finish and returns the exit
// status. Lines are {"operation": ..., "args": ...}; "id" is generated unless given; "args"
// defaults to {}; {"operation": "cancel"} without an id cancels the request sent last.
int runInteractiveShell(const std::string& helperPath, int inFd, int outFd, int errFd);

}  // namespace velmora::ctl
