// ZORV_MPI_SETUP: the form, or an unattended action from the command line.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/common/utf16.h"
#include "setup/built_layout.h"
#include "setup/command_line.h"
#include "setup/console_view.h"
#include "setup/setup_actions.h"
#include "setup/win32/main_form.h"

namespace {

// The platform's paths and texts are UTF-8, so that a folder name outside the
// ANSI code page survives.
std::vector<std::string> arguments() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; argv && i < count; ++i) out.push_back(plat::utf8(argv[i]));
  LocalFree(argv);
  return out;
}

// The payload is read from the program's own file wherever it was started
// from, not from a file of its name in the current folder.
std::string ownFile() {
  wchar_t path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return n > 0 && n < MAX_PATH * 4 ? plat::utf8({path, static_cast<std::size_t>(n)})
                                   : std::string("ZORV_MPI_SETUP.exe");
}

// A windowed program has no console of its own; when started from one whose
// output is not redirected, write there.
void attachConsole() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out && out != INVALID_HANDLE_VALUE) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  std::freopen("CONOUT$", "w", stdout);
  std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  const setup::CommandLine line = setup::parseCommandLine(arguments());
  const setup::PayloadLayout layout = setup::builtLayout();
  if (!line.error.empty() || line.mode != setup::Mode::form) {
    attachConsole();
    if (!line.error.empty()) {
      std::fprintf(stderr, "ZORV_MPI_SETUP: %s\n%s", line.error.c_str(), setup::kUsage);
      return setup::kExitUsage;
    }
    setup::ConsoleView view(line.quiet, stdout, stderr);
    const bool ok = line.mode == setup::Mode::install
                        ? setup::install(view, ownFile().c_str(), layout)
                        : setup::uninstall(view);
    return ok ? setup::kExitSuccess : setup::kExitFailed;
  }
  setup::MainFormWindow form(instance, ownFile(), layout);
  if (!form.create(show)) return setup::kExitFailed;
  return form.runMessageLoop();
}
