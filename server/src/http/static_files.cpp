/*
 * Answers GET paths outside the API from a folder on disk. The path is stripped of an optional
 * /app prefix, split into segments by inside() and mapped into the root. An existing file is sent
 * with a type from its extension. A missing file whose last segment has no dot gets index.html
 * instead, so UI routes load the page. with_base puts a base tag into index.html so that its
 * relative assets resolve from either mount.
 */
#include "http/static_files.hpp"

#include <fstream>
#include <map>
#include <sstream>

namespace tarnoveli::server::http {

namespace {

// The lookup is exact and case-sensitive, so ".PNG" or an unknown extension gets
// application/octet-stream.
std::string content_type_of(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".mp3", "audio/mpeg"},
  };
  auto found = types.find(file.extension().string());
  return found == types.end() ? "application/octet-stream" : found->second;
}

// Reads the whole file in binary. It returns false only when the file cannot be opened.
bool read_file(const std::filesystem::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

// The file a URL path names inside the root, or empty when it would leave the root.
std::filesystem::path inside(const std::filesystem::path& root, std::string_view path) {
  // Empty and "." segments are dropped and any ".." rejects the path: "/a//./b" gives root/a/b,
  // while "/a/../b" gives an empty path, which serve() treats as not found.
  std::filesystem::path relative;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") return {};
    if (!part.empty() && part != ".") relative /= std::string(part);
    start = end + 1;
  }
  return root / relative;
}

// The page's assets are named relative to it (one build also runs inside the shell), so a page
// served for a deeper route such as /app/market/abc is told where its folder is.
std::string with_base(std::string page, bool under_app) {
  // The tag goes right after the first "<head>", which is 6 characters long. A page without one is
  // sent unchanged.
  std::size_t head = page.find("<head>");
  if (head == std::string::npos) return page;
  page.insert(head + 6, under_app ? "<base href=\"/app/\">" : "<base href=\"/\">");
  return page;
}

Reply file_reply(int status, std::string body, std::string content_type) {
  Reply reply;
  reply.status = status;
  reply.body = TextBody{std::move(body), std::move(content_type)};
  return reply;
}

}  // namespace

Reply StaticFiles::serve(std::string_view path) const {
  const Reply not_found = file_reply(404, "Not found", "text/plain; charset=utf-8");
  // Dropping the 4 characters of "/app" leaves "/app/x" as "/x" and "/app" as "", which inside()
  // maps to the root folder and so to its index.html.
  bool under_app = path == "/app" || path.rfind("/app/", 0) == 0;
  if (under_app) path.remove_prefix(4);
  // A NUL or a backslash in the decoded path is refused outright rather than handed to the
  // filesystem.
  if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos)
    return not_found;
  std::filesystem::path file = inside(root_, path);
  std::error_code error;
  if (!file.empty() && std::filesystem::is_directory(file, error)) file /= "index.html";

  std::string body;
  if (!file.empty() && std::filesystem::is_regular_file(file, error) && read_file(file, body)) {
    bool is_index = file.filename() == "index.html";
    if (is_index) body = with_base(std::move(body), under_app);
    Reply reply = file_reply(200, std::move(body), content_type_of(file));
    // index.html is revalidated on every load, so a new build shows at once; other files may be
    // cached for an hour.
    reply.headers.emplace_back("Cache-Control", is_index ? "no-cache" : "public, max-age=3600");
    return reply;
  }
  // A page path (its last segment has no extension) is a route of the web UI: answer the page.
  std::string_view last = path.substr(path.rfind('/') + 1);
  // For "/app/market/abc" the path "/market/abc" names no file, and "abc" has no dot, so the page
  // is answered. "/missing.js" has a dot and gets 404, as does a path that inside() rejected.
  bool page_path = !file.empty() && last.find('.') == std::string_view::npos;
  if (page_path && read_file(root_ / "index.html", body)) {
    Reply reply =
        file_reply(200, with_base(std::move(body), under_app), "text/html; charset=utf-8");
    reply.headers.emplace_back("Cache-Control", "no-cache");
    return reply;
  }
  return not_found;
}

}  // namespace tarnoveli::server::http
