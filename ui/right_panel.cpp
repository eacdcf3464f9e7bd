// The dock stand-ins are header-only; this file lets the build generate their signal code.
#include "ui/right_panel.h"
