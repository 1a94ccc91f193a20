// The MCP screenshot tool through `velmora-ctl mcp` (request line to answer line, the helper's
// capture included), at 1920x1080 and 3840x2160 on a private Xvfb showing a desktop of text:
// at full size as PNG, shrunk to a long edge of 1568 pixels as PNG and as JPEG, and at the
// default size for models as JPEG. Baseline in the same run on the same server: scrot's whole
// process for the time and its PNG for the size.
// Usage: bench_mcp_screenshot [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "fixture_desktops.h"
#include "support/child_process.h"
#include "support/shared_install.h"
#include "support/x_session.h"

namespace {

using velmora::bench::fileSize;
using velmora::bench::median;
using velmora::bench::ms;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

struct Variant {
  const char* name;
  json arguments;
};

bool measure(const std::string& screen, int rounds) {
  velmora::testing::XSession session({.screen = screen + "x24"});
  velmora::bench::startTextDesktop(session);
  velmora::testing::SharedInstall install("velmora-bench-mcp", VELMORA_CTL_PATH,
                                          VELMORA_HELPER_PATH);
  // The helper refuses to act as root; the shared copies are reachable for its user.
  std::vector<std::string> command{install.ctl(), "mcp"};
  if (::geteuid() == 0) {
    command.insert(command.begin(),
                   {"/usr/bin/setpriv", "--reuid=64999", "--regid=64999", "--clear-groups", "--"});
  }
  velmora::testing::ChildProcess server(command);
  int id = 0;
  std::string line;
  const auto ask = [&](const std::string& method, const json& params) {
    server.write(
        json{{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", params}}.dump() +
        "\n");
    for (;;) {
      const auto got = server.readLine(std::chrono::seconds(30));
      if (!got) return false;
      const json message = json::parse(*got, nullptr, false);
      if (message.is_object() && message.value("id", json()) == id) {
        line = *got;
        return !message.contains("error") && message["result"].value("isError", false) == false;
      }
    }
  };
  if (!ask("initialize", {{"protocolVersion", "2025-06-18"},
                          {"capabilities", json::object()},
                          {"clientInfo", {{"name", "bench"}, {"version", "1"}}}})) {
    std::fprintf(stderr, "no initialize answer\n");
    return false;
  }
  const std::vector<Variant> variants{
      {"full size png", {{"scale", 1}}},
      {"1568 px png", {{"max_width", 1568}, {"max_height", 1568}}},
      {"1568 px jpeg q80", {{"max_width", 1568}, {"max_height", 1568}, {"format", "jpeg"}}},
      {"default jpeg q80", {{"format", "jpeg"}}},
  };
  std::vector<double> scrot;
  const std::string scrotFile =
      "/tmp/velmora_bench_mcp_scrot_" + std::to_string(::getpid()) + ".png";
  std::vector<std::vector<double>> times(variants.size());
  std::vector<std::size_t> sizes(variants.size());
  std::vector<std::string> shown(variants.size());
  std::vector<double> megapixels(variants.size());
  for (int i = 0; i < rounds + 2; ++i) {
    for (std::size_t v = 0; v < variants.size(); ++v) {
      const auto t0 = Clock::now();
      if (!ask("tools/call", {{"name", "screenshot"}, {"arguments", variants[v].arguments}})) {
        std::fprintf(stderr, "screenshot failed: %.300s\n", line.c_str());
        return false;
      }
      if (i >= 2) times[v].push_back(ms(Clock::now() - t0));
      sizes[v] = line.size();
      const json result = json::parse(line)["result"]["structuredContent"];
      megapixels[v] =
          result["imageWidth"].get<double>() * result["imageHeight"].get<double>() / 1e6;
      shown[v] = std::to_string(result["imageWidth"].get<int>()) + "x" +
                 std::to_string(result["imageHeight"].get<int>());
    }
    const auto t0 = Clock::now();
    session.run({"/usr/bin/scrot", "-o", scrotFile});
    if (i >= 2) scrot.push_back(ms(Clock::now() - t0));
  }
  const long scrotBytes = fileSize(scrotFile);
  std::printf("%s: scrot %7.1f ms, png %8ld bytes (median of %d)\n", screen.c_str(), median(scrot),
              scrotBytes, rounds);
  for (std::size_t v = 0; v < variants.size(); ++v) {
    std::printf(
        "  %-17s %-9s %5.2f MP %7.1f ms (%.2fx scrot)  answer %8zu bytes (%.3fx scrot's png, "
        "%.3fx full size)\n",
        variants[v].name, shown[v].c_str(), megapixels[v], median(times[v]),
        median(times[v]) / median(scrot), sizes[v],
        static_cast<double>(sizes[v]) / static_cast<double>(scrotBytes),
        static_cast<double>(sizes[v]) / static_cast<double>(sizes[0]));
  }
  std::filesystem::remove(scrotFile);
  server.closeInput();
  server.wait();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  try {
    for (const std::string screen : {"1920x1080", "3840x2160"}) {
      if (!measure(screen, rounds)) return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_mcp_screenshot: %s\n", error.what());
    return 1;
  }
  return 0;
}
