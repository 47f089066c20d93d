// The shell as window tests run it: the installed program plus the probe script named by
// TARNOVELI_TEST_SCRIPT, through which a test reads what the page sees, the update journey's
// manifest address, certificate and key, and the answers given in place of the save dialog. Only
// this build reads them.
#include <cstdlib>
#include <fstream>
#include <memory>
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

// TARNOVELI_TEST_SAVE_ANSWERS names a file of answers to the save dialog, one a line, taken in
// order: an empty line (or none left) cancels, a line ending in "/" is a folder that takes the file
// under the page's name, any other line is the path itself. Each question is added to the file
// named like it with ".asked" as "name<TAB>folder".
tarnoveli::shell::platform::SaveChooser answers_from_file(const std::string& path) {
  if (path.empty()) return nullptr;
  auto asked = std::make_shared<std::size_t>(0);
  return [path, asked](const tarnoveli::shell::platform::SaveRequest& request,
                       const tarnoveli::shell::platform::SaveAnswer& answer) {
    std::ofstream(path + ".asked", std::ios::app)
        << request.suggested_name << '\t' << request.folder << '\n';
    std::ifstream in(path);
    std::string line;
    bool found = false;
    for (std::size_t i = 0; i <= *asked; ++i) found = static_cast<bool>(std::getline(in, line));
    ++*asked;
    if (!found || line.empty()) return answer(std::nullopt);
    answer(line.back() == '/' ? line + request.suggested_name : line);
  };
}

}  // namespace

int main() {
  tarnoveli::shell::RunOptions options;
  options.probe_script = file_named_by("TARNOVELI_TEST_SCRIPT");
  options.update_endpoint = variable("TARNOVELI_TEST_UPDATE_ENDPOINT");
  options.update_ca_file = variable("TARNOVELI_TEST_UPDATE_CA");
  options.update_public_key = file_named_by("TARNOVELI_TEST_UPDATE_KEY");
  options.save_chooser = answers_from_file(variable("TARNOVELI_TEST_SAVE_ANSWERS"));
  return tarnoveli::shell::exit_code(tarnoveli::shell::run(options));
}
