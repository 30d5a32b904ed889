#pragma once
#include <string>

// Walks a test tool's command line: each option in turn, and the value that
// follows an option that takes one.
namespace zorv::tools {

class OptionWalk {
 public:
  OptionWalk(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

  // The next option in arg; false once all are taken.
  bool next(std::string& arg) {
    if (++i_ >= argc_) return false;
    arg = argv_[i_];
    return true;
  }

  // The value after the option next() gave; false, with error set, when the
  // command line ends before it.
  bool value(std::string& out, std::string& error) {
    if (i_ + 1 >= argc_) {
      error = std::string(argv_[i_]) + " needs a value";
      return false;
    }
    out = argv_[++i_];
    return true;
  }

 private:
  int argc_;
  const char* const* argv_;
  int i_ = 0;
};

}  // namespace zorv::tools
