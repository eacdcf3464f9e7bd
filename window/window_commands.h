#pragma once
// The window's commands: the one place a menu, toolbar or key command is declared.
#include <vector>

#include "units/commands.h"

namespace murvane::main {

class MainWindow;

// Every command of the window, in the order of the menu bar; the file menu keeps this order
// within each of its groups, the window's own actions and the key shortcuts theirs.
std::vector<Command> window_commands(MainWindow& w);

}  // namespace murvane::main
