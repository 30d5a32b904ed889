#pragma once
#include <string>
#include <vector>

namespace setuptest {

struct TreeValue {
  std::string name;
  std::string data;
};

struct TreeKey {
  std::string path;               // below the tree's root, "" for the root itself
  std::vector<TreeValue> values;  // in the registry's order
};

using Tree = std::vector<TreeKey>;

constexpr const char kSinecRoot[] = "SOFTWARE\\Wow6432Node\\Siemens\\Sinec";

// The tree below root as the registry holds it (64-bit accessor, read only),
// keys sorted by path without regard to case; empty when root is missing.
Tree readTree(const char* root);

// The keys and values expected after an install, and after an uninstall that
// followed it: written down from the tables the system is registered by.
Tree installedTree();
Tree uninstalledTree();

// Differences, one per line; empty when the trees agree (names without regard
// to case, since the Linux store keeps them in lower case; data exactly).
std::string compareTrees(const Tree& expected, const Tree& actual);

}  // namespace setuptest
