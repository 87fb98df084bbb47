#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "UserFolders.h"

namespace {
// Sets or clears a variable for the test's life, then puts it back.
struct Variable {
    std::wstring name;
    std::optional<std::wstring> saved;
    Variable(const wchar_t* variable, const wchar_t* value) : name(variable) {
        if (const wchar_t* old = _wgetenv(variable)) {
            saved = old;
        }
        _wputenv_s(variable, value != nullptr ? value : L"");
    }
    ~Variable() { _wputenv_s(name.c_str(), saved ? saved->c_str() : L""); }
};
} // namespace

// The cache folder is an absolute %LOCALAPPDATA%, kept whole in any characters, or none.
TEST(UserFolders, TheCacheFolderIsTheLocalApplicationData) {
    const struct {
        const wchar_t* local;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\Users\\me\\AppData\\Local", L"C:\\Users\\me\\AppData\\Local"},
        {L"C:\\Users\\J\u00f6rg \u65e5\u672c\\AppData\\Local",
         L"C:\\Users\\J\u00f6rg \u65e5\u672c\\AppData\\Local"},
        {L"relative\\Local", L""},
        {L"", L""},
        {nullptr, L""},
    };
    for (const auto& c : cases) {
        const Variable local(L"LOCALAPPDATA", c.local);
        EXPECT_EQ(userCacheDirectory().wstring(), c.expected);
    }
}
