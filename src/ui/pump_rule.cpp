/*
 * Picks the pump action: dispatch after kIdleMs, else look after kLookMs, else wait.
 */
#include "ui/pump_rule.h"

namespace pump {

Action Next(uint32_t now, uint32_t last_look, uint32_t last_dispatch) {
  if (now - last_dispatch >= kIdleMs) return Action::kDispatch;
  if (now - last_look >= kLookMs) return Action::kLook;
  return Action::kWait;
}

}  // namespace pump
