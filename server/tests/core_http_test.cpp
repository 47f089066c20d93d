// The HTTP frame of the real server: envelope, unknown routes, CORS, the web UI and its history fallback.
#include "server_process.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace tarnoveli::test;
using nlohmann::json;

TEST(CoreHttp, UnknownApiRouteAnswersEnvelope) {
  ServerProcess server;
  auto client = server.client();
  Answer answer = request(client, "GET", "/api/v1/no-such-thing");
  EXPECT_EQ(answer.status, 404);
  EXPECT_NE(answer.content_type.find("application/json"), std::string::npos);
  EXPECT_EQ(answer.body["code"], 40400);
}
