/*
 * Implements the request accessors: path parameters, query values, case-insensitive headers, and
 * the JSON body with its typed text fields. Bad input is never returned as a value; it throws
 * RequestError, which the router answers with the failure's reply. Text that will reach the
 * database is refused when it holds a NUL.
 */
#include <algorithm>
#include <cctype>

#include "core/error_codes.hpp"
#include "core/json_reader.hpp"
#include "http/request.hpp"

namespace tarnoveli::server::http {

namespace {

[[noreturn]] void refuse(const ErrorCode& code, std::string message) {
  throw RequestError{Failure::of(code, std::move(message))};
}

// SQL text ends at a NUL on PostgreSQL, so "a\u0000b" would be stored, and found, as "a".
std::string checked_text(std::string_view key, const Json& value) {
  const auto& text = value.get_ref<const std::string&>();
  if (text.find('\0') != std::string::npos)
    refuse(codes::text_has_nul, "字段 " + std::string(key) + " 含有不允许的字符");
  return text;
}

}  // namespace

std::string Request::param(const std::string& name) const {
  auto found = params_.find(name);
  if (found == params_.end()) return {};
  // A NUL in a captured path segment is refused the same way as one in a body field.
  if (found->second.find('\0') != std::string::npos)
    refuse(codes::text_has_nul, "路径含有不允许的字符");
  return found->second;
}

std::optional<std::string> Request::query(const std::string& key) const {
  // Only the first value of a repeated key is answered: for ?a=1&a=2, query("a") gives "1".
  for (const auto& [name, value] : incoming_.query) {
    if (name == key) return value;
  }
  return std::nullopt;
}

std::string Incoming::header(std::string_view name) const {
  auto same = [name](const std::string& other) {
    // Sizes are compared first, so std::equal never reads past the end of name; tolower takes
    // unsigned char because a negative char is undefined for it.
    return other.size() == name.size() &&
           std::equal(other.begin(), other.end(), name.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b));
           });
  };
  for (const auto& [key, value] : headers) {
    if (same(key)) return value;
  }
  return {};
}

Body Request::body() const {
  const std::string& text = incoming_.body;
  // An empty body, or one of only spaces, tabs and line breaks, reads as {}, so routes without
  // fields accept it.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return Body(Json::object());
  Result<Json> parsed = read_json(text);
  if (!parsed.ok()) throw RequestError{parsed.failure()};
  if (!parsed->is_object()) throw RequestError{Failure::of(codes::body_not_object)};
  return Body(std::move(parsed.value()));
}

const Json* Body::field(std::string_view key) const {
  auto found = json_.find(key);
  return found == json_.end() ? nullptr : &*found;
}

bool Body::has(std::string_view key) const {
  const Json* value = field(key);
  // An explicit null counts as absent here, as it does in text and optional_text.
  return value != nullptr && !value->is_null();
}

std::string Body::text(std::string_view key) const {
  const Json* value = field(key);
  if (value == nullptr || value->is_null())
    refuse(codes::field_missing, "缺少字段 " + std::string(key));
  if (!value->is_string()) refuse(codes::field_not_text, "字段 " + std::string(key) + " 应为文本");
  return checked_text(key, *value);
}

std::optional<std::string> Body::optional_text(std::string_view key) const {
  const Json* value = field(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) refuse(codes::field_not_text, "字段 " + std::string(key) + " 应为文本");
  return checked_text(key, *value);
}

}  // namespace tarnoveli::server::http
