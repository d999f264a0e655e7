#include "installer/core/Registry.h"

#include "tests/installer/Sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace Installer;
using TestSupport::Sjis;

namespace {

class RegistryTest : public InstallerTest::Sandbox {};

const std::string Uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

TEST_F(RegistryTest, ValuesSurviveInPrivateFilesAndReadBackExactly)
{
    const std::string key = Uninstall + "{GUID-1}";
    const std::string tricky = Sjis("表示名") + " = [x]; \\path\\\r\nline2";
    ASSERT_TRUE(WriteRegistryString(RegRoot::LocalMachine, key, "DisplayName", tricky));
    ASSERT_TRUE(WriteRegistryString(RegRoot::LocalMachine, key, "Odd=Name;", "v"));
    ASSERT_TRUE(WriteRegistryBinary(RegRoot::CurrentUser, "Software\\LW", "Data01", std::string("\0\xff/a", 4)));
    ASSERT_TRUE(WriteRegistryString(RegRoot::LocalMachine, key, "displayname", "replaced? no: same value, new text"));
    ASSERT_TRUE(WriteRegistryString(RegRoot::LocalMachine, key, "DisplayName", tricky));

    const auto v = ReadRegistryValue(RegRoot::LocalMachine, Uninstall + "{guid-1}", "DISPLAYNAME");
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->binary);
    EXPECT_EQ(v->data, tricky);
    EXPECT_EQ(ReadRegistryValue(RegRoot::LocalMachine, key, "Odd=Name;")->data, "v");
    const auto b = ReadRegistryValue(RegRoot::CurrentUser, "Software\\LW", "Data01");
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->binary);
    EXPECT_EQ(b->data, std::string("\0\xff/a", 4));
    // Each root is its own file.
    EXPECT_FALSE(ReadRegistryValue(RegRoot::Users, key, "DisplayName"));
    EXPECT_FALSE(ReadRegistryValue(RegRoot::LocalMachine, key, "Missing"));

    const std::string folder = home + "/.config/LW-Vensar/registry";
    EXPECT_EQ(RegistryFolder(), folder);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(folder + "/HKLM.ini"), 0600u);
    EXPECT_EQ(ModeOf(folder + "/HKCU.ini"), 0600u);
    // One section per key: the case-blind rewrite did not make a second one.
    const std::string text = ReadFile(folder + "/HKLM.ini");
    EXPECT_EQ(std::count(text.begin(), text.end(), '['), 1);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);  // section, two values, blank
}

TEST_F(RegistryTest, DeletingAKeyTakesItsSubkeysOnly)
{
    const std::string mine = Uninstall + "{MINE}";
    WriteRegistryString(RegRoot::LocalMachine, mine, "A", "1");
    WriteRegistryString(RegRoot::LocalMachine, mine + "\\Sub\\Deeper", "B", "2");
    WriteRegistryString(RegRoot::LocalMachine, mine + "-other", "C", "3");  // shares a prefix only
    WriteRegistryString(RegRoot::LocalMachine, Uninstall + "{THEIRS}", "D", "4");
    WriteRegistryString(RegRoot::CurrentUser, mine, "E", "5");

    DeleteRegistryTree(RegRoot::LocalMachine, Uninstall + "{mine}");
    EXPECT_EQ(RegistryKeys(RegRoot::LocalMachine),
              (std::vector<std::string>{mine + "-other", Uninstall + "{THEIRS}"}));
    EXPECT_TRUE(ReadRegistryValue(RegRoot::CurrentUser, mine, "E"));

    // An empty subkey would name the whole root: nothing goes.
    DeleteRegistryTree(RegRoot::LocalMachine, "");
    DeleteRegistryTree(RegRoot::LocalMachine, "\\");
    EXPECT_EQ(RegistryKeys(RegRoot::LocalMachine).size(), 2u);
    EXPECT_FALSE(WriteRegistryString(RegRoot::LocalMachine, "", "X", "no key, no value"));
}

TEST_F(RegistryTest, RootCodesOfTheInstallDescription)
{
    EXPECT_EQ(RootOfCode('1'), RegRoot::LocalMachine);
    EXPECT_EQ(RootOfCode('2'), RegRoot::CurrentUser);
    EXPECT_EQ(RootOfCode('\0'), RegRoot::Users);
    EXPECT_EQ(RootOfCode('9'), RegRoot::Users);
}

} // namespace
