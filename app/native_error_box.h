#pragma once
// The launcher's error box: a modal Qt box with one OK button and the stop icon when a display
// can show one, else one "title: message" line on stderr.
#include <string>

namespace murvane::native_error_box {

// Whether a box can be shown now (a usable display; never for the offscreen platform).
bool display_available();
void show(const std::string& title, const std::string& message);

}  // namespace murvane::native_error_box
