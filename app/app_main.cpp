/*
 * Process entry: passes the arguments to the launcher and returns its exit code.
 */
#include "app/run_qt.h"

int main(int argc, char** argv) { return murvane::run_qt::process_main(argc, argv); }
