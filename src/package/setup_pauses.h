// The fixed pauses of a setup run and a web setup. By default they are as
// users have always seen them: the window shown a second before the files
// are unpacked, a second after, the engine's end looked for every 500 ms.
// A package built with --quick-start (kOptQuickStart) skips the cosmetic
// ones and looks for the engine's end in short steps; the texts, the order
// of the steps, the handshake and the exit code stay as they are.
#pragma once

namespace setup {

struct SetupPauses {
  unsigned first_tick_ms;          // from the window's creation to the run
  int after_show_ms;               // window shown, before unpacking
  int after_unpack_ms;             // unpacking's own pause after its time is logged
  int after_extract_ms;            // files unpacked, before the engine
  int after_engine_start_ms;       // engine started, before looking for its end
  int engine_poll_ms;              // between looks for the engine's end
  int dialog_poll_ms;              // between looks for the engine's dialog window
  int after_engine_ms;             // engine and dialog gone, before the handshake check
  int after_download_ms;           // web setup: download done, before the bar resets
  int after_bar_reset_ms;          // web setup: bar reset, before the setup runs
};

SetupPauses PausesFor(bool quick_start);

}  // namespace setup
