#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "core/active_requests.h"
#include "core/packet_writer.h"
#include "core/serial_queue.h"

namespace velmora {
namespace {

TEST(SerialQueue, RunsJobsOneAtATimeInSubmissionOrder) {
  for (const auto spin : {std::chrono::microseconds(0), std::chrono::microseconds(50)}) {
    SCOPED_TRACE(spin.count());
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    {
      SerialQueue queue("velmora.test.serial", spin);
      for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
          if (running.fetch_add(1) != 0) overlapped = true;
          order.push_back(i);
          running.fetch_sub(1);
        });
      }
      queue.sync([] {});
      EXPECT_EQ(order.size(), 200u);  // sync returned only after everything before it
    }
    EXPECT_FALSE(overlapped);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  }
}

// Jobs submitted one at a time, with pauses around the length of the spin, so that submissions
// land while the queue spins, while it goes to sleep and while it sleeps: none may be missed.
TEST(SerialQueue, AJobSubmittedAsTheSpinEndsIsNeverMissed) {
  SerialQueue queue("velmora.test.spin", std::chrono::microseconds(20));
  for (int i = 0; i < 2000; ++i) {
    std::promise<void> ran;
    auto done = ran.get_future();
    queue.async([&] { ran.set_value(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "job " << i;
    std::this_thread::sleep_for(std::chrono::microseconds(i % 8 * 6));
  }
}

// The named thread's CPU time so far, in clock ticks, and whether it is asleep.
std::optional<std::pair<long, bool>> threadCpuTicks(const std::string& name) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return std::nullopt;
  std::optional<std::pair<long, bool>> found;
  while (const dirent* task = ::readdir(tasks)) {
    const std::string dir = std::string("/proc/self/task/") + task->d_name;
    std::string comm;
    std::ifstream(dir + "/comm") >> comm;
    if (comm != name) continue;
    std::string stat;
    std::getline(std::ifstream(dir + "/stat"), stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long value = 0, utime = 0, stime = 0;
    fields >> state;
    for (int field = 4; field <= 13; ++field) fields >> value;
    fields >> utime >> stime;
    found = std::pair{utime + stime, state == "S"};
  }
  ::closedir(tasks);
  return found;
}

TEST(SerialQueue, AnIdleSpinningQueueSleeps) {
  SerialQueue queue("velmora.idle", std::chrono::microseconds(200));
  queue.sync([] {});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto before = threadCpuTicks("velmora.idle");
  ASSERT_TRUE(before);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto after = threadCpuTicks("velmora.idle");
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->second) << "the queue's thread is not asleep";
  EXPECT_LE(after->first - before->first, 1) << "the idle queue used CPU time";
}

// The helper gives back a capture's buffers from this hook: it must come once the queue has
// run out of jobs, never between queued ones (a burst would build them again each time) and
// never before the first job.
TEST(SerialQueue, WhenDrainedRunsOnceTheQueuedJobsAreDone) {
  for (const auto spin : {std::chrono::microseconds(0), std::chrono::microseconds(50)}) {
    SCOPED_TRACE(spin.count());
    int jobsRun = 0;             // touched only on the queue's thread
    std::vector<int> drainedAt;  // jobsRun at each call, on the queue's thread too
    std::promise<void> drained[2];
    std::promise<void> gate;
    {
      SerialQueue queue("velmora.test.drain", spin, [&] {
        drainedAt.push_back(jobsRun);
        if (drainedAt.size() <= 2) drained[drainedAt.size() - 1].set_value();
      });
      auto opened = gate.get_future();
      queue.async([&] {
        opened.wait();
        ++jobsRun;
      });
      for (int i = 0; i < 50; ++i) queue.async([&] { ++jobsRun; });
      gate.set_value();
      ASSERT_EQ(drained[0].get_future().wait_for(std::chrono::seconds(10)),
                std::future_status::ready);
      queue.async([&] { ++jobsRun; });
      ASSERT_EQ(drained[1].get_future().wait_for(std::chrono::seconds(10)),
                std::future_status::ready);
    }
    ASSERT_EQ(drainedAt.size(), 2u);
    EXPECT_EQ(drainedAt[0], 51) << "called before the queued jobs were done";
    EXPECT_EQ(drainedAt[1], 52);
  }
}

TEST(SerialQueue, AJobWithinTheQuietMomentPutsTheDrainOff) {
  int jobsRun = 0;
  std::vector<int> drainedAt;
  std::promise<void> drained;
  std::promise<void> firstDone;
  {
    SerialQueue queue(
        "velmora.test.quiet", std::chrono::microseconds(0),
        [&] {
          drainedAt.push_back(jobsRun);
          if (drainedAt.size() == 1) drained.set_value();
        },
        std::chrono::seconds(2));
    queue.async([&] {
      ++jobsRun;
      firstDone.set_value();
    });
    firstDone.get_future().wait();
    queue.async([&] { ++jobsRun; });  // well within the quiet moment
    ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_EQ(drainedAt, std::vector<int>{2});
}

TEST(ActiveRequests, InsertIsRefusedForAnIdInFlightOrPastTheByteBoundAndTakeAllEmpties) {
  using Insertion = ActiveRequests::Insertion;
  constexpr std::size_t bound = 100;
  ActiveRequests registry;
  auto first = std::make_shared<RequestToken>();
  auto token = [] { return std::make_shared<RequestToken>(); };
  EXPECT_EQ(registry.insertIfAbsent("A", first, 40, bound), Insertion::inserted);
  EXPECT_EQ(registry.insertIfAbsent("A", token(), 1, bound), Insertion::duplicate);
  EXPECT_EQ(registry.insertIfAbsent("B", token(), 60, bound), Insertion::inserted);  // exactly full
  EXPECT_EQ(registry.insertIfAbsent("C", token(), 1, bound), Insertion::overBudget);
  EXPECT_EQ(registry.insertIfAbsent("A", token(), 1, bound), Insertion::duplicate);
  EXPECT_EQ(registry.heldBytes(), 100u);
  registry.remove("B");  // its bytes are free again
  EXPECT_EQ(registry.insertIfAbsent("C", token(), 60, bound), Insertion::inserted);
  EXPECT_EQ(registry.insertIfAbsent("D", token(), bound + 1, bound), Insertion::overBudget);
  EXPECT_EQ(registry.lookup("A"), first);
  EXPECT_EQ(registry.lookup("a"), nullptr);  // ids are compared exactly
  EXPECT_EQ(registry.takeAll().size(), 2u);
  EXPECT_EQ(registry.lookup("A"), nullptr);
  EXPECT_EQ(registry.heldBytes(), 0u);
  registry.remove("A");  // removing after shutdown emptied it is harmless
  EXPECT_EQ(registry.heldBytes(), 0u);
}

// Blocking writers beside one that never blocks (the intake's way: its lines wait while another
// thread writes or the pipe is full, and it flushes them once the pipe has room).
TEST(PacketWriter, ConcurrentWritersNeverInterleaveLines) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string received;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  });
  constexpr int writers = 6, packetsEach = 60, intakeLines = 3000;
  const auto intakeId = [](int i) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    return std::string(id);
  };
  {
    PacketWriter writer(fds[1]);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
      threads.emplace_back([&, w] {
        for (int i = 0; i < packetsEach; ++i) {
          // Larger than a pipe's atomic write size, so unlocked writes would split.
          writer.writePacket({{"w", w}, {"i", i}, {"pad", std::string(20000 + i, 'a' + w)}});
        }
      });
    }
    threads.emplace_back([&] {
      for (int i = 0; i < intakeLines; ++i) {
        writer.writeErrorWithoutBlocking(intakeId(i), "invalid_request");
        while (writer.hasDeferredToFlush()) {
          pollfd output{fds[1], POLLOUT, 0};
          ::poll(&output, 1, -1);
          writer.flushDeferred();
        }
      }
      writer.drainDeferred();
    });
    for (auto& t : threads) t.join();
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);

  std::vector<int> next(writers, 0);
  int nextIntake = 0;
  std::size_t lines = 0;
  for (std::size_t at = 0; at < received.size();) {
    const auto feed = received.find('\n', at);
    ASSERT_NE(feed, std::string::npos);
    const auto packet = nlohmann::json::parse(received.substr(at, feed - at));
    at = feed + 1;
    if (packet.contains("error")) {
      EXPECT_EQ(packet,
                (nlohmann::json{
                    {"id", intakeId(nextIntake++)}, {"ok", false}, {"error", "invalid_request"}}));
      continue;
    }
    const int w = packet["w"], i = packet["i"];
    EXPECT_EQ(i, next[w]++);
    EXPECT_EQ(packet["pad"], std::string(20000 + i, 'a' + w));
    ++lines;
  }
  EXPECT_EQ(lines, std::size_t{writers * packetsEach});
  EXPECT_EQ(nextIntake, intakeLines);
}

TEST(PacketWriter, LinesStayWholeWhenSignalsInterruptTheWrites) {
  // A handler installed without SA_RESTART makes a blocked write return early: EINTR, or a count
  // short of the line.
  struct sigaction action {};
  action.sa_handler = [](int) {};
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<bool> writing{true};
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
      received.append(buffer, n);
      std::this_thread::sleep_for(std::chrono::microseconds(50));  // a slow host
    }
  });
  std::thread writerThread([&] {
    PacketWriter writer(fds[1]);
    for (int i = 0; i < 40; ++i) writer.writePacket({{"i", i}, {"pad", std::string(100000, 'z')}});
    writing = false;
  });
  while (writing) {
    ::pthread_kill(writerThread.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  writerThread.join();
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &previous, nullptr);

  int expected = 0;
  for (std::size_t at = 0; at < received.size(); ++expected) {
    const auto feed = received.find('\n', at);
    ASSERT_NE(feed, std::string::npos);
    const auto packet = nlohmann::json::parse(received.substr(at, feed - at));
    EXPECT_EQ(packet["i"], expected);
    EXPECT_EQ(packet["pad"].get<std::string>().size(), 100000u);
    at = feed + 1;
  }
  EXPECT_EQ(expected, 40);
}

}  // namespace
}  // namespace velmora
