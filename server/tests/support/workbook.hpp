// Reading a downloaded .xlsx back in the tests: one part of the zip, through unzip.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarnoveli::test {

// One part of the workbook, read back with unzip.
inline std::string part_of(const std::string& bytes, const std::string& part) {
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("tarnoveli-export-test-" + std::to_string(getpid()) + ".xlsx");
  std::ofstream(file, std::ios::binary) << bytes;
  std::string out;
  if (FILE* pipe = popen(("unzip -p '" + file.string() + "' " + part).c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  std::filesystem::remove(file);
  return out;
}

}  // namespace tarnoveli::test
