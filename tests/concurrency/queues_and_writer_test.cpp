#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/active_requests.h"
#include "core/packet_writer.h"
#include "core/serial_queue.h"

namespace velmora {
namespace {

TEST(SerialQueue, RunsJobsOneAtATimeInSubmissionOrder) {
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  {
    SerialQueue queue("velmora.test.serial");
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

TEST(ActiveRequests, InsertIsRefusedForAnIdInFlightOrWhenFullAndTakeAllEmpties) {
  using Insertion = ActiveRequests::Insertion;
  ActiveRequests registry;
  auto first = std::make_shared<RequestToken>();
  EXPECT_EQ(registry.insertIfAbsent("A", first, 2), Insertion::inserted);
  EXPECT_EQ(registry.insertIfAbsent("A", std::make_shared<RequestToken>(), 2),
            Insertion::duplicate);
  EXPECT_EQ(registry.insertIfAbsent("B", std::make_shared<RequestToken>(), 2), Insertion::inserted);
  EXPECT_EQ(registry.insertIfAbsent("A", std::make_shared<RequestToken>(), 2),
            Insertion::duplicate);
  EXPECT_EQ(registry.insertIfAbsent("C", std::make_shared<RequestToken>(), 2), Insertion::full);
  EXPECT_EQ(registry.lookup("A"), first);
  EXPECT_EQ(registry.lookup("a"), nullptr);  // ids are compared exactly
  EXPECT_EQ(registry.takeAll().size(), 2u);
  EXPECT_EQ(registry.lookup("A"), nullptr);
  registry.remove("A");  // removing after shutdown emptied it is harmless
}

TEST(PacketWriter, ConcurrentWritersNeverInterleaveLines) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string received;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  });
  constexpr int writers = 6, packetsEach = 60;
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
    for (auto& t : threads) t.join();
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);

  std::vector<int> next(writers, 0);
  std::size_t lines = 0;
  for (std::size_t at = 0; at < received.size();) {
    const auto feed = received.find('\n', at);
    ASSERT_NE(feed, std::string::npos);
    const auto packet = nlohmann::json::parse(received.substr(at, feed - at));
    const int w = packet["w"], i = packet["i"];
    EXPECT_EQ(i, next[w]++);
    EXPECT_EQ(packet["pad"], std::string(20000 + i, 'a' + w));
    at = feed + 1;
    ++lines;
  }
  EXPECT_EQ(lines, std::size_t{writers * packetsEach});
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
