#include "sync/push_request.hpp"

#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "family/field_limits.hpp"
#include "sync/entities.hpp"

namespace tarnoveli::server::sync {

std::string_view action_name(Action action) {
  switch (action) {
    case Action::create:
      return "create";
    case Action::update:
      return "update";
    case Action::remove:
      return "delete";
  }
  return "update";
}

namespace {

std::optional<Action> parse_action(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text == "create") return Action::create;
  if (text == "update") return Action::update;
  if (text == "delete") return Action::remove;
  return std::nullopt;
}

// Ids are keys in both databases: PostgreSQL cuts text at a NUL and its indexes refuse keys of a
// few thousand bytes, so such an id is refused here rather than stored under another id or failing
// the whole push. The parser already refused text that is not UTF-8.
bool usable_id(const Json& op, const char* key) {
  auto it = op.find(key);
  if (it == op.end() || !it->is_string()) return false;
  const auto& text = it->get_ref<const std::string&>();
  return !text.empty() && text.size() <= max_id_bytes && text.find('\0') == std::string::npos;
}

PushItem read_operation(const Json& op) {
  PushItem item;
  if (!op.is_object()) {
    item.error = "操作必须是对象";
    return item;
  }
  if (auto it = op.find("op_id"); it != op.end()) item.op_id = *it;
  if (!usable_id(op, "op_id")) {
    item.error = "op_id 必须是不含 NUL、至多 " + std::to_string(max_id_bytes) + " 字节的非空文本";
    return item;
  }
  if (!op.contains("entity_type") || !op["entity_type"].is_string() ||
      !entity_index(op["entity_type"].get_ref<const std::string&>())) {
    item.error = "未知的数据类型 entity_type";
    return item;
  }
  if (!usable_id(op, "entity_id")) {
    item.error =
        "entity_id 必须是不含 NUL、至多 " + std::to_string(max_id_bytes) + " 字节的非空文本";
    return item;
  }
  auto action = op.contains("action") ? parse_action(op["action"]) : std::nullopt;
  if (!action) {
    item.error = "action 必须是 create、update 或 delete";
    return item;
  }
  if (!op.contains("payload") || !op["payload"].is_object()) {
    item.error = "payload 必须是对象";
    return item;
  }
  if (json_depth(op["payload"]) > max_payload_depth) {
    item.error = "payload 嵌套超过 " + std::to_string(max_payload_depth) + " 层";
    return item;
  }
  // A field past its limit is refused alone: the web UI never writes one
  // (fixtures/field-limits.json).
  if (auto refused =
          family::row_field_refusal(op["entity_type"].get<std::string>(), op["payload"])) {
    item.error = *refused;
    return item;
  }
  std::string payload = op["payload"].dump();  // the parser already refused text that is not UTF-8
  if (payload.size() > max_payload_bytes) {
    item.error = "payload 超过 64 KiB";
    return item;
  }
  item.operation = Operation{op["op_id"].get<std::string>(), op["entity_type"].get<std::string>(),
                             op["entity_id"].get<std::string>(), *action, std::move(payload)};
  return item;
}

}  // namespace

Result<std::vector<PushItem>> read_push_request(std::string_view body) {
  Result<Json> read = read_json(body);
  if (!read.ok()) return Failure::invalid(read.failure().message);
  const Json& request = read.value();
  if (!request.is_object()) return Failure::invalid("请求体必须是 JSON 对象");
  auto ops = request.find("operations");
  if (ops == request.end() || !ops->is_array()) return Failure::invalid("operations 必须是列表");
  if (ops->size() > max_push_operations) {
    return Failure::invalid("每次最多推送 " + std::to_string(max_push_operations) + " 个操作");
  }
  std::vector<PushItem> items;
  items.reserve(ops->size());
  for (const Json& op : *ops) items.push_back(read_operation(op));
  return items;
}

}  // namespace tarnoveli::server::sync
