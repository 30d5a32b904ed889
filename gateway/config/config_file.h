#pragma once
#include <map>
#include <string>
#include <vector>

#include "gateway/config/gateway_options.h"

namespace gw {

// --config FILE: a TOML file of the command line's options, one key a line,
// without the dashes:
//
//   listen = "0.0.0.0"            # text in quotes
//   port = 102                    # numbers bare
//   read-only = true              # a flag: true or false
//   allow = ["192.168.10.0/24"]   # repeatable options: a list
//
// Each key becomes --key and its value goes through the gateway's own option
// parser, so an option the gateway learns is a key of the file at once.
//
// The command line wins: a key whose option is also on the command line is
// taken from the command line alone. For a repeatable option that replaces
// the file's whole list (an --allow typed by hand narrows, never widens).
//
// Internal options of the gateway's own processes and the service's
// commands are no keys; a file over 1 MiB is refused unread; a message
// quotes a long value cut.
//
// Returns the command line with --config FILE replaced by the file's options
// in front of it; false with "FILE:LINE: reason" on an unknown key, a bad
// value or an unreadable file. lines, when given, gets "FILE:LINE" of each
// key taken from the file, by key, for faults found later in the start.
bool expandConfigFile(const std::vector<std::string>& commandLine, std::vector<std::string>& out,
                      std::string& error, ConfigLines* lines = nullptr);

}  // namespace gw
