#pragma once
// The interface entry: the OpenGL surface format fixed before the application object exists,
// the application's identity, the one main window and the event loop.
#include <QSurfaceFormat>

#include "window/program_folders.h"

namespace murvane::main {

// Safe mode is on only for exactly "1" (no trimming); nullptr means the variable is unset.
bool safe_mode_from(const char* value);
// The default surface format of the process: OpenGL 2.1 compatibility, depth 24, stencil 8,
// double buffer, and 4 samples outside safe mode.
QSurfaceFormat default_surface_format(bool safe_mode);
// Reads SLICER_SAFE_MODE; in safe mode selects software OpenGL (Qt attribute and Mesa's
// LIBGL_ALWAYS_SOFTWARE) and installs the default format. Before the application object exists.
void configure_opengl_before_qapplication();

// Runs the whole interface and returns the event loop's exit code. Errors go to the caller.
int main(int argc, char** argv);

}  // namespace murvane::main
