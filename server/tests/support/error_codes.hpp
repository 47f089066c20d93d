// The table of the server's error codes (fixtures/error-codes.json), which the web UI's tests read
// too: a suite names the refusal it expects, and the table gives its status, code and message.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace tarnoveli::test {

inline const nlohmann::json& error_table() {
  static const nlohmann::json table = [] {
    std::ifstream file(TARNOVELI_ERROR_CODES);
    if (!file) throw std::runtime_error("cannot read " + std::string(TARNOVELI_ERROR_CODES));
    return nlohmann::json::parse(file);
  }();
  return table;
}

// The row named `name` of the envelope codes, or of the AI jobs' error codes.
inline const nlohmann::json& error_code(const std::string& name) {
  for (const char* list : {"codes", "job_errors"}) {
    for (const nlohmann::json& row : error_table()[list])
      if (row["name"] == name) return row;
  }
  throw std::out_of_range("no error code named " + name);
}

// The answer is the refusal `name`: its status and code, and its message where the table fixes one.
template <class Answer>
void expect_refusal(const Answer& answer, const std::string& name) {
  const nlohmann::json& row = error_code(name);
  SCOPED_TRACE(name);
  EXPECT_EQ(answer.status, row["status"]);
  ASSERT_TRUE(answer.body.is_object()) << answer.text;
  EXPECT_EQ(answer.body["code"], row["code"]);
  if (row["message"].is_string()) {
    EXPECT_EQ(answer.body["message"], row["message"]);
  }
}

}  // namespace tarnoveli::test
