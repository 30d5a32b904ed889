/*
 * Turns one typed control line into a Command and back into text, and holds the help text that
 * lists the verbs. parseCommand splits the line into blank-separated words and picks the verb from
 * the first word. It then checks the argument count and each number's range, filling only the
 * fields that verb uses and leaving the rest at Command's defaults. formatCommand writes a parsed
 * Command in a form parseCommand accepts again, so the acknowledgement and the log show a command
 * as it could be retyped. No state is kept between calls.
 */
#include "tools/fault_proxy/fault_command.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace zorv::proxy {
namespace {

// Any run of whitespace separates words, so leading, trailing or doubled blanks give no empty
// words, and an all-blank line gives an empty vector.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Decimal, or hexadecimal with 0x; the whole word, within max.
bool number(const std::string& w, std::uint32_t max, std::uint32_t& out) {
  // Signs are turned away here because strtoull would otherwise accept them, and it turns a
  // leading minus into a huge unsigned value.
  if (w.empty() || w[0] == '-' || w[0] == '+') return false;
  char* end = nullptr;
  // Base 0 lets strtoull read 0x1F as 31 and 31 as 31; a leading 0 also makes the word octal, so
  // 010 reads as 8.
  const unsigned long long v = std::strtoull(w.c_str(), &end, 0);
  // end must reach the terminator, so a word like 12ms is refused; a value over max fails the
  // range test, and so does one that strtoull clamps on overflow.
  if (*end != '\0' || v > max) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool duration(const std::string& w, std::uint32_t& out) {
  if (w == "forever") {
    out = kForever;
    return true;
  }
  // A typed number stops one below kForever, so no numeric span can be taken for forever.
  return number(w, kForever - 1, out);
}

// Longest span any timed fault may be given: a day.
constexpr std::uint32_t kMaxMs = 86400000;

}  // namespace

bool parseCommand(const std::string& line, Command& c, std::string& error) {
  const std::vector<std::string> w = words(line);
  // The output is reset first, so fields a verb does not set keep their defaults (value -1, seed
  // 1) even when the Command is reused from an earlier line.
  c = Command{};
  if (w.empty()) {
    error = "empty command";
    return false;
  }
  const std::string& verb = w[0];
  const std::size_t args = w.size() - 1;
  auto bad = [&](const char* usage) {
    error = std::string("usage: ") + usage;
    return false;
  };
  // Holds only when off is the sole argument, so a line like delay off 5 is not taken as off and
  // then fails the number checks.
  const bool switchedOff = args == 1 && w[1] == "off";
  if (verb == "stall" || verb == "refuse") {
    c.verb = verb == "stall" ? Verb::stall : Verb::refuse;
    // Both verbs take exactly one span of at most kMaxMs; stall 0 is accepted.
    if (args != 1 || !number(w[1], kMaxMs, c.ms))
      return bad(verb == "stall" ? "stall MS" : "refuse MS");
  } else if (verb == "reset" || verb == "clear" || verb == "status") {
    c.verb = verb == "reset" ? Verb::reset : verb == "clear" ? Verb::clear : Verb::status;
    if (args != 0) {
      error = "usage: " + verb;
      return false;
    }
  } else if (verb == "delay") {
    c.verb = Verb::delay;
    c.off = switchedOff;
    // With off, nothing else is checked or read. Otherwise MS is capped at a day while FOR_MS may
    // also be forever: delay 100 forever gives ms 100 and forMs kForever.
    if (!c.off && (args != 2 || !number(w[1], kMaxMs, c.ms) || !duration(w[2], c.forMs)))
      return bad("delay MS FOR_MS|forever, or delay off");
  } else if (verb == "split") {
    c.verb = Verb::split;
    c.off = switchedOff;
    // split on is stored as forMs kForever, the same as split forever, and both format back as
    // split on.
    if (args == 1 && w[1] == "on") {
      c.forMs = kForever;
    } else if (!c.off && (args != 1 || !duration(w[1], c.forMs))) {
      return bad("split on|off|FOR_MS");
    }
  } else if (verb == "corrupt") {
    c.verb = Verb::corrupt;
    c.off = switchedOff;
    std::uint32_t v = 0;
    if (!c.off) {
      // OFFSET may be up to 65535. Without VALUE the field keeps -1, which formatCommand leaves
      // out and which the plan takes as inverting the byte's bits.
      if ((args != 1 && args != 2) || !number(w[1], 65535, c.offset) ||
          (args == 2 && !number(w[2], 255, v)))
        return bad("corrupt OFFSET [VALUE], or corrupt off");
      if (args == 2) c.value = static_cast<int>(v);
    }
  } else if (verb == "random") {
    c.verb = Verb::random;
    c.off = switchedOff;
    if (!c.off) {
      if ((args != 2 && args != 3) || !number(w[1], kMaxMs, c.ms) ||
          !number(w[2], kMaxMs, c.maxMs) || (args == 3 && !number(w[3], kForever, c.seed)))
        return bad("random MIN_MS MAX_MS [SEED], or random off");
      // Range checked after the numbers parse: random 500 200 and random 0 100 both fail, while
      // random 200 200 gives a fixed 200 ms gap.
      if (c.ms == 0 || c.maxMs < c.ms) {
        error = "random: 0 < MIN_MS <= MAX_MS";
        return false;
      }
    }
  } else if (verb == "double") {
    c.verb = Verb::twice;
    c.off = switchedOff;
    // late is true only for the single argument late; double off and plain double leave it false.
    c.late = args == 1 && w[1] == "late";
    // The accepted forms are double, double late and double off; two or more arguments, or one
    // other word, fail.
    if (args > 1 || (args == 1 && !c.off && !c.late)) return bad("double [late], or double off");
  } else if (verb == "reference") {
    c.verb = Verb::reference;
    c.off = switchedOff;
    std::uint32_t v = 0;
    if (!c.off) {
      // VALUE is limited to 0..65535, so value never stays -1 for an accepted reference.
      if (args != 1 || !number(w[1], 65535, v)) return bad("reference VALUE, or reference off");
      c.value = static_cast<int>(v);
    }
  } else if (verb == "drip") {
    c.verb = Verb::drip;
    c.off = switchedOff;
    // answers is recognised only as the fourth word; with three arguments any other word leaves
    // answersOnly false and fails the count test below.
    c.answersOnly = args == 3 && w[3] == "answers";
    // MS must be at least 1, so drip 0 5000 fails; drip 20 forever answers gives ms 20, forMs
    // kForever and answersOnly true.
    if (!c.off && ((args != 2 && !c.answersOnly) || !number(w[1], kMaxMs, c.ms) || c.ms == 0 ||
                   !duration(w[2], c.forMs)))
      return bad("drip MS FOR_MS|forever [answers] (MS > 0), or drip off");
  } else {
    error = "unknown command: " + verb;
    return false;
  }
  return true;
}

std::string formatCommand(const Command& c) {
  auto span = [](std::uint32_t ms) {
    return ms == kForever ? std::string("forever") : std::to_string(ms);
  };
  switch (c.verb) {
    case Verb::stall:
      return "stall " + std::to_string(c.ms);
    case Verb::reset:
      return "reset";
    case Verb::refuse:
      return "refuse " + std::to_string(c.ms);
    case Verb::delay:
      return c.off ? "delay off" : "delay " + std::to_string(c.ms) + " " + span(c.forMs);
    case Verb::split:
      // forMs kForever prints as split on rather than split forever, matching what parseCommand
      // stores for either.
      return c.off ? "split off" : c.forMs == kForever ? "split on" : "split " + span(c.forMs);
    case Verb::corrupt:
      if (c.off) return "corrupt off";
      return "corrupt " + std::to_string(c.offset) +
             (c.value < 0 ? std::string() : " " + std::to_string(c.value));
    case Verb::random:
      return c.off ? "random off"
                   : "random " + std::to_string(c.ms) + " " + std::to_string(c.maxMs) + " " +
                         std::to_string(c.seed);
    case Verb::twice:
      return c.off ? "double off" : c.late ? "double late" : "double";
    case Verb::reference:
      return c.off ? "reference off" : "reference " + std::to_string(c.value);
    case Verb::drip:
      return c.off ? "drip off"
                   : "drip " + std::to_string(c.ms) + " " + span(c.forMs) +
                         (c.answersOnly ? " answers" : "");
    case Verb::clear:
      return "clear";
    case Verb::status:
      return "status";
  }
  // Reached only if c.verb holds a value outside the enumeration.
  return "";
}

const char* commandHelp() {
  return "  stall MS               hold all traffic both ways (no FIN, no RST, no new\n"
         "                         connection passed on) for MS, then let it go on\n"
         "  reset                  reset (RST) every connection, both sides\n"
         "  refuse MS              reset every new connection for MS\n"
         "  delay MS FOR_MS        every chunk read in the next FOR_MS (or 'forever')\n"
         "                         leaves MS later, each way; 'delay off' ends it\n"
         "  split on|off|FOR_MS    the converter's bytes leave one byte per write\n"
         "  corrupt OFFSET [VALUE] the byte at OFFSET from the start of the converter's\n"
         "                         next chunk becomes VALUE (else its bits inverted);\n"
         "                         'corrupt off' forgets it\n"
         "  random MIN MAX [SEED]  one random fault (of those above) every MIN to MAX ms,\n"
         "                         the same series for the same seed; 'random off'\n"
         "  double                 the converter's next answer (on a station's port)\n"
         "                         goes to the driver twice, one copy after the other\n"
         "  double late            a copy of the next answer is held and goes in front\n"
         "                         of the answer after it; 'double off' forgets both\n"
         "  reference VALUE        the S7 reference of the next answer becomes VALUE;\n"
         "                         'reference off' forgets it\n"
         "  drip MS FOR_MS [answers]\n"
         "                         the converter's bytes read in the next FOR_MS (or\n"
         "                         'forever') leave one at a time, MS apart; with\n"
         "                         'answers' only those of answers on a station's port\n"
         "                         (a connection's confirm passes); 'drip off'\n"
         "  clear                  every fault off; held traffic goes on at once\n"
         "  status                 counters: ok status connections=N accepted=N ...\n"
         "                         (edited=N: answers that took double or reference)\n";
}

}  // namespace zorv::proxy
