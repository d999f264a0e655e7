// Readers on other threads while the UI thread reloads and resets the settings: every read
// sees one whole state or the other, and (under ThreadSanitizer) no data race.
#include "client/config/ConfigEx.h"
#include "tests/client/config/ConfigTestSupport.h"

#include <atomic>
#include <thread>

using namespace ConfigTest;
using Qor::classConfig;
using Qor::classConfigEx;

namespace {

class ConfigThreadsTest : public ProgramFolderTest {};

TEST_F(ConfigThreadsTest, GettersRaceReloadsWithoutTearing)
{
    // State A is the defaults; state B is in the file that the reloads read.
    const std::string nameB = Sjis("ＭＳ 明朝");
    const std::string fileB = "[Font]\r\nBaseFontName=\"" + nameB + "\" ; c\r\nBaseFontSize=21\r\n"
                              "[Shortcut]\r\nMagicF01=\"fire\" ; c\r\n[Disp]\r\nDispTitle=off\r\n";
    const std::string patternsB = "desc\r\n/one/\r\n/two/\r\n/three/\r\n";
    classConfigEx config;
    const std::string nameA = config.Font->GetBaseFontName();
    Write("Config/Karvel.ini", fileB);
    Write("Config/LogDeleteRegexp.ini", patternsB);

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};
    // Three readers, more than the two cores a CI machine gives, so that reads are also cut
    // short mid-way; more readers or rounds take the same roads again (and under the race
    // detector only starve the reloading thread).
    std::vector<std::jthread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                const std::string name = config.Font->GetBaseFontName();
                const std::string magic = config.Shortcut->GetMagicF01();
                const int size = config.Font->BaseFontSize;
                const bool title = config.Disp->DispTitle;
                std::size_t patterns = 0;
                {
                    classMultiLockReadKey<classConfig::TStringList> key(config.Log->LogDeleteRegexp);
                    for (std::size_t i = 1; i < key->size(); ++i)
                        patterns += (*key)[i].empty() ? 0 : 1;
                }
                if ((name != nameA && name != nameB) || (magic != "" && magic != "fire") ||
                    (size != 13 && size != 21) || (patterns != 5 && patterns != 3))
                    ++torn;
                (void)title;
                (void)config.GetSkinFolder();
                ++reads;
            }
        });
    }

    while (reads < 3)
        std::this_thread::yield();
    for (int round = 0; round < 30; ++round) {
        config.Reload();
        config.ResetToDefaults();
    }
    // Let the readers see the last state at least once more.
    const long before = reads;
    while (reads < before + 3)
        std::this_thread::yield();
    stop = true;
    readers.clear();

    EXPECT_EQ(torn, 0);
    EXPECT_EQ(config.Font->GetBaseFontName(), nameA);
    config.Reload();
    EXPECT_EQ(config.Font->GetBaseFontName(), nameB);
    EXPECT_FALSE(config.Disp->DispTitle);
}

} // namespace
