// Packet writing against a plain copy-and-write of the same bytes, and request-line decoding.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <thread>

#include "core/packet_writer.h"
#include "core/request_line.h"
#include "support/base64_encode.h"

namespace velmora {
namespace {

// 11 MB of base64 text, like a large capture result.
std::string base64Text(std::size_t size) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(7);
  std::string text(size, 'A');
  for (auto& c : text) c = alphabet[random() % 64];
  return text;
}

const std::string& image() {
  static const std::string text = base64Text(11 * 1000 * 1000);
  return text;
}

// A pipe whose far end is drained by a thread, as the host drains our output.
class DrainedPipe {
 public:
  DrainedPipe() {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    read_ = fds[0];
    write_ = fds[1];
    ::fcntl(write_, F_SETPIPE_SZ, 1 << 20);
    drainer_ = std::thread([this] {
      std::string buffer(1 << 20, '\0');
      while (::read(read_, buffer.data(), buffer.size()) > 0) {
      }
    });
  }
  ~DrainedPipe() {
    ::close(write_);
    drainer_.join();
    ::close(read_);
  }
  int fd() const { return write_; }

 private:
  int read_ = -1, write_ = -1;
  std::thread drainer_;
};

int openDevNull() { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }

void writePacketTo(benchmark::State& state, int fd) {
  PacketWriter writer(fd);
  const nlohmann::json packet = {{"id", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
                                 {"ok", true},
                                 {"result", {{"png", image()}, {"width", 3840}, {"height", 2160}}}};
  for (auto _ : state) writer.writePacket(packet);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image().size()));
}

void plainCopyAndWriteTo(benchmark::State& state, int fd) {
  for (auto _ : state) {
    std::string line;
    line.reserve(image().size() + 1);
    line.append(image());
    line.push_back('\n');
    writeAll(fd, line.data(), line.size());
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image().size()));
}

void BM_WritePacket11MB_Pipe(benchmark::State& state) {
  DrainedPipe pipe;
  writePacketTo(state, pipe.fd());
}
void BM_PlainWrite11MB_Pipe(benchmark::State& state) {
  DrainedPipe pipe;
  plainCopyAndWriteTo(state, pipe.fd());
}
void BM_WritePacket11MB_DevNull(benchmark::State& state) {
  const int fd = openDevNull();
  writePacketTo(state, fd);
  ::close(fd);
}
void BM_PlainWrite11MB_DevNull(benchmark::State& state) {
  const int fd = openDevNull();
  plainCopyAndWriteTo(state, fd);
  ::close(fd);
}
BENCHMARK(BM_WritePacket11MB_Pipe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWrite11MB_Pipe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePacket11MB_DevNull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite11MB_DevNull)->Unit(benchmark::kMillisecond);

// A request that decodes to exactly 64 KiB: an input script with many events.
std::string largestRequestLine() {
  nlohmann::json events = nlohmann::json::array();
  nlohmann::json request = {{"id", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
                            {"operation", "input"},
                            {"args", {{"events", events}, {"pad", ""}}}};
  while (request.dump().size() < 65536 - 200) {
    request["args"]["events"].push_back({{"kind", "pointer_move"}, {"x", 1024.5}, {"y", 768.25}});
  }
  request["args"]["pad"] = std::string(65536 - request.dump().size(), 'p');
  return testing::base64Encode(request.dump());
}

void BM_DecodeRequestLine64KiB(benchmark::State& state) {
  const std::string line = largestRequestLine();
  for (auto _ : state) {
    auto request = decodeRequestLine(line);
    if (!request) state.SkipWithError("line refused");
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DecodeRequestLine64KiB)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
