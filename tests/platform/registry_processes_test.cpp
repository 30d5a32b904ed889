// The Linux registry store shared by processes: concurrent writers lose
// nothing, and the store lives where the environment says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/registry.h"

namespace platformtest {
namespace {

constexpr int kValuesPerProcess = 200;

// Runs in a child: writes its values one accessor at a time, as a setup
// program and a driver would.
int writeMany(const char* prefix) {
  try {
    for (int i = 0; i < kValuesPerProcess; ++i) {
      plat::Registry r(plat::kKeyAllAccess | plat::kKeyWow64_64);
      if (!r.openKey("SOFTWARE\\Wow6432Node\\ZorvConcurrent", true)) return 2;
      std::string name = std::string(prefix) + std::to_string(i);
      r.writeString(name.c_str(), name.c_str());
    }
  } catch (...) {
    return 3;
  }
  return 0;
}

TEST(RegistryStore, TwoProcessesWritingAtOnceLoseNothing) {
  pid_t children[2];
  const char* prefixes[2] = {"first", "second"};
  for (int k = 0; k < 2; ++k) {
    children[k] = fork();
    ASSERT_GE(children[k], 0);
    if (children[k] == 0) _exit(writeMany(prefixes[k]));
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  plat::Registry r(plat::kKeyRead | plat::kKeyWow64_64);
  ASSERT_TRUE(r.openKey("SOFTWARE\\Wow6432Node\\ZorvConcurrent", false));
  int present = 0;
  for (const char* prefix : prefixes) {
    for (int i = 0; i < kValuesPerProcess; ++i) {
      std::string name = std::string(prefix) + std::to_string(i);
      char out[64];
      r.readString(name.c_str(), out, sizeof out);
      present += name == out;
    }
  }
  EXPECT_EQ(present, 2 * kValuesPerProcess);
}

TEST(RegistryStore, LivesInTheFileTheEnvironmentNames) {
  const char* path = std::getenv("ZORV_REGISTRY");
  ASSERT_NE(path, nullptr);
  plat::Registry r(plat::kKeyAllAccess | plat::kKeyWow64_64);
  ASSERT_TRUE(r.openKey("SOFTWARE\\Wow6432Node\\ZorvWhere", true));
  struct stat st;
  EXPECT_EQ(stat(path, &st), 0) << path;
}

TEST(RegistryStore, ThirtyTwoBitProcessDefaultsToTheRedirectedView) {
  // This process is 64-bit: without a view flag it sees the 64-bit names.
  plat::Registry w(plat::kKeyAllAccess);
  ASSERT_TRUE(w.openKey("SOFTWARE\\ZorvNoFlag", true));
  plat::Registry r(plat::kKeyRead | plat::kKeyWow64_64);
  EXPECT_EQ(r.openKey("SOFTWARE\\ZorvNoFlag", false), sizeof(void*) == 8);
  EXPECT_EQ(r.openKey("SOFTWARE\\Wow6432Node\\ZorvNoFlag", false), sizeof(void*) == 4);
}

TEST(RegistryStore, StoreThatCannotBeWrittenOpensNothing) {
  const std::string saved = std::getenv("ZORV_REGISTRY");
  setenv("ZORV_REGISTRY", "/proc/zorv-no-such-dir/registry.sqlite", 1);
  plat::Registry w(plat::kKeyAllAccess | plat::kKeyWow64_64);
  EXPECT_FALSE(w.openKey("SOFTWARE\\Wow6432Node\\ZorvNowhere", true));
  plat::Registry r(plat::kKeyRead | plat::kKeyWow64_64);
  EXPECT_FALSE(r.openKey("SOFTWARE\\Wow6432Node\\ZorvNowhere", false));
  char out[8] = "junk";
  r.readString("Value", out, sizeof out);  // no key open: empty text, no error
  EXPECT_STREQ(out, "");
  EXPECT_THROW(w.writeString("Value", "x"), plat::RegistryError);
  setenv("ZORV_REGISTRY", saved.c_str(), 1);
}

}  // namespace
}  // namespace platformtest
