#include "gateway/config/config_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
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

// text as a message quotes it: a long one cut, with its length, and
// control characters written out, so that a fault stays one line.
std::string shown(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < kShownChars; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() <= kShownChars) return out;
  return out + "... (" + std::to_string(text.size()) + " characters)";
}

// A reason that quotes value, with value shown cut wherever it appears.
std::string withValueCut(std::string reason, const std::string& value) {
  const std::string cut = shown(value);
  if (cut == value) return reason;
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

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

bool isKeyName(const std::string& key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// The option parser's reason as the file's line says it: the key and its
// value stand in front already, and the file has no options with dashes.
std::string inFileTerms(std::string why, const std::string& option, const std::string& value) {
  for (const std::string& prefix : {"bad " + option + " " + value + ": ", "bad " + option + ": ",
                                    "bad " + option + " " + value, option + ": "}) {
    if (why.rfind(prefix, 0) != 0) continue;
    why = trimmed(why.substr(prefix.size()));
    if (why.size() > 2 && why.front() == '(' && why.back() == ')')
      why = "not " + why.substr(1, why.size() - 2);
    break;
  }
  return why;
}

// A value's kind as the file's comments name them.
std::string kindOf(const toml::value& v) {
  switch (v.type()) {
    case toml::value_t::floating:
      return "a number with a fraction";
    case toml::value_t::offset_datetime:
    case toml::value_t::local_datetime:
    case toml::value_t::local_date:
    case toml::value_t::local_time:
      return "a date or a time";
    case toml::value_t::array:
      return "a list";
    case toml::value_t::table:
      return "a section";
    default:
      return "value of another kind";
  }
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
      reason = key + ": a text in quotes, a whole number or true/false, not " + kindOf(v);
      return false;
  }
  std::string why;
  if (!accepted({option, text}, why)) {
    reason = accepted({option}, reason) ? key + " is a flag: true or false"
                                        : key + " = " + shown(text) + ": " +
                                              withValueCut(inFileTerms(why, option, text), text);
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

// The line of the file's first byte that is not UTF-8, or 0.
std::size_t firstNonUtf8Line(const std::string& text, unsigned& byte) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') ++line;
    const std::size_t more = c < 0x80         ? 0
                             : (c >> 5) == 6  ? 1
                             : (c >> 4) == 14 ? 2
                             : (c >> 3) == 30 ? 3
                                              : 9;
    bool ok = more < 4 && c != 0xC0 && c != 0xC1 && i + more < text.size();
    for (std::size_t k = 1; ok && k <= more; ++k)
      ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      byte = c;
      return line;
    }
    i += more + 1;
  }
  return 0;
}

// What is wrong with a line the TOML reader refused, in this file's terms:
// its own messages name its parser's functions. lines: the file's lines.
std::string lineFault(const std::vector<std::string>& lines, std::size_t at) {
  const std::string listHint = "a repeated key is one list: allow = [\"a\", \"b\"]";
  if (at == 0 || at > lines.size())
    return "the file ends inside a value: a list without its ] or a text without its closing quote";
  const std::string line = trimmed(lines[at - 1]);
  if (line.empty() || line[0] == '#')
    return "a value begun above does not end: a list without its ] or a text without its "
           "closing quote";
  if (line[0] == '[') return "no sections ([...]) here: every key stands at the top of the file";
  const auto equals = line.find('=');
  if (equals == std::string::npos) return "not key = value: " + shown(line);
  const std::string key = trimmed(line.substr(0, equals));
  std::string value = trimmed(line.substr(equals + 1));
  if (!isKeyName(key))
    return shown(key) + " is no key name: letters, digits, - and _ (no quotes or dots)";
  for (std::size_t i = 0; i + 1 < at; ++i) {
    const std::string before = trimmed(lines[i]);
    const auto e = before.find('=');
    if (e != std::string::npos && trimmed(before.substr(0, e)) == key)
      return key + " is given twice (also on line " + std::to_string(i + 1) + "): " + listHint;
  }
  if (value.empty() || value[0] == '#') return key + ": no value after =";
  const char first = value[0];
  if (value.rfind("\"\"\"", 0) == 0 || value.rfind("'''", 0) == 0)
    return key + ": text over several lines is not taken here; one line in quotes";
  if (first == '"' || first == '\'') {
    bool escaped = false;
    for (std::size_t i = 1; i < value.size(); ++i) {
      if (first == '"' && !escaped && value[i] == '\\') {
        escaped = true;
        continue;
      }
      if (value[i] == first && !escaped)
        return key + ": a text in quotes that TOML cannot read (after its closing quote only a " +
               "comment may follow; in \"...\" a backslash starts an escape, \\\\ is one)";
      escaped = false;
    }
    return key + ": the text has no closing " + std::string(1, first) + " on its line";
  }
  if (first == '[')
    return key + ": a list takes texts in quotes, whole numbers or true/false, with commas " +
           "between them and ] at its end";
  value = trimmed(value.substr(0, value.find('#')));
  if (value.find_first_not_of("0123456789+-_") != std::string::npos)
    return key + ": text goes in quotes: " + key + " = \"" + shown(value) + "\"";
  return key + ": not a value the file takes: a text in quotes, a whole number, true or false, " +
         "or a list";
}

bool readEntries(const std::string& path, std::vector<Entry>& entries, std::string& error) {
  std::string text;
  if (!readText(path, text, error)) return false;
  // Checked first: the TOML reader takes such a byte for the start of a
  // key, wherever it stands.
  unsigned byte = 0;
  if (const std::size_t at = firstNonUtf8Line(text, byte)) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", byte);
    error = path + ":" + std::to_string(at) + ": a byte that is not UTF-8 (" + hex +
            "): save the file as UTF-8";
    return false;
  }
  std::vector<std::string> lines;
  {
    std::istringstream split(text);
    for (std::string line; std::getline(split, line);) lines.push_back(line);
  }
  std::istringstream in(std::move(text));
  toml::value root;
  try {
    root = toml::parse(in, path);
  } catch (const toml::exception& e) {
    const std::size_t at = e.location().line();
    error = path + ":" + std::to_string(at ? at : 1) + ": " + lineFault(lines, at);
    return false;
  } catch (const std::exception&) {
    error = path + ": cannot be read as key = value lines";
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
      // A list for an option that takes one value would keep its last item
      // alone; an empty one would read as no rule at all.
      if (!isRepeatableOption("--" + key))
        return fail(entry.line, key + " takes one value, not a list: " + key + " = " +
                                    (v.as_array().empty() ? "[]" : "[...]"));
      if (v.as_array().empty())
        return fail(entry.line, key + " = []: an empty list; leave the key out (or put # in " +
                                    "front of it) for none");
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
