// Family rows written through /sync/push by the HTTP suites, as a device of the family writes
// them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "api_client.hpp"
#include "server_process.hpp"

namespace tarnoveli::test {

// The push operations of one suite, each with an op id of its own: `prefix` and a number,
// counted across the suite's threads. With `id_in_payload` the payload carries the row's id too.
class PushOps {
 public:
  explicit PushOps(std::string prefix, bool id_in_payload = false)
      : prefix_(std::move(prefix)), id_in_payload_(id_in_payload) {}

  nlohmann::json operator()(const std::string& type, const std::string& id, nlohmann::json payload,
                            const std::string& action = "create") {
    if (id_in_payload_) payload["id"] = id;
    return {{"op_id", prefix_ + std::to_string(++count_)},
            {"entity_type", type},
            {"entity_id", id},
            {"action", action},
            {"payload", std::move(payload)},
            {"base_revision", nullptr},
            {"client_ts", "2026-11-02T10:00:00.000Z"}};
  }

 private:
  std::string prefix_;
  bool id_in_payload_;
  std::atomic<int> count_{0};
};

// Pushes `ops` from device-1; the status of each operation, in order. Fails the test unless the
// server answers 200.
inline std::vector<std::string> push(ServerProcess& server, const Account& account,
                                     nlohmann::json ops) {
  nlohmann::json body = {{"device_id", "device-1"}, {"operations", std::move(ops)}};
  Answer answer = call(server, "POST", "/sync/push", account.access_token, &body);
  std::vector<std::string> statuses;
  EXPECT_EQ(answer.status, 200) << answer.text;
  if (answer.status != 200) return statuses;
  for (const nlohmann::json& result : answer.body["data"]["results"])
    statuses.push_back(result["status"]);
  return statuses;
}

// As push, and fails the test unless the server accepts every operation.
inline void push_accepted(ServerProcess& server, const Account& account, nlohmann::json ops) {
  for (const std::string& status : push(server, account, std::move(ops)))
    EXPECT_EQ(status, "accepted");
}

}  // namespace tarnoveli::test
