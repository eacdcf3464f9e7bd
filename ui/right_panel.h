#pragma once
// The docks of the main window: the settings form, the project-file list and the placement dock.
#include "ui/project_files_dock.h"
#include "ui/settings_dock.h"
