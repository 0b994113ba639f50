/*
 * Storage for the two start flags; false and empty until the program body sets them.
 */
#include "stub/start_flags.h"

bool ThisIs_AutoUpdateProg = false;
std::string StubWindowClass;
