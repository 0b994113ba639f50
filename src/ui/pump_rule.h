// When a long loop (extraction, a download) lets the window answer. Looking
// at the queue is cheap on Windows, but under Wine every look, and every
// take from an empty queue, is a round trip to the server (and taking gives
// up the processor). So the queue is looked at every kLookMs and emptied
// when it holds something, and emptied anyway every kIdleMs, whatever the
// look said: a close request is seen within kLookMs plus one step of the
// loop.
#pragma once
#include <cstdint>

namespace pump {

constexpr uint32_t kLookMs = 20;
constexpr uint32_t kIdleMs = 250;

enum class Action {
  kWait,      // too soon since the last look
  kLook,      // look at the queue; empty it when it holds messages
  kDispatch,  // empty the queue without looking
};

// From tick counts in ms (right across their wrap): now, the last look and
// the last time the queue was emptied.
Action Next(uint32_t now, uint32_t last_look, uint32_t last_dispatch);

}  // namespace pump
