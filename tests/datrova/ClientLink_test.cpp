/*
 * Tests for sending macros from the table program to a client, either over the socket when one is
 * already listening or by starting the client program and retrying until it takes the macro.
 * GetMacro builds the field list and SendMacro sends it through a TClientLink. A scripted link and
 * a manual clock check the retry schedule without real waiting. Separate cases check the exact
 * bytes that arrive and the rejection of a client folder that others may enter.
 */
#include "datrova/ClientLink.h"

#include "foundation/MacroSocket.h"

#include "platform/Clock.h"
#include "platform/Fs.h"
#include "platform/MacroSender.h"
#include "tests/support/IpcListener.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace Datrova;
using TestSupport::Sjis;
using TestSupport::TempDir;

namespace {

std::string OwnFolder()
{
    // Resolves the running test binary's folder, ending in a slash, so executables built beside it
    // can be found by appending a name.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

}  // namespace

TEST(ClientLink, GetMacroRefusesMultiLineNames)
{
    EXPECT_EQ(GetMacro(Sjis("火花")), (std::vector<std::string>{"Command=Get", Sjis("火花")}));
    // A line break or tab in a name makes GetMacro yield nothing, so such a name never reaches the
    // wire.
    EXPECT_FALSE(GetMacro("a\r\nb"));
    EXPECT_FALSE(GetMacro("a\tb"));
}

TEST(ClientLink, AListeningClientGetsExactlyTheBytes)
{
    TestSupport::PrivateRuntimeDir runtime;
    TestSupport::IpcListener listener(MacroSocket::SocketPath("/opt/k/"));
    auto link = MakeSocketLink("/opt/k/");
    const std::string name = Sjis("ソラの火花");
    // The program path does not exist, so success can only come from the already listening socket.
    EXPECT_TRUE(SendMacro(*link, *GetMacro(name), "/nonexistent/Karvel"));
    ASSERT_TRUE(listener.WaitForMacros(1));
    // Each field is followed by CR LF, so the two fields give exactly this byte string.
    EXPECT_EQ(listener.Macros(), std::vector<std::string>{"Command=Get\r\n" + name + "\r\n"});
}

TEST(ClientLink, AClientStartedLateTakesTheMacro)
{
    TestSupport::PrivateRuntimeDir runtime;
    TempDir program;
    // Copies a client executable built beside the tests into a temporary folder under the
    // program's name, owner-executable, so SendMacro has something to start.
    std::filesystem::copy_file(OwnFolder() + "datrova_stand_in_client", program.Path() + "Karvel");
    std::filesystem::permissions(program.Path() + "Karvel", std::filesystem::perms::owner_all);
    auto link = MakeSocketLink(Platform::Fs::FromNative(program.Path()));
    int waits = 0;
    EXPECT_TRUE(SendMacro(*link, {"Command=Get", "x"}, Platform::Fs::FromNative(program.Path()) + "Karvel",
                          [&] { ++waits; }));
    EXPECT_GT(waits, 0);   // the window repaints while the client comes up
    // Polls for up to 2 s (100 × 20 ms) for the started client to write out what it received.
    for (int i = 0; i < 100 && !std::filesystem::exists(runtime.ClientFolder() + "/received"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(runtime.ClientFolder() + "/received", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "Command=Get\r\nx\r\n");
}

TEST(ClientLink, NoClientGivesUpAfterSixtySecondsAndARefusalAtOnce)
{
    class Scripted : public TClientLink {
    public:
        TSendAnswer Send(const std::vector<std::string>&, const std::string& program) override
        {
            ++tries;
            // A non-empty program path counts as a request to start the client.
            starts += program.empty() ? 0 : 1;
            return answer;
        }
        TSendAnswer answer = TSendAnswer::NoClient;
        int tries = 0, starts = 0;
    } link;
    Platform::ManualClock clock;
    // Simulated time lets 60 s of retries run instantly; the real clock is restored by installing
    // nullptr.
    Platform::Clock::Install(&clock);
    const long long start = clock.NowMs();
    EXPECT_FALSE(SendMacro(link, {"Command=Get", "x"}, "Karvel"));
    EXPECT_EQ(link.starts, 1);
    // One first try plus 60 000 ms / 100 ms = 600 retries.
    EXPECT_EQ(link.tries, 1 + 600);   // every 100 ms for 60 s
    EXPECT_EQ(clock.NowMs() - start, 60'000);

    link.answer = TSendAnswer::Refused;
    link.tries = 0;
    EXPECT_FALSE(SendMacro(link, {"Command=Get", "x"}, "Karvel"));
    EXPECT_EQ(link.tries, 1);
    Platform::Clock::Install(nullptr);

    TestSupport::PrivateRuntimeDir runtime;   // no client, no program: refused at once
    EXPECT_FALSE(SendMacro(*MakeSocketLink("/nonexistent/"), {"Command=Get", "x"}, "/nonexistent/Karvel"));
}

TEST(ClientLink, AFolderOthersMayEnterIsNotTrusted)
{
    TestSupport::PrivateRuntimeDir runtime;
    ::mkdir(runtime.ClientFolder().c_str(), 0755);
    ::chmod(runtime.ClientFolder().c_str(), 0755);
    TestSupport::IpcListener listener(MacroSocket::SocketPath("/opt/k/"));
    EXPECT_FALSE(SendMacro(*MakeSocketLink("/opt/k/"), {"Command=Get", "x"}, std::string()));
    EXPECT_TRUE(listener.Macros().empty());
}
