#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "UserFolders.h"

namespace {
// Sets or clears a variable for the test's life, then puts it back.
struct Variable {
    std::string name;
    std::optional<std::string> saved;
    Variable(const char* variable, const char* value) : name(variable) {
        if (const char* old = std::getenv(variable)) {
            saved = old;
        }
        value != nullptr ? setenv(variable, value, 1) : unsetenv(variable);
    }
    ~Variable() { saved ? setenv(name.c_str(), saved->c_str(), 1) : unsetenv(name.c_str()); }
};
} // namespace

// The cache folder follows the base directory rule: an absolute $XDG_CACHE_HOME, else ~/.cache, else none.
TEST(UserFolders, TheCacheFolderFollowsTheBaseDirectoryRule) {
    const struct {
        const char* xdg;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/var/cache/me", "/home/me", "/var/cache/me"},
        {"relative/cache", "/home/me", "/home/me/.cache"},
        {nullptr, "/home/me", "/home/me/.cache"},
        {"", "/home/me", "/home/me/.cache"},
        {nullptr, "relative-home", ""},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        const Variable xdg("XDG_CACHE_HOME", c.xdg);
        const Variable home("HOME", c.home);
        EXPECT_EQ(userCacheDirectory().string(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
}
