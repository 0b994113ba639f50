// Message-dispatching pauses for the transfer code: a download runs on the
// window's thread, so every pause keeps the window answering (and lets a
// close request set the abort flag).
#pragma once
#include <cstdint>

// Dispatches every message waiting in this thread's queue.
void NetPumpMessages();
// Dispatches messages for ms milliseconds (at least once, even for 0).
void NetWait(uint32_t ms);
