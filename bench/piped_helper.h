// The built helper as a benchmark drives it: started over pipes from the caller's command line,
// one request at a time, each timed from request line to packet.
#pragma once

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/base64_encode.h"
#include "support/child_process.h"

namespace velmora::bench {

class PipedHelper {
 public:
  explicit PipedHelper(const std::vector<std::string>& argv) : process_(argv) {
    ready_ = process_.readLine() == std::string(R"({"ready":true})");
  }
  bool ready() const { return ready_; }
  int pid() const { return process_.pid(); }

  // The packet of one request; null when none came within a minute. `took` gets milliseconds.
  nlohmann::json call(const std::string& operation, const nlohmann::json& args,
                      double* took = nullptr) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++sent_);
    const std::string line =
        velmora::testing::base64Encode(
            nlohmann::json{{"id", id}, {"operation", operation}, {"args", args}}.dump()) +
        "\n";
    const auto began = std::chrono::steady_clock::now();
    process_.write(line);
    const auto answer = process_.readLine(std::chrono::seconds(60));
    if (took) {
      *took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                  .count();
    }
    return answer ? nlohmann::json::parse(*answer) : nlohmann::json();
  }

 private:
  velmora::testing::ChildProcess process_;
  bool ready_ = false;
  int sent_ = 0;
};

}  // namespace velmora::bench
