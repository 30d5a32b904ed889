#pragma once
#include <string>
#include <vector>

namespace setup {

// Unattended use: "/install" or "/uninstall" runs the action without the
// form, writes its messages to the console and exits with 0 only on success;
// "/quiet" leaves out the message boxes as well. No argument: the form.
enum class Mode { form, install, uninstall };

struct CommandLine {
  Mode mode = Mode::form;
  bool quiet = false;
  std::string error;  // not empty: the arguments are wrong
};

constexpr const char kUsage[] =
    "usage: ZORV_MPI_SETUP [/install | /uninstall] [/quiet]\n"
    "  no argument   show the setup window\n"
    "  /install      install without the window\n"
    "  /uninstall    uninstall without the window\n"
    "  /quiet        with /install or /uninstall: no message boxes, console only\n"
    "Exit status: 0 on success, 1 when the action failed, 2 on wrong arguments.\n";

constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

CommandLine parseCommandLine(const std::vector<std::string>& arguments);

}  // namespace setup
