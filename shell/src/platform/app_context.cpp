/*
 * Builds the page's content security policy from the configured policy and the script hashes.
 */
#include "platform/app_context.h"

namespace tarnoveli::shell::platform {

std::string content_security_policy(const AppContext& context) {
  std::string sources = "script-src 'self'";
  if (context.assets) {
    for (std::string_view hash : context.assets->script_hashes) sources.append(" ").append(hash);
  }
  for (const InjectedScript& script : context.scripts) sources.append(" ").append(script.hash);
  std::string policy = context.config.csp;
  // A policy "default-src 'self'" becomes "default-src 'self'; script-src 'self' …" with one
  // appended source per hash.
  if (!policy.empty() && policy.back() != ';') policy += ";";
  return policy + " " + sources;
}

}  // namespace tarnoveli::shell::platform
