// A window of the application with its one web view, as setup hooks and commands see it. Every
// backend implements it; the framework commands need nothing beyond it.
#pragma once

#include <string>

namespace tarnoveli::shell::platform {

struct PixelSize {
  int width = 0;
  int height = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  // Leaves the minimized state, shows the window and gives it the keyboard focus, presenting the
  // desktop's activation token when there is one (empty: none); callable from any thread.
  virtual void bring_to_front(const std::string& activation_token) = 0;
  // Runs script text in the window's current page (main frame); callable from any thread.
  virtual void evaluate_script(const std::string& script) = 0;
  // The web view's size in physical pixels.
  virtual PixelSize inner_size() const = 0;
  virtual double scale_factor() const = 0;
  virtual void set_zoom(double factor) = 0;
};

}  // namespace tarnoveli::shell::platform
