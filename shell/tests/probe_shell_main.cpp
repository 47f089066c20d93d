// The shell as window tests run it: the installed program plus the probe script named by
// TARNOVELI_TEST_SCRIPT, through which a test reads what the page sees. Only this build reads it.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/run.h"

int main() {
  tarnoveli::shell::RunOptions options;
  if (const char* path = std::getenv("TARNOVELI_TEST_SCRIPT"); path && *path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (in) options.probe_script = text.str();
  }
  return tarnoveli::shell::run(options);
}
