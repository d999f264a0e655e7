#include "installer/core/Package.h"
#include "installer/core/Crc32.h"
#include "installer/core/FileOps.h"
#include "installer/core/StampSlot.h"

#include "tests/installer/Sandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Installer;

namespace {

class PackageTest : public InstallerTest::Sandbox {
protected:
    // A copy of this test program: an ELF file of this machine that carries the slots.
    std::string CopyOfThisProgram(const std::string& name)
    {
        const std::string target = work + name;
        std::filesystem::copy_file("/proc/self/exe", target, std::filesystem::copy_options::overwrite_existing);
        return target;
    }
    static struct stat StatOf(const std::string& p)
    {
        struct stat st{};
        lstat(p.c_str(), &st);
        return st;
    }
    static void SetMtime(const std::string& p, time_t t)
    {
        const struct timespec times[2] = {{t, 0}, {t, 0}};
        utimensat(AT_FDCWD, p.c_str(), times, 0);
    }
};

TEST_F(PackageTest, ResourcesRoundTripThroughACopyOfAProgram)
{
    const std::string program = CopyOfThisProgram("prog");
    const std::string package = work + "package";
    std::string archive(300000, '\0');
    for (std::size_t i = 0; i < archive.size(); ++i)
        archive[i] = static_cast<char>(i % 251);
    int err = 0;
    ASSERT_EQ(WritePackage(program, package, {{501, archive}, {502, "[Vensar-Init]\r\n"}, {603, ""}}, err), 0);

    EXPECT_EQ(ReadResource(package, 501), archive);
    EXPECT_EQ(ReadResource(package, 502), "[Vensar-Init]\r\n");
    EXPECT_EQ(ReadResource(package, 603), "");
    EXPECT_EQ(ReadResource(package, 604), std::nullopt);
    EXPECT_EQ(ReadResource(program, 501), std::nullopt);  // a plain program has none
    const auto span = FindResource(package, 502);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->size, 15u);
    EXPECT_EQ(std::filesystem::file_size(package), std::filesystem::file_size(program) + archive.size() + 15
                                                       + 3 * 12 + 20);
    // The package is still the program, with its slots; re-packing replaces the table.
    EXPECT_TRUE(ReadStampSlot(package, 1));
    ASSERT_EQ(WritePackage(package, package, {{502, "new"}}, err), 0);
    EXPECT_EQ(ReadResource(package, 502), "new");
    EXPECT_EQ(ReadResource(package, 501), std::nullopt);
    EXPECT_EQ(std::filesystem::file_size(package), std::filesystem::file_size(program) + 3 + 12 + 20);
}

TEST_F(PackageTest, ATableThatDoesNotFitTheFileGivesNothing)
{
    const std::string program = CopyOfThisProgram("prog");
    int err = 0;
    ASSERT_EQ(WritePackage(program, work + "pkg", {{501, "abcdef"}}, err), 0);
    std::string bytes = ReadFile(work + "pkg");
    // The entry claims more bytes than the file holds.
    const std::size_t entry = bytes.size() - 20 - 6 - 12;
    bytes[entry + 4] = '\x7F';
    WriteFile(work + "bad", bytes);
    EXPECT_EQ(ReadResource(work + "bad", 501), std::nullopt);
    // A trailer whose table offset lies past its own place.
    bytes = ReadFile(work + "pkg");
    bytes[bytes.size() - 12 + 7] = '\x01';
    WriteFile(work + "bad2", bytes);
    EXPECT_EQ(ReadResource(work + "bad2", 501), std::nullopt);
}

TEST_F(PackageTest, SlotNineIsWrittenAndReadBackKeepingTheTimes)
{
    const std::string copy = CopyOfThisProgram("vnuninst");
    SetMtime(copy, 1300000000);
    const auto before = ReadStampSlot(copy, 9);
    ASSERT_TRUE(before);
    EXPECT_EQ((*before)[0], SlotPlaceholder);

    ASSERT_EQ(WriteStampSlot(copy, 9, 2, StampMarker), 0);
    ASSERT_EQ(WriteStampSlot(copy, 9, 3, 0x11223344u), 0);
    ASSERT_EQ(WriteStampSlot(copy, 9, 5, 0xCAFEF00Du), 0);
    const auto after = ReadStampSlot(copy, 9);
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)[0], StampMarker);
    EXPECT_EQ((*after)[1], 0x11223344u);
    EXPECT_EQ((*after)[2], SlotPlaceholder);
    EXPECT_EQ((*after)[3], 0xCAFEF00Du);
    EXPECT_EQ(StatOf(copy).st_mtime, 1300000000);
    // The other slots are untouched, and the copy still runs.
    EXPECT_EQ((*ReadStampSlot(copy, 1))[0], SlotPlaceholder);
    EXPECT_EQ(system((copy + " --gtest_list_tests > /dev/null").c_str()), 0);
}

TEST_F(PackageTest, FilesWithoutSlotsAnswerTheirCodesAndStayUnchanged)
{
    // An ELF program of this machine without our slots.
    const std::string other = work + "true";
    std::filesystem::copy_file("/bin/true", other);
    SetMtime(other, 1250000000);
    const std::string bytesBefore = ReadFile(other);
    EXPECT_EQ(WriteStampSlot(other, 9, 2, StampMarker), 6);
    EXPECT_EQ(ReadFile(other), bytesBefore);
    EXPECT_EQ(StatOf(other).st_mtime, 1250000000);

    WriteFile(work + "text", "just some text, no program");
    int result = 0;
    EXPECT_FALSE(ReadStampSlot(work + "text", 9, &result));
    EXPECT_EQ(result, 4);

    // A 32-bit ELF header, and one of another machine.
    std::string elf32 = ReadFile(other).substr(0, 4096);
    elf32[EI_CLASS] = ELFCLASS32;
    WriteFile(work + "elf32", elf32);
    EXPECT_EQ(WriteStampSlot(work + "elf32", 9, 2, 1), 5);
    std::string foreign = ReadFile(other);
    foreign[18] = static_cast<char>(EM_S390);
    foreign[19] = 0;
    WriteFile(work + "foreign", foreign);
    EXPECT_EQ(WriteStampSlot(work + "foreign", 9, 2, 1), 5);

    // A section table that points past the end of the file.
    std::string broken = ReadFile(CopyOfThisProgram("broken"));
    Elf64_Ehdr eh;
    std::memcpy(&eh, broken.data(), sizeof eh);
    eh.e_shoff = broken.size() - 10;
    std::memcpy(broken.data(), &eh, sizeof eh);
    WriteFile(work + "broken", broken);
    EXPECT_EQ(WriteStampSlot(work + "broken", 9, 2, 1), 99);
    EXPECT_EQ(ReadStampSlot(work + "missing", 9, &result), std::nullopt);
    EXPECT_EQ(result, 1);
}

TEST_F(PackageTest, ReadModeComparesFirstWhenTheBufferIsSet)
{
    const std::string copy = CopyOfThisProgram("cmp");
    const auto tag = SlotTag(2);
    // The placeholder bytes at [2]: equal → -1.
    unsigned char buf[4] = {0x3C, 0xC3, 0xA5, 0x5A};
    int value = 0;
    EXPECT_EQ(AccessStampSlot(copy, 1, tag.data(), tag.size(), 8, buf, 4, value), -1);
    // Different: reads from 20 bytes further on ([7]).
    ASSERT_EQ(WriteStampSlot(copy, 2, 7, 0x01020304u), 0);
    unsigned char other[4] = {0x01, 0, 0, 0};
    EXPECT_EQ(AccessStampSlot(copy, 1, tag.data(), tag.size(), 8, other, 4, value), 0);
    EXPECT_EQ(other[0], 0x04);
    EXPECT_EQ(other[3], 0x01);
}

} // namespace

// The archive goes from the package to its file a block at a time: a process whose address
// space has room for far less than the resource still writes it whole, with its CRC.
TEST_F(PackageTest, AResourceIsCopiedToAFileWithoutHoldingItWhole)
{
    std::string big(96u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); i += 4096)
        big[i] = static_cast<char>(i / 4096);
    const std::string package = work + "package";
    int err = 0;
    ASSERT_EQ(WritePackage(CopyOfThisProgram("program"), package, {{501, big}, {502, "ini"}}, err), 0);
    const std::uint32_t expected = Crc32(big);
    const std::size_t size = big.size();

    const pid_t child = fork();
    if (child == 0) {
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(f);
        }
        const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (32u << 20);
        const struct rlimit limit{room, room};
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(3);
        std::uint32_t crc = 0;
        int sysError = 0;
        const int code = CopyResourceToFile(package, 501, work + "InsPm.dat", crc, sysError);
        _exit(code == 0 && crc == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(std::filesystem::file_size(work + "InsPm.dat"), size);
    EXPECT_FALSE(std::filesystem::exists(work + "InsPm.dat.part"));

    // No such resource, or a target that cannot be written: nothing is left behind.
    std::uint32_t crc = 1;
    EXPECT_EQ(CopyResourceToFile(package, 777, work + "none.dat", crc, err), Code::FileNotFound);
    EXPECT_EQ(crc, 0u);
    EXPECT_NE(CopyResourceToFile(package, 502, work + "missing/folder/x.dat", crc, err), 0);
    EXPECT_FALSE(std::filesystem::exists(work + "missing"));
}
