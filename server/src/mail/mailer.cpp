/*
 * Delivers outgoing mail through one of two Mailer implementations picked by make_mailer.
 * SmtpMailer builds an RFC 5322 message with format_message and hands it to libcurl, which pulls
 * it through read_upload. SpoolMailer writes each message as one JSON line to a file instead. Both
 * report failures and return the same unavailable Status, so callers see no difference between
 * them.
 */
#include "mail/mailer.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>

#include "core/report.hpp"

namespace tarnoveli::server::mail {

namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Upload {
  std::string data;
  std::size_t offset = 0;
};

// libcurl calls this repeatedly for the next chunk. The offset advances by what was copied, and a
// return of 0 once the data is used up ends the upload.
std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  std::size_t n = std::min(size * count, upload->data.size() - upload->offset);
  std::memcpy(buffer, upload->data.data() + upload->offset, n);
  upload->offset += n;
  return n;
}

// Standard base64 with padding: every three bytes become four characters. A last single byte gives
// two characters and "==", as "M" does, and two leftover bytes give three characters and "=", as
// "Ma" does.
std::string base64(const std::string& in) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  while (i + 2 < in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
    i += 3;
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Header values come from our own text and a checked address; line breaks would start new headers.
std::string header_safe(const std::string& value) {
  std::string out;
  // Replacing CR and LF with a space keeps a value on its one header line.
  for (char c : value) out += (c == '\r' || c == '\n') ? ' ' : c;
  return out;
}

}  // namespace

std::string format_message(const std::string& from, const Mail& mail, const std::string& date) {
  std::string body = base64(mail.text);
  std::string wrapped;
  // The encoded body is cut into lines of at most 76 characters, each ending in CRLF.
  for (std::size_t i = 0; i < body.size(); i += 76) wrapped += body.substr(i, 76) + "\r\n";
  return "Date: " + date + "\r\n" + "From: " + header_safe(from) + "\r\n" +
         "To: " + header_safe(mail.to) + "\r\n" + "Subject: =?UTF-8?B?" + base64(mail.subject) +
         "?=\r\n" + "MIME-Version: 1.0\r\n" + "Content-Type: text/plain; charset=UTF-8\r\n" +
         "Content-Transfer-Encoding: base64\r\n\r\n" + wrapped;
}

Status SpoolMailer::send(const Mail& mail) {
  Json line = Json::object();
  line["to"] = mail.to;
  line["subject"] = mail.subject;
  line["text"] = mail.text;
  line["sent_at"] = iso_local(clock_.now_ms());
  // The replace error handler turns invalid UTF-8 into replacement characters instead of throwing,
  // so a bad subject or text still gets spooled.
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";

  // The mutex orders writes from the threads of this one process; the single O_APPEND write below
  // keeps separate processes apart.
  std::lock_guard lock(mutex_);
  // One write on an O_APPEND descriptor, so lines of several server processes never interleave.
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    report("mail spool " + path_, std::strerror(errno));
    return Failure::unavailable("邮件发送失败，请稍后再试");
  }
  ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
  // A short write counts as a failure, even though part of the line may already be in the file.
  if (written != static_cast<ssize_t>(text.size()))
    return Failure::unavailable("邮件发送失败，请稍后再试");
  return done();
}

Status SmtpMailer::send(const Mail& mail) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Failure::unavailable("邮件发送失败，请稍后再试");
  // The Date header is formatted in UTC with a fixed +0000 zone.
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  Upload upload{format_message(settings_.from, mail, date)};

  std::unique_ptr<curl_slist, SlistDeleter> recipients(
      curl_slist_append(nullptr, ("<" + mail.to + ">").c_str()));
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, settings_.url.c_str());
  if (!settings_.user.empty()) curl_easy_setopt(handle, CURLOPT_USERNAME, settings_.user.c_str());
  if (!settings_.password.empty())
    curl_easy_setopt(handle, CURLOPT_PASSWORD, settings_.password.c_str());
  // smtp:// upgrades with STARTTLS when the server offers it; never sends the password in clear
  // otherwise.
  curl_easy_setopt(handle, CURLOPT_USE_SSL,
                   settings_.user.empty() ? CURLUSESSL_TRY : CURLUSESSL_ALL);
  curl_easy_setopt(handle, CURLOPT_MAIL_FROM, ("<" + settings_.from + ">").c_str());
  curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(handle, CURLOPT_READDATA, &upload);
  // Upload mode makes libcurl send the message from read_upload as the mail data.
  curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
  // Keeps libcurl from using signals for its timeouts, which a process sending from several
  // threads needs.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  CURLcode result = curl_easy_perform(handle);
  if (result != CURLE_OK) {
    report("SMTP delivery", curl_easy_strerror(result));
    return Failure::unavailable("邮件发送失败，请稍后再试");
  }
  return done();
}

std::unique_ptr<Mailer> make_mailer(const Config& config, const Clock& clock) {
  // A non-empty SMTP URL selects SMTP; otherwise mail goes to mail-spool.jsonl in the data folder.
  if (!config.smtp.url.empty()) return std::make_unique<SmtpMailer>(config.smtp);
  return std::make_unique<SpoolMailer>(
      (std::filesystem::path(config.data_dir) / "mail-spool.jsonl").string(), clock);
}

}  // namespace tarnoveli::server::mail
