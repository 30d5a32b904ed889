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

namespace gw {
namespace {

// Options for the gateway's own use (workers) or of the command line only.
const std::set<std::string> kNotInFile = {"config", "help", "h", "serve-socket", "peer"};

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
    reason = accepted({option}, reason) ? key + " is a flag: true or false"
                                        : key + " = " + text + ": " + why;
    return false;
  }
  out.push_back(option);
  out.push_back(text);
  return true;
}

bool readEntries(const std::string& path, std::vector<Entry>& entries, std::string& error) {
  // A folder opens on Linux (and reads as nothing sensible), not on Windows.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = path + ": cannot read: it is a folder";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  std::stringstream in;
  in << file.rdbuf();
  toml::value root;
  try {
    root = toml::parse(in, path);
  } catch (const toml::exception& e) {
    // toml11's text is a framed excerpt; its first line is the reason.
    std::string what = e.what();
    what = what.substr(0, what.find('\n'));
    if (what.rfind("[error] ", 0) == 0) what = what.substr(8);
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
    if (kNotInFile.count(key) || key.empty() || key[0] == '-' ||
        (!accepted({"--" + key}, reason) && reason.rfind("unknown argument", 0) == 0))
      return fail(entry.line, "unknown key " + key);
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
                      std::string& error) {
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
    for (const Entry& entry : entries)
      if (!onCommandLine.count(entry.key))
        out.insert(out.end(), entry.args.begin(), entry.args.end());
  }
  out.insert(out.end(), rest.begin(), rest.end());
  return true;
}

}  // namespace gw
