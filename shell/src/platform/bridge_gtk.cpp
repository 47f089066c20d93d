// The backend's bridge: a page's message to the "tarnoveli" handler is read as a command call and
// handed to the runtime's dispatch; the answer goes back as the message's reply.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/backend_gtk.h"
#include "platform/ipc.h"

namespace tarnoveli::shell::platform::gtk {

namespace {

constexpr const char* kBridgeName = "tarnoveli";

struct ScriptReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const {
    if (reply) webkit_script_message_reply_unref(reply);
  }
};
using ScriptReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>;

// The reply and its script context, kept until the answer, which may come from another thread.
struct PendingReply {
  GObjectPtr<JSCContext> context;
  ScriptReplyPtr reply;
};

Resolver reply_resolver(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(
      PendingReply{GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))),
                   ScriptReplyPtr(webkit_script_message_reply_ref(reply))});
  // The answer takes the only reference along, so the reply is released on the main thread.
  return Resolver([pending](bool ok, const Json& payload) mutable {
    invoke_on_main([pending = std::move(pending), text = bridge_reply_text(ok, payload)] {
      GObjectPtr<JSCValue> value(jsc_value_new_string(pending->context.get(), text.c_str()));
      webkit_script_message_reply_return_value(pending->reply.get(), value.get());
    });
  });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer window_ptr) {
  auto& window = *static_cast<WebWindow*>(window_ptr);
  Resolver resolver = reply_resolver(value, reply);
  GCharPtr json_text(jsc_value_to_json(value, 0));
  auto message = read_command_call(json_text ? json_text.get() : "");
  if (!message.ok()) {
    resolver.reject(message.failure().message);
    return TRUE;
  }
  Runtime& runtime = window.runtime();
  Invoke call{std::move(message->command),
              std::move(message->args),
              window.label(),
              &runtime.app(),
              std::move(resolver),
              {}};
  // The page's address as the web view reports it, never as the page says.
  runtime.dispatch(call, window.page_uri());
  return TRUE;
}

}  // namespace

void connect_bridge(WebKitUserContentManager* content, WebWindow& window) {
  g_signal_connect(content, "script-message-with-reply-received::tarnoveli",
                   G_CALLBACK(&on_message), &window);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeName,
                                                                         nullptr);
}

}  // namespace tarnoveli::shell::platform::gtk
