#include <gtest/gtest.h>
#include "engine/slicer_adapter.h"
