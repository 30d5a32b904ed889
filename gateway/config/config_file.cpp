#include "gateway/config/config_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <toml.hpp>

#include "gateway/config/gateway_options.h"
#include "gateway/system/service.h"

namespace gw {
namespace {

// A configuration is a screenful of keys; anything much larger is a wrong
// file, refused before the parser holds several copies of it.
constexpr std::size_t kMaxFileBytes = 1 << 20;
// A value longer than this is cut where a message quotes it.
constexpr std::size_t kShownChars = 60;

// Options of the command line only; the gateway's internal ones are refused
// too (isInternalOption).
const std::set<std::string> kCommandLineOnly = {"config", "help", "h"};

// text as a message quotes it: a long one cut, with its length.
std::string shown(const std::string& text) {
  if (text.size() <= kShownChars) return text;
  return text.substr(0, kShownChars) + "... (" + std::to_string(text.size()) + " characters)";
}

// A reason that quotes value, with value cut wherever it appears.
std::string withValueCut(std::string reason, const std::string& value) {
  if (value.size() <= kShownChars) return reason;
  const std::string cut = shown(value);
  for (std::size_t at = reason.find(value); at != std::string::npos;
       at = reason.find(value, at + cut.size()))
    reason.replace(at, value.size(), cut);
  return reason;
}

struct Entry {
  std::uint32_t line;
  std::string key;
  std::vector<std::string> args;
};

bool accepted(const std::vector<std::string>& args, std::string& error) {
  GatewayOptions scratch;
  bool help = false;
  return readGatewayArgs(args, scratch, help, error);
}

// One value of one key as options, checked alone so that the reason can
// name its line. true/false is a flag; anything else is the option's value.
bool optionsOf(const std::string& key, const toml::value& v, std::vector<std::string>& out,
               std::string& reason) {
  const std::string option = "--" + key;
  std::string text;
  switch (v.type()) {
    case toml::value_t::boolean:
      if (!accepted({option}, reason)) {
        reason = key + " takes a value, not true or false";
        return false;
      }
      if (v.as_boolean()) out.push_back(option);
      return true;
    case toml::value_t::string:
      text = v.as_string();
      break;
    case toml::value_t::integer:
      text = std::to_string(v.as_integer());
      break;
    default:
      reason = key + ": a text in quotes, a whole number or true/false, not a " +
               toml::stringize(v.type());
      return false;
  }
  std::string why;
  if (!accepted({option, text}, why)) {
    reason = accepted({option}, reason)
                 ? key + " is a flag: true or false"
                 : key + " = " + shown(text) + ": " + withValueCut(why, text);
    return false;
  }
  out.push_back(option);
  out.push_back(text);
  return true;
}

// The file's whole text, refused past the limit.
bool readText(const std::string& path, std::string& text, std::string& error) {
  // A folder opens on Linux (and reads as nothing sensible), not on Windows.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = path + ": cannot read: it is a folder";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    const int why = errno;
    error = path + ": cannot read: " + std::strerror(why);
    // A service's own user may not read what root can: say whose read failed.
    if (why == EACCES) error += " (as " + sys::processAccount() + ")";
    return false;
  }
  // Read up to one byte past the limit: a pipe or a device has no size to ask.
  text.assign(kMaxFileBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() <= kMaxFileBytes) return true;
  error = path + ": refused: larger than " + std::to_string(kMaxFileBytes / 1024) +
          " KiB, which no configuration needs";
  return false;
}

bool readEntries(const std::string& path, std::vector<Entry>& entries, std::string& error) {
  std::string text;
  if (!readText(path, text, error)) return false;
  std::istringstream in(std::move(text));
  toml::value root;
  try {
    root = toml::parse(in, path);
  } catch (const toml::exception& e) {
    // toml11's text is a framed excerpt; its first line is the reason.
    std::string what = e.what();
    what = what.substr(0, what.find('\n'));
    if (what.rfind("[error] ", 0) == 0) what = what.substr(8);
    if (what.size() > 2 * kShownChars) what = shown(what);
    error = path + ":" + std::to_string(e.location().line()) + ": " + what +
            " (text goes in quotes, a repeated key is one list: allow = [\"a\", \"b\"])";
    return false;
  } catch (const std::exception& e) {
    error = path + ": " + e.what();
    return false;
  }
  // In the file's order: the first fault named is the first one there.
  const toml::table& table = root.as_table();
  std::vector<std::pair<std::uint32_t, std::string>> keys;
  for (const auto& [key, v] : table) keys.emplace_back(v.location().line(), key);
  std::sort(keys.begin(), keys.end());
  for (const auto& [line, key] : keys) {
    const toml::value& v = table.at(key);
    Entry entry{line, key, {}};
    auto fail = [&](std::uint32_t at, const std::string& reason) {
      error = path + ":" + std::to_string(at) + ": " + reason;
      return false;
    };
    std::string reason;
    if (kCommandLineOnly.count(key) || key.empty() || key[0] == '-' ||
        (!accepted({"--" + key}, reason) && reason.rfind("unknown argument", 0) == 0))
      return fail(entry.line, "unknown key " + shown(key));
    if (isInternalOption("--" + key))
      return fail(entry.line, "unknown key " + key + " (the gateway's own option for its " +
                                  "processes and the service, not a configuration key)");
    if (v.is_table()) return fail(entry.line, key + ": no sections or dotted keys here");
    if (v.is_array()) {
      for (const toml::value& item : v.as_array())
        if (!optionsOf(key, item, entry.args, reason))
          return fail(static_cast<std::uint32_t>(item.location().line()), reason);
    } else if (!optionsOf(key, v, entry.args, reason)) {
      return fail(entry.line, reason);
    }
    entries.push_back(std::move(entry));
  }
  return true;
}

}  // namespace

bool expandConfigFile(const std::vector<std::string>& commandLine, std::vector<std::string>& out,
                      std::string& error, ConfigLines* lines) {
  std::vector<std::string> rest;
  std::string path;
  bool given = false;
  for (std::size_t i = 0; i < commandLine.size(); ++i) {
    if (commandLine[i] != "--config") {
      rest.push_back(commandLine[i]);
      continue;
    }
    if (given) return error = "--config given twice", false;
    if (i + 1 >= commandLine.size()) return error = "--config needs a value", false;
    given = true;
    path = commandLine[++i];
  }
  out.clear();
  if (given) {
    std::vector<Entry> entries;
    if (!readEntries(path, entries, error)) return false;
    std::set<std::string> onCommandLine;
    for (const std::string& arg : rest)
      if (arg.rfind("--", 0) == 0) onCommandLine.insert(arg.substr(2));
    for (const Entry& entry : entries) {
      if (onCommandLine.count(entry.key)) continue;
      out.insert(out.end(), entry.args.begin(), entry.args.end());
      if (lines) (*lines)[entry.key] = path + ":" + std::to_string(entry.line);
    }
  }
  out.insert(out.end(), rest.begin(), rest.end());
  return true;
}

}  // namespace gw
