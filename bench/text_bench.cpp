// Growth of the two text walks that see whole hostile inputs before any
// window exists: the message box markup (bold tags) and the language-block
// section lookup. Each is timed on a small input and on a large one in the
// same run; the ratio divides the large time by the small time scaled
// linearly, so about 1 means linear and the size factor means quadratic.
//   build/text_bench [SCALE]   (SCALE multiplies both sizes, default 1)
// Not part of ctest; run on demand after a build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/kmsgbox.h"
#include "ui/slang_id.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Fn>
double Seconds(Fn fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of a few runs: a shared machine disturbs single runs.
template <typename Fn>
double Best(int runs, Fn fn) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, Seconds(fn));
  return best;
}

size_t g_sink = 0;  // keeps the results alive

std::string BoldTags(size_t bytes) {
  std::string s;
  s.reserve(bytes);
  while (s.size() + 8 <= bytes) s += "<B>x</B>";
  return s;
}

void Report(const char* what, size_t small, size_t large, double t_small, double t_large) {
  const double scaled = t_small * static_cast<double>(large) / static_cast<double>(small);
  std::printf("%-34s %8zu B %10.6f s   %8zu B %10.6f s   ratio %.2f (linear 1, quadratic %zu)\n",
              what, small, t_small, large, t_large, t_large / scaled, large / small);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t scale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;

  {
    const size_t small = 32 * 1024 * scale, large = 512 * 1024 * scale;
    const std::string a = BoldTags(small), b = BoldTags(large);
    auto run = [](const std::string& text) {
      return [&text] {
        std::vector<BoldRun> runs;
        g_sink += MarkupToPlain(text, &runs).size() + runs.size();
      };
    };
    const double ts = Best(25, run(a));
    const double tl = Best(5, run(b));
    Report("MarkupToPlain <B>x</B>...", small, large, ts, tl);
  }
  {
    const size_t small = 5 * 1024 * scale, large = 80 * 1024 * scale;
    const std::string a(small, '\x02'), b(large, '\x02');
    auto run = [](const std::string& block) {
      return [&block] { g_sink += FindLangSection(block, "ENGLISH").size(); };
    };
    const double ts = Best(25, run(a));
    const double tl = Best(5, run(b));
    Report("FindLangSection 0x02 bytes", small, large, ts, tl);
  }
  return g_sink == 0 ? 1 : 0;
}
