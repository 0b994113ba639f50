#include "package/setup_pauses.h"

namespace setup {

SetupPauses PausesFor(bool quick_start) {
  if (!quick_start) return SetupPauses{1000, 1000, 500, 1000, 1000, 500, 100, 1000, 300, 700};
  // Messages are still dispatched between the steps (a pause of 0 is one
  // pass over the queue), and the engine is looked for often enough that
  // its end is seen at once, without keeping a processor busy.
  return SetupPauses{10, 0, 0, 0, 0, 20, 20, 0, 0, 0};
}

}  // namespace setup
