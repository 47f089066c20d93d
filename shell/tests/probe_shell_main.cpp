// The shell as window tests run it: the installed program plus the probe script named by
// TARNOVELI_TEST_SCRIPT, through which a test reads what the page sees, and the update journey's
// manifest address, certificate and key. Only this build reads them.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/run.h"

namespace {

std::string file_named_by(const char* variable) {
  const char* path = std::getenv(variable);
  if (!path || !*path) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main() {
  tarnoveli::shell::RunOptions options;
  options.probe_script = file_named_by("TARNOVELI_TEST_SCRIPT");
  options.update_endpoint = variable("TARNOVELI_TEST_UPDATE_ENDPOINT");
  options.update_ca_file = variable("TARNOVELI_TEST_UPDATE_CA");
  options.update_public_key = file_named_by("TARNOVELI_TEST_UPDATE_KEY");
  return tarnoveli::shell::run(options);
}
