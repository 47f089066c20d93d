// The backend's web view and app scheme: the shared web context with the page's storage, the
// embedded content served behind the app scheme, the scripts injected into every page, and the
// navigation that keeps the window on the web UI.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>

#include "platform/backend_gtk.h"
#include "platform/plugins.h"

namespace tarnoveli::shell::platform::gtk {

namespace {

// Deleter that lets a unique_ptr drop the reference webkit_user_script_new returned once the
// script has been handed to the content manager.
struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const {
    if (script) webkit_user_script_unref(script);
  }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

void add_script(WebKitUserContentManager* content, const std::string& source,
                WebKitUserScriptInjectionTime when) {
  // Top frame only, and the two null lists put no allow or block rule on it, so the script runs in
  // every top-level page the manager serves.
  UserScriptPtr script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              when, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

// Pages of the embedded web UI, the files its pages make for saving (blob addresses of its own
// origin), and the blank pages WebKit makes for itself.
bool shows_in_window(const char* uri) {
  const std::string own_blobs =
      "blob:" + std::string(kAppScheme) + "://" + std::string(kAppHost) + "/";
  // Checked on the raw text before parsing, since g_uri_parse would report the scheme "blob" and
  // never match the app scheme and host.
  if (g_str_has_prefix(uri, own_blobs.c_str())) return true;
  GUriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  // An address that does not parse is not shown, so the caller refuses it.
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed.get());
  if (g_strcmp0(scheme, "about") == 0) return true;
  // Scheme and host must both match: the app scheme with any other host is refused.
  return g_strcmp0(scheme, std::string(kAppScheme).c_str()) == 0 &&
         g_strcmp0(g_uri_get_host(parsed.get()), std::string(kAppHost).c_str()) == 0;
}

// The window shows only the embedded web UI. A navigation anywhere else (a link dropped on the
// window, "Open Link" from the context menu) is refused; a web, mail or phone address goes to the
// system's default program instead, as a clicked link does, and a dropped file opens nowhere.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Only navigations are judged here; returning FALSE leaves every other decision to WebKit's
  // default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // FALSE lets WebKit's default go on, which for an allowed navigation loads it in this view.
  if (uri && shows_in_window(uri)) return FALSE;
  // Refused before any launch, so the window keeps its page whether or not the outside program
  // starts.
  webkit_policy_decision_ignore(decision);
  if (uri && opens_outside(uri)) {
    if (Status opened = default_url_launcher()(uri); !opened) {
      // A view not yet inside a window gets itself back from gtk_widget_get_toplevel, so the
      // notice then has no parent window.
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
      tell(gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr, opened.failure().message);
    }
  }
  return TRUE;
}

// A GBytes that owns the string it views.
GBytesPtr bytes_owning(std::string text) {
  // The string moves to the heap and its ownership passes to the GBytes, whose free function
  // deletes it once the last reference goes. Its data pointer stays valid because the heap object
  // never moves.
  auto owned = std::make_unique<std::string>(std::move(text));
  const std::string& view = *owned;
  return GBytesPtr(g_bytes_new_with_free_func(
      view.data(), view.size(),
      [](gpointer s) { std::unique_ptr<std::string>(static_cast<std::string*>(s)); },
      owned.release()));
}

void serve_embedded(WebKitURISchemeRequest* request, gpointer runtime_ptr) {
  // The pointer is the Runtime registered with the scheme in new_web_context, so that Runtime must
  // outlive every request.
  const Runtime& runtime = *static_cast<const Runtime*>(runtime_ptr);
  const AppContext& context = runtime.context();
  GUriPtr uri(
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_PATH, nullptr));
  std::optional<std::string> path;
  if (uri && g_strcmp0(g_uri_get_host(uri.get()), std::string(kAppHost).c_str()) == 0) {
    // g_uri_unescape_string gives null when the escapes cannot be decoded, which also leaves no
    // path.
    if (GCharPtr decoded{g_uri_unescape_string(g_uri_get_path(uri.get()), nullptr)})
      path = decoded.get();
  }

  // A missing asset store, an unknown path or a damaged stream all end the same way, as a 404.
  const AssetEntry* entry =
      path && context.assets ? resolve_asset(*context.assets, *path) : nullptr;
  std::optional<std::string> bytes = entry ? decompress(*entry) : std::nullopt;
  const bool found = bytes.has_value();
  // A 404 still gets a stream of zero bytes, so both branches finish through one response.
  GBytesPtr data = bytes_owning(found ? std::move(*bytes) : std::string());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(data.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(data.get()))));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (found) {
    const std::string type(content_type_for(entry->key));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    // Only HTML answers carry the page policy; scripts, styles and images are sent with their
    // content type alone.
    if (is_html(entry->key))
      soup_message_headers_replace(headers, "Content-Security-Policy",
                                   runtime.content_security_policy().c_str());
  } else {
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string user_folder(const gchar* base, const std::string& identifier) {
  GCharPtr path(g_build_filename(base, identifier.c_str(), nullptr));
  return path.get();
}

}  // namespace

std::string profile_folder(const AppContext& context) {
  // The page profile is kept under the user data folder, in a subfolder named by the configured
  // identifier.
  return user_folder(g_get_user_data_dir(), context.config.identifier);
}

GObjectPtr<WebKitWebsiteDataManager> page_storage(const AppContext& context) {
  const std::string data_dir = profile_folder(context);
  // The cache is kept apart, under the user cache folder with the same identifier, so it can be
  // cleared without touching stored page data.
  const std::string cache_dir = user_folder(g_get_user_cache_dir(), context.config.identifier);
  return GObjectPtr<WebKitWebsiteDataManager>(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.c_str(),
                   "base-cache-directory", cache_dir.c_str(), nullptr)));
}

GObjectPtr<WebKitUserContentManager> page_content(const AppContext& context,
                                                  const std::string& label) {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // The application's scripts are injected at document start, so they exist before any script of
  // the page itself runs.
  for (const InjectedScript& script : context.scripts) {
    add_script(content.get(), std::string(script.source),
               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  }
  // The probe script is injected only into the window labelled "main", and at document end, after
  // the page's own markup has been parsed.
  if (!context.probe_script.empty() && label == "main")
    add_script(content.get(), context.probe_script, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
  return content;
}

WebKitWebView* new_web_view(WebKitWebContext* web_context, WebKitUserContentManager* content) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, nullptr));
  // Every view made here gets the navigation filter, so no view can leave the embedded web UI.
  g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), nullptr);
  return view;
}

GObjectPtr<WebKitWebContext> new_web_context(Runtime& runtime, WebKitWebsiteDataManager* data) {
  GObjectPtr<WebKitWebContext> web_context(webkit_web_context_new_with_website_data_manager(data));
  const std::string scheme(kAppScheme);
  // The raw Runtime pointer is registered with no destroy notify, so the Runtime is borrowed and
  // must outlive the web context.
  webkit_web_context_register_uri_scheme(web_context.get(), scheme.c_str(), &serve_embedded,
                                         &runtime, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
  // The app scheme is registered as secure, like https, and as CORS-enabled, so pages and their
  // requests served behind it are not treated as an insecure or opaque origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return web_context;
}

}  // namespace tarnoveli::shell::platform::gtk
