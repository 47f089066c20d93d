// A window of the application with its one web view, as setup hooks and commands see it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tarnoveli::platform {

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  // Runs script text in the window's current page (main frame).
  virtual void evaluate_script(const std::string& script) = 0;
};

}  // namespace tarnoveli::platform
