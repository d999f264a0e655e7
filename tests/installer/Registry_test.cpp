#include "installer/core/Registry.h"

#include "tests/installer/Sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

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

namespace {

// Sets or clears the immutable flag of a folder (nothing can be made in it, also by root);
// false where the file system does not allow it.
bool SetImmutable(const std::string& folder, bool on)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// A settings folder the store cannot be made in: the write fails and says why (the folder's
// own reason, not that the lock file is missing), and a value that cannot be expressed is
// passed over without touching the store.
TEST_F(RegistryTest, AStoreThatCannotBeMadeSaysWhy)
{
    const std::string config = home + "/.config";
    std::filesystem::create_directories(config);
    EXPECT_EQ(SetRegistryValue(RegRoot::LocalMachine, "", "v", RegValue{false, "x"}), RegWrite::Skipped);
    if (!SetImmutable(config, true))
        GTEST_SKIP() << "the immutable flag is not supported here: " << std::strerror(errno);
    errno = 0;
    const RegWrite written = SetRegistryValue(RegRoot::LocalMachine, "Software\\LW", "v", RegValue{false, "x"});
    const int error = errno;
    SetImmutable(config, false);
    EXPECT_EQ(written, RegWrite::StoreFailed);
    EXPECT_EQ(error, EPERM) << std::strerror(error);
    EXPECT_EQ(SetRegistryValue(RegRoot::LocalMachine, "Software\\LW", "v", RegValue{false, "x"}), RegWrite::Written);
}

// A store that cannot be written says so when a key is to go or a value to be put back: the key
// stays for a later try. A key or a store that is not there is nothing to fail on.
TEST_F(RegistryTest, ADeleteOrAnUndoTheStoreCannotTakeSaysWhy)
{
    const std::string folder = RegistryFolder();
    const std::string mine = Uninstall + "{MINE}";
    struct Case {
        const char* name;
        bool otherKey;  // the store keeps another key (rewritten), or none (its file removed)
    } cases[] = {{"among other keys", true}, {"the last key", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home + "/.config");
        EXPECT_TRUE(DeleteRegistryTree(RegRoot::LocalMachine, mine));  // no store at all
        ASSERT_TRUE(WriteRegistryString(RegRoot::LocalMachine, mine, "A", "1"));
        if (c.otherKey) {
            ASSERT_TRUE(WriteRegistryString(RegRoot::LocalMachine, Uninstall + "{THEIRS}", "B", "2"));
        }
        RegistryJournal journal;
        ASSERT_EQ(journal.Write(RegRoot::LocalMachine, mine, "A", RegValue{false, "changed"}), RegWrite::Written);
        auto locked = std::make_unique<TestSupport::Unwritable>(folder);
        if (!locked->Ok())
            GTEST_SKIP() << locked->Reason();
        const int expected = ::geteuid() == 0 ? EPERM : EACCES;
        errno = 0;
        EXPECT_FALSE(journal.Undo());
        EXPECT_EQ(errno, expected) << std::strerror(errno);
        errno = 0;
        EXPECT_FALSE(DeleteRegistryTree(RegRoot::LocalMachine, mine));
        EXPECT_EQ(errno, expected) << std::strerror(errno);
        EXPECT_TRUE(DeleteRegistryTree(RegRoot::LocalMachine, Uninstall + "{NONE}"));  // nothing to change
        locked.reset();
        ASSERT_TRUE(ReadRegistryValue(RegRoot::LocalMachine, mine, "A"));
        EXPECT_TRUE(DeleteRegistryTree(RegRoot::LocalMachine, mine));
        EXPECT_FALSE(ReadRegistryValue(RegRoot::LocalMachine, mine, "A"));
    }
}
