#include "soak/soak_run.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <unordered_map>

#include "support/base64_encode.h"

namespace velmora::soak {
namespace {

using nlohmann::json;

std::string soakId(std::size_t index) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "50a50a50-0000-4000-8000-%012zu", index);
  return buffer;
}

json someExpected(std::mt19937& random) {
  json expected = {{"windowId", std::to_string(random() % 5000)},
                   {"pid", static_cast<int>(random() % 70000)},
                   {"processStartTicks", static_cast<std::int64_t>(random() % 100000)},
                   {"bounds", {{"left", 0}, {"top", 0}, {"width", 100}, {"height", 80}}}};
  if (random() % 4 == 0) expected.erase("pid");
  return expected;
}

// Arguments for an operation: mostly well formed, some of the wrong shape.
json argumentsFor(const std::string& operation, std::mt19937& random) {
  switch (random() % 8) {
    case 0:
      return json::object();
    case 1:
      return {{"limit", "twenty"}, {"expected", json::array()}, {"events", 3}};
    default:
      break;
  }
  if (operation == "list") return {{"limit", static_cast<int>(random() % 300)}};
  if (operation == "observe" || operation == "focus") return {{"expected", someExpected(random)}};
  if (operation == "capture") {
    if (random() % 2) return {{"displayId", random() % 2 ? "main" : "1"}};
    return {{"expected", someExpected(random)}};
  }
  if (operation == "launch") {
    return {{"path", "/Applications/Soak.app"},
            {"target", "/Applications/Soak.app"},
            {"bundleId", "org.example.soak"},
            {"launchSha256", std::string(64, 'a')},
            {"waitMs", static_cast<int>(random() % 3) * 250}};
  }
  if (operation == "input") {
    return {
        {"displayId", "main"},
        {"events",
         {{{"kind", "pointer_move"}, {"x", 10}, {"y", 10}}, {{"kind", "text"}, {"text", "soak"}}}}};
  }
  return {{"unused", static_cast<int>(random() % 10)}};
}

}  // namespace

SoakOutcome runSoak(const SoakPlan& plan, HostPipes pipes) {
  SoakOutcome outcome;
  std::mutex lock;
  std::condition_variable allAnswered;
  // Id -> answered yet.
  std::unordered_map<std::string, bool> sent;
  sent.reserve(plan.requests * 2);

  auto fault = [&](std::string text) {
    std::lock_guard guard(lock);
    if (outcome.faults.size() < 20) outcome.faults.push_back(std::move(text));
  };

  std::thread reader([&] {
    std::size_t nextCheckpoint = 0;
    while (auto line = pipes.readLine()) {
      const auto packet = json::parse(*line, nullptr, false);
      if (!packet.is_object() || !packet.contains("id") || !packet["id"].is_string()) {
        fault("packet without an id: " + line->substr(0, 200));
        continue;
      }
      const auto id = packet["id"].get<std::string>();
      std::size_t answered = 0;
      {
        std::lock_guard guard(lock);
        auto it = sent.find(id);
        if (it == sent.end()) {
          if (outcome.faults.size() < 20) outcome.faults.push_back("answer for an unsent id " + id);
          continue;
        }
        if (it->second) {
          if (outcome.faults.size() < 20) outcome.faults.push_back("answered twice: " + id);
          continue;
        }
        it->second = true;
        answered = ++outcome.answered;
        if (packet.value("error", "") == "canceled") ++outcome.canceledAnswers;
        if (outcome.answered == outcome.accepted) allAnswered.notify_all();
      }
      if (nextCheckpoint < plan.checkpoints.size() &&
          answered == plan.checkpoints[nextCheckpoint]) {
        ++nextCheckpoint;
        if (plan.onCheckpoint) plan.onCheckpoint(answered);
      }
    }
  });

  std::mt19937 random(plan.seed);
  std::string burst;
  std::size_t index = 0;
  while (index < plan.requests) {
    burst.clear();
    for (std::size_t i = 0; i < plan.burst && index < plan.requests; ++i, ++index) {
      const auto id = soakId(index);
      const auto& operation = plan.operations[random() % plan.operations.size()];
      json request = {{"id", id}, {"operation", operation}};
      if (random() % 50 != 0) request["args"] = argumentsFor(operation, random);
      {
        std::lock_guard guard(lock);
        sent.emplace(id, false);
        ++outcome.accepted;
      }
      burst += testing::base64Encode(request.dump()) + "\n";
      const auto dice = random() % 20;
      if (dice < 2 && index > 0) {
        // A cancel of a recent request: queued, running or already answered.
        const auto back =
            std::min<std::size_t>(index, 1 + random() % (random() % 2 ? 3 : plan.burst));
        burst += testing::base64Encode(
                     json{{"id", soakId(index - back)}, {"operation", "cancel"}}.dump()) +
                 "\n";
        ++outcome.cancelsSent;
      } else if (dice == 2) {
        // A cancel nobody asked for: an id never sent.
        burst += testing::base64Encode(json{
                     {"id", "deadbeef-0000-4000-8000-000000000000"},
                     {"operation",
                      "cancel"}}.dump()) +
                 "\n";
        ++outcome.cancelsSent;
      }
    }
    if (!pipes.write(burst)) {
      fault("the helper stopped reading after " + std::to_string(index) + " requests");
      break;
    }
  }
  {
    // Keep the helper alive until everything is answered, so the last checkpoint reads a live
    // process; then the end of input must end it.
    std::unique_lock guard(lock);
    allAnswered.wait_for(guard, std::chrono::seconds(120),
                         [&] { return outcome.answered == outcome.accepted; });
  }
  pipes.closeInput();
  reader.join();

  std::lock_guard guard(lock);
  std::size_t missing = 0;
  for (const auto& [id, answered] : sent) {
    if (!answered && ++missing <= 5) outcome.faults.push_back("never answered: " + id);
  }
  return outcome;
}

}  // namespace velmora::soak
