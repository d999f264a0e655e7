#include "platform/Detached.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class DetachedTest : public ::testing::Test {
protected:
    // A script that writes its arguments, one a line, then its session, its parent and one variable,
    // into a FIFO: the test's read returns once the detached program has run, with no timing.
    std::string Script(const char* mode = "0755")
    {
        const std::string fifo = dir_.Path() + "out";
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const std::string script = dir_.Path() + "echo args.sh";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "{ printf '%s\\n' \"$@\"\n"
                                 "  set -- $(sed 's/.*) //' /proc/$$/stat)\n"
                                 "  echo \"$4\"; echo \"$2\"\n"
                                 "  echo \"var=$KARVEL_DETACHED_TEST\"; } > \"" +
                                     fifo + "\"\n";
        ::chmod(script.c_str(), static_cast<mode_t>(std::stoi(mode, nullptr, 8)));
        return script;
    }
    std::string Output()
    {
        std::ifstream in(dir_.Path() + "out");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    TestSupport::TempDir dir_;
};

TEST_F(DetachedTest, RunsTheProgramWithItsArgumentsInItsOwnSession)
{
    ASSERT_TRUE(Platform::StartDetached(Script(), {"-UnInstall/{x}", "two words", "", "*"},
                                        {"KARVEL_DETACHED_TEST=set here"}));
    std::istringstream out(Output());
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"-UnInstall/{x}", "two words", "", "*"}));
    // A session of its own, and no longer our child (the middle process is gone).
    EXPECT_NE(std::stol(lines[4]), static_cast<long>(::getsid(0)));
    EXPECT_NE(std::stol(lines[5]), static_cast<long>(::getpid()));
    EXPECT_EQ(lines[6], "var=set here");
}

TEST_F(DetachedTest, ReportsAProgramThatCannotRun)
{
    EXPECT_FALSE(Platform::StartDetached(dir_.Path() + "no such program", {"a"}));
    EXPECT_FALSE(Platform::StartDetached(Script("0644"), {}));
    // The folder itself is no program either.
    EXPECT_FALSE(Platform::StartDetached(dir_.Path(), {}));
}

} // namespace
