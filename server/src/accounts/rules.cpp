/*
 * Validates account fields and answers done() or a Failure carrying that field's own error code,
 * some of them with a message for the user. The username and password rules count the Unicode code
 * points of valid UTF-8 text, so invalid UTF-8 fails both. The email, phone, identifier and PIN
 * rules work on bytes.
 */
#include "accounts/rules.hpp"

#include "core/error_codes.hpp"
#include "core/text.hpp"

namespace tarnoveli::server::accounts {

Status check_username(const std::string& username) {
  auto points = utf8_code_points(username);
  // Length is counted in code points, so "张三" passes: it is 6 bytes but 2 points. Invalid UTF-8
  // yields no points, so the loop runs over an empty list while good stays false.
  bool good = points && points->size() >= 2 && points->size() <= 50;
  for (char32_t c : points.value_or(std::vector<char32_t>{})) {
    bool ascii =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ascii && !(c >= 0x4E00 && c <= 0x9FFF)) good = false;
  }
  if (!good) return Failure::of(codes::username_invalid);
  return done();
}

Status check_password(const std::string& password) {
  auto points = utf8_code_points(password);
  if (!points) return Failure::of(codes::password_invalid, "密码包含无效字符");
  if (points->size() < 6) return Failure::of(codes::password_invalid, "密码至少 6 位");
  if (points->size() > 128) return Failure::of(codes::password_invalid, "密码不能超过 128 位");
  return done();
}

Status check_email(const std::string& email) {
  std::size_t at = email.find('@');
  bool good = !email.empty() && email.size() <= 254 && at != std::string::npos && at > 0 &&
              at <= 64 && email.find('@', at + 1) == std::string::npos;
  std::string domain = good ? email.substr(at + 1) : "";
  // Short-circuiting keeps front() and back() off an empty domain, because they run only after a
  // '.' has been found in it. "a@.com" and "a@b." both fail.
  good = good && domain.find('.') != std::string::npos && domain.front() != '.' &&
         domain.back() != '.';
  for (char c : email) {
    auto byte = static_cast<unsigned char>(c);
    // Printable ASCII without what would break a mail header or an address list.
    if (byte <= 0x20 || byte >= 0x7F || c == '<' || c == '>' || c == ',' || c == ';' || c == '"' ||
        c == '\\' || c == '(' || c == ')') {
      good = false;
    }
  }
  if (!good) return Failure::of(codes::email_invalid);
  return done();
}

Status check_phone(const std::string& phone) {
  int digits = 0;
  bool good = !phone.empty() && phone.size() <= 32;
  for (char c : phone) {
    // Only digits and + - space ( ) are allowed, with at least three digits. "+86 (10) 123" passes
    // with seven digits, while "---" fails.
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c != '+' && c != '-' && c != ' ' && c != '(' && c != ')')
      good = false;
  }
  if (!good || digits < 3) return Failure::of(codes::phone_invalid);
  return done();
}

Status check_identifier(const std::string& identifier) {
  const std::string trimmed = trim(identifier);
  if (trimmed.empty()) return Failure::of(codes::identifier_invalid, "请输入账号");
  // The length limit applies to the trimmed text, so surrounding spaces do not count toward the
  // 254 bytes.
  if (trimmed.size() > 254 || trimmed.find('\0') != std::string::npos)
    return Failure::of(codes::identifier_invalid, "账号不能超过 254 个字节");
  return done();
}

Status check_pin(const std::string& pin) {
  // The text must be exactly 4 bytes, each one '0' to '9'. "0123" passes, while "12a4" and
  // full-width digits fail.
  bool good = pin.size() == 4;
  for (char c : pin) good = good && c >= '0' && c <= '9';
  if (!good) return Failure::of(codes::pin_invalid);
  return done();
}

}  // namespace tarnoveli::server::accounts
