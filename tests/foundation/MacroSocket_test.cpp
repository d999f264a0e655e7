/*
 * Checks that MacroSocket gives an installation folder one socket name however the folder is
 * spelled, and that the socket lies in the user's runtime folder. CanonicalFolder settles the
 * spelling and SocketName is derived from the same folder, so the test compares both for every
 * spelling.
 */
#include "foundation/MacroSocket.h"

#include "platform/MacroSender.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

using TestSupport::Sjis;

namespace {

TEST(MacroSocket, OneFolderOneNameHoweverItIsWritten)
{
    TestSupport::TempDir dir;
    std::filesystem::create_directories(dir.Path() + "install/bin");
    // The symlink lets the test show that a path through a link resolves to the same canonical
    // folder, and so to the same name, as the real folder.
    std::filesystem::create_directory_symlink(dir.Path() + "install", dir.Path() + "linked");
    const std::string install = dir.Path() + "install";
    const std::string name = MacroSocket::SocketName(install + "/");
    EXPECT_TRUE(std::regex_match(name, std::regex("Karvel\\.KarvelDdeServer\\.[0-9a-f]{16}"))) << name;

    // As the client and each companion name the same folder.
    for (const std::string& same : {install, install + "//", install + "/bin/../", install + "\\bin\\..\\",
                                    install + "/./", dir.Path() + "linked/", dir.Path() + "linked/bin/..",
                                    install + "/gone/../"}) {
        SCOPED_TRACE(same);
        EXPECT_EQ(MacroSocket::CanonicalFolder(same), MacroSocket::CanonicalFolder(install));
        EXPECT_EQ(MacroSocket::SocketName(same), name);
    }
    // Other installations, existing or not, and a folder below this one.
    for (const std::string& other : {dir.Path() + "other/", install + "/bin/", dir.Path() + Sjis("別の/"), std::string("/")}) {
        SCOPED_TRACE(other);
        // The existing subfolder bin must give a different name. Only "..", "." and doubled or
        // backslash separators are folded away, not a real path component.
        EXPECT_NE(MacroSocket::SocketName(other), name);
    }
    EXPECT_EQ(MacroSocket::CanonicalFolder("/"), "/");
}

TEST(MacroSocket, TheSocketLiesInTheUsersPrivateFolder)
{
    TestSupport::PrivateRuntimeDir runtime;
    // The trailing slash in one argument and not the other shows it does not change the name. The
    // socket path is the runtime folder, then "karvel/", then that name.
    EXPECT_EQ(MacroSocket::SocketPath("/opt/karvel/"), runtime.Path() + "karvel/" + MacroSocket::SocketName("/opt/karvel"));
    EXPECT_EQ(Platform::Macro::SocketFolder(), runtime.Path() + "karvel/");
}

} // namespace
