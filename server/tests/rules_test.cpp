// The account rules, at their boundaries: characters are counted as code points, not bytes.
#include "accounts/rules.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace tarnoveli::server;

namespace {

// Concatenates a part a number of times, used to build inputs exactly at a length limit.
std::string repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

}  // namespace

// Each case places an input just inside or just outside one rule's boundary. SCOPED_TRACE labels
// any failing expectation with the case name.
TEST(Rules, Boundaries) {
  struct Case {
    std::string name;
    std::function<Status(const std::string&)> rule;
    std::string input;
    bool accepted;
  };
  // "中" takes three bytes in UTF-8. Accepting 50 of them (150 bytes) while refusing 51 shows that
  // the username limit counts code points. Likewise, the six-character password is 18 bytes, and
  // the five-character one is refused even though it is 15 bytes. The ideograph cases bracket the
  // range edges U+4E00 and U+9FFF.
  const Case cases[] = {
      {"two letters", accounts::check_username, "ab", true},
      {"one letter", accounts::check_username, "a", false},
      {"50 ideographs", accounts::check_username, repeat("中", 50), true},
      {"51 ideographs", accounts::check_username, repeat("中", 51), false},
      {"last ideograph of the range", accounts::check_username, "\u9fff\u4e00", true},
      {"ideograph outside the range", accounts::check_username, "\u3007\u3007", false},
      {"full-width letters", accounts::check_username, "ａｂ", false},
      {"blank inside", accounts::check_username, "a b", false},
      {"invalid UTF-8", accounts::check_username, "a\xff", false},
      {"six characters of password", accounts::check_password, "中文密码好的", true},
      {"five characters of password", accounts::check_password, "中文密码好", false},
      {"128 characters of password", accounts::check_password, repeat("x", 128), true},
      {"129 characters of password", accounts::check_password, repeat("x", 129), false},
      {"plain address", accounts::check_email, "mama@example.cn", true},
      {"no domain dot", accounts::check_email, "mama@localhost", false},
      {"two @", accounts::check_email, "a@b@example.cn", false},
      {"header break", accounts::check_email, "a@example.cn\r\nBcc: x@y.z", false},
      {"angle bracket", accounts::check_email, "a>@example.cn", false},
      {"phone with country code", accounts::check_phone, "+86 138-0000-0000", true},
      {"phone with letters", accounts::check_phone, "138abc", false},
      {"four digits", accounts::check_pin, "0000", true},
      {"full-width digits", accounts::check_pin, "１２３４", false},
  };
  // Only acceptance is compared, not the content of the returned status.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.rule(c.input).ok(), c.accepted);
  }
}
