// Cost of one IsProcessRunning call, the check the agent repeats every
// 100 ms while it waits for the product to end.
// Its command line: kUsage below (what --help prints).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <tlhelp32.h>

#include "agent/process_viewer_win.h"
#include "agent/process_win.h"
#include "sys/tool_info_win.h"
#include "sys/win_handle.h"

// What --help prints.
const char kUsage[] =
    "Cost of one IsProcessRunning call, the check the agent repeats every\n"
    "100 ms while it waits for the product to end.\n"
    "\n"
    "  process_bench.exe STANDIN FOLDER EXTRA SECONDS\n"
    "\n"
    "Starts the product stand-in as FOLDER\\bench_prod.exe and measures\n"
    "IsProcessRunning on its path for SECONDS seconds (the baseline); then\n"
    "starts EXTRA more stand-ins, each under a name of its own (so each is a\n"
    "program of its own in the window-based list), and measures again. Prints\n"
    "key=value lines: calls per second of both runs, their ratio, and the\n"
    "share of the 100 ms polling step one call takes with the extra processes.\n";

namespace {

void Out(const std::string& line) {
  const std::string s = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(s.size()), &written,
            nullptr);
}

double Now() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

bool Start(const std::string& exe, KernelHandle* process) {
  std::string cmd = "\"" + exe + "\" /life=600000";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  process->reset(pi.hProcess);
  KernelHandle thread(pi.hThread);
  WaitForInputIdle(pi.hProcess, 30000);
  return true;
}

// Calls per second over at least `seconds`; every call must find the program.
double Measure(const std::string& path, double seconds, long* misses) {
  const double start = Now();
  long calls = 0;
  double elapsed = 0;
  do {
    if (!process::IsProcessRunning(path)) ++*misses;
    ++calls;
    elapsed = Now() - start;
  } while (elapsed < seconds);
  return calls / elapsed;
}

// Calls per second of any step, for the breakdown of one call.
// Best of three rounds, as for the calls themselves.
template <typename F>
double Rate(double seconds, F step) {
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    const double start = Now();
    long calls = 0;
    double elapsed = 0;
    do {
      step();
      ++calls;
      elapsed = Now() - start;
    } while (elapsed < seconds);
    if (calls / elapsed > best) best = calls / elapsed;
  }
  return best;
}

BOOL CALLBACK CountWindow(HWND, LPARAM lp) {
  ++*reinterpret_cast<long*>(lp);
  return TRUE;
}

void Snapshot() {
  FileHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32 e = {};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32First(snap.get(), &e); ok; ok = Process32Next(snap.get(), &e)) {
  }
}

// Best of three rounds: fifty Wine processes that have just started still
// settle for a while, and the machine is shared.
double Best(const std::string& path, double seconds, long* misses) {
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    const double r = Measure(path, seconds, misses);
    if (r > best) best = r;
  }
  return best;
}

std::string Fixed(double v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (toolinfo::AnswerToolSwitch(argc, argv, "process_bench", kUsage)) return 0;
  if (argc < 5) {
    Out("error=usage: process_bench STANDIN FOLDER EXTRA SECONDS");
    return 2;
  }
  const std::string standin = argv[1];
  const std::string folder = argv[2];
  const int extra = std::atoi(argv[3]);
  const double seconds = std::atof(argv[4]);
  CreateDirectoryA(folder.c_str(), nullptr);

  const std::string target = folder + "\\bench_prod.exe";
  CopyFileA(standin.c_str(), target.c_str(), FALSE);
  std::vector<KernelHandle> running(1);
  if (!Start(target, &running[0])) {
    Out("error=cannot start " + target);
    return 2;
  }
  // Wait (bounded) until the window-based list shows it.
  for (int i = 0; i < 300 && !process::IsProcessRunning(target); ++i) Sleep(100);

  long misses = 0;
  const double base = Best(target, seconds, &misses);
  Out("baseline_calls_per_s=" + Fixed(base));

  for (int i = 0; i < extra; ++i) {
    const std::string exe = folder + "\\bench_extra_" + std::to_string(i) + ".exe";
    CopyFileA(standin.c_str(), exe.c_str(), FALSE);
    running.emplace_back();
    if (!Start(exe, &running.back())) Out("warning=cannot start " + exe);
  }
  const std::string last = folder + "\\bench_extra_" + std::to_string(extra - 1) + ".exe";
  for (int i = 0; i < 300 && extra > 0 && !process::IsProcessRunning(last); ++i) Sleep(100);

  const double loaded = Best(target, seconds, &misses);
  Out("extra_processes=" + std::to_string(extra));
  Out("calls_per_s=" + Fixed(loaded));
  Out("ratio_to_baseline=" + Fixed(loaded / base));
  Out("share_of_100ms_step_percent=" + Fixed(100.0 * (1000.0 / loaded) / 100.0));
  Out("misses=" + std::to_string(misses));
  // Where one call goes: the process snapshot, the bare window walk, and
  // the window list with every field.
  long windows = 0;
  EnumWindows(CountWindow, reinterpret_cast<LPARAM>(&windows));
  Out("top_level_windows=" + std::to_string(windows));
  Out("snapshot_per_s=" + Fixed(Rate(seconds, [] { Snapshot(); })));
  Out("bare_window_walk_per_s=" + Fixed(Rate(seconds, [] {
    long n = 0;
    EnumWindows(CountWindow, reinterpret_cast<LPARAM>(&n));
  })));
  Out("window_list_per_s=" + Fixed(Rate(seconds, [] { process::ListProcessWindows(0, "*", -1); })));
  Out("name_list_per_s=" + Fixed(Rate(seconds, [] { process::ProcessNameList(false); })));

  for (KernelHandle& p : running) {
    TerminateProcess(p.get(), 0);
    WaitForSingleObject(p.get(), 10000);
  }
  return misses == 0 ? 0 : 1;
}
