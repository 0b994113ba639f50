/* A minimal installation engine for setups and updates made with pack.
 *
 * The setup unpacks its files into a temporary folder and starts the file
 * marked with "*" (this program) there, with these switches added:
 *
 *   /TH_ID=_1234           the run's token: it names the completion atom
 *                          and the dialog window class
 *   /OriginExe="PATH"      the executable that started the run (the setup,
 *                          or the auto-update agent's X_ copy)
 *   /AutoUpdateProg        only when an auto-update agent runs the update
 *   /OriginalInfoFile="P"  only in an agent's run: the offer (.INFO) it acted on
 *
 * For the run to count, the engine removes the global atom named
 * "VwyaWgxhwpUqrtGzykxZvOefpdc" + token before it ends. The setup removes
 * its temporary folder once the engine has ended and no window of the class
 * ".SDialog_Class_Name." + token is left. The engine's exit code becomes
 * the setup's exit code.
 *
 * This engine installs by copying every file beside it (except itself) into
 * the product's folder: in an agent's run the agent's own folder, else the
 * folder given as /TARGET="PATH". It removes the atom only when every copy
 * succeeded, and ends with 0 then, 1 otherwise.
 */
#include <windows.h>
#include <string.h>

/* The value of a switch (quotes removed, up to the next blank outside
 * quotes) into out; 0 when the switch is absent or the value too long. */
static int SwitchValue(const char* cmd, const char* name, char* out, size_t size) {
  const char* at = strstr(cmd, name);
  size_t n = 0;
  int quoted = 0;
  if (!at) return 0;
  for (at += strlen(name); *at && (quoted || *at != ' '); ++at) {
    if (*at == '"') {
      quoted = !quoted;
      continue;
    }
    if (n + 1 >= size) return 0;
    out[n++] = *at;
  }
  out[n] = 0;
  return 1;
}

/* The folder part of a path, with its final backslash. */
static void FolderOf(char* path) {
  char* slash = strrchr(path, '\\');
  if (slash) slash[1] = 0;
}

static int CopyBeside(const char* own_path, const char* target) {
  char own_folder[MAX_PATH], pattern[MAX_PATH], from[MAX_PATH], to[MAX_PATH];
  const char* own_name = strrchr(own_path, '\\') ? strrchr(own_path, '\\') + 1 : own_path;
  WIN32_FIND_DATAA found;
  HANDLE find;
  int ok = 1;
  lstrcpynA(own_folder, own_path, MAX_PATH);
  FolderOf(own_folder);
  if (lstrlenA(own_folder) + 2 >= MAX_PATH) return 0;
  lstrcpyA(pattern, own_folder);
  lstrcatA(pattern, "*");
  find = FindFirstFileA(pattern, &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (lstrcmpiA(found.cFileName, own_name) == 0) continue;
    if (lstrlenA(own_folder) + lstrlenA(found.cFileName) >= MAX_PATH ||
        lstrlenA(target) + lstrlenA(found.cFileName) >= MAX_PATH) {
      ok = 0;
      continue;
    }
    lstrcpyA(from, own_folder);
    lstrcatA(from, found.cFileName);
    lstrcpyA(to, target);
    lstrcatA(to, found.cFileName);
    if (!CopyFileA(from, to, FALSE)) ok = 0;
  } while (FindNextFileA(find, &found));
  FindClose(find);
  return ok;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR args, int show) {
  const char* cmd = GetCommandLineA();
  char token[64], target[MAX_PATH], own_path[MAX_PATH], atom_name[128];
  int installed;
  ATOM atom;
  (void)instance, (void)previous, (void)args, (void)show;

  if (!SwitchValue(cmd, "/TH_ID=", token, sizeof token)) return 2;
  if (strstr(cmd, "/AutoUpdateProg")) {
    if (!SwitchValue(cmd, "/OriginExe=", target, sizeof target)) return 2;
    FolderOf(target);
  } else {
    size_t n;
    if (!SwitchValue(cmd, "/TARGET=", target, sizeof target) || !target[0]) return 2;
    n = strlen(target);
    if (target[n - 1] != '\\') {
      if (n + 2 >= MAX_PATH) return 2;
      lstrcatA(target, "\\");
    }
  }
  if (!GetModuleFileNameA(NULL, own_path, MAX_PATH)) return 1;

  installed = CopyBeside(own_path, target);
  if (installed) {
    /* Tells the setup (and an agent) that the installation completed. */
    lstrcpyA(atom_name, "VwyaWgxhwpUqrtGzykxZvOefpdc");
    lstrcatA(atom_name, token);
    atom = GlobalFindAtomA(atom_name);
    if (atom) GlobalDeleteAtom(atom);
  }
  return installed ? 0 : 1;
}
