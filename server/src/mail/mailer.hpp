// Outgoing mail: to SMTP when configured, else appended to the mail spool in the data folder.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "config/config.hpp"
#include "core/clock.hpp"
#include "core/failure.hpp"

namespace tarnoveli::server::mail {

struct Mail {
  std::string to;
  std::string subject;
  std::string text;
};

class Mailer {
 public:
  virtual ~Mailer() = default;
  virtual Status send(const Mail& mail) = 0;
};

// One JSON object per line: {"to", "subject", "text", "sent_at"}.
class SpoolMailer final : public Mailer {
 public:
  SpoolMailer(std::string path, const Clock& clock) : path_(std::move(path)), clock_(clock) {}
  Status send(const Mail& mail) override;

 private:
  std::string path_;
  const Clock& clock_;
  std::mutex mutex_;
};

class SmtpMailer final : public Mailer {
 public:
  explicit SmtpMailer(SmtpSettings settings) : settings_(std::move(settings)) {}
  Status send(const Mail& mail) override;

 private:
  SmtpSettings settings_;
};

std::unique_ptr<Mailer> make_mailer(const Config& config, const Clock& clock);

// The message text as an RFC 5322 message with a UTF-8 subject and body.
std::string format_message(const std::string& from, const Mail& mail, const std::string& date);

}  // namespace tarnoveli::server::mail
