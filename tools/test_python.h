#pragma once
// The Python interpreter that tests run their peers and readers on: Debian's when present. A version manager's
// shim found first on PATH takes seconds a start on a loaded machine.
#include <unistd.h>

inline const char* testPython() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }
