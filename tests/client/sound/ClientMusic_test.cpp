// Music in the client: the demo world's "#bgm town" on loopback reaches the real player, a
// tab switch keeps the song's block and plays on from it, another tab's music lines only
// change what that character keeps, and a sound word in the world's text plays its effect.
// The output is SDL's disk driver.
#include "client/characters/Character.h"
#include "client/characters/CharacterFlags.h"
#include "client/characters/CommonData.h"
#include "client/characters/MainWindowHooks.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/SharedMemory.h"
#include "client/characters/ThreadNeighbours.h"
#include "client/sound/BgmFacade.h"
#include "client/sound/SoundEffects.h"
#include "foundation/Constants.h"
#include "platform/Dispatcher.h"
#include "tests/client/ClientTestFixture.h"
#include "tests/client/StubMainWindow.h"
#include "tools/demoworld/Play.h"
#include "tools/demoworld/Server.h"
#include "tools/soundgen/SoundGen.h"
#include "tests/client/sound/SoundTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

using namespace Qor;

namespace {

class TWindow : public classOpenCharactersWindow, public TestSupport::StubMainWindow {
public:
    void UncheckSendModes() override {}
    std::string InputText() const override { return {}; }
    void RestoreInputText(const std::string&) override {}
    void ClearInput() override {}
    void SetLogAutoSaveChecked(bool) override {}
    void DeleteTab(int) override {}
    void SelectTab(int) override {}
    void ClearMap() override {}
};

// The real player behind the facade, with every Play call noted on the way.
class TNotingPlayer : public classBgmPlayerLink {
public:
    explicit TNotingPlayer(BgmPlayer::classBgmFacade& facade) : facade_(facade) {}
    void Play(const std::string& fileName, int startPosition, bool loop, int speedPercent) override
    {
        {
            std::lock_guard guard(lock_);
            plays_.push_back({fileName, startPosition, speedPercent});
        }
        facade_.Play(fileName, startPosition, loop, speedPercent);
    }
    int Stop() override { return facade_.Stop(); }
    int GetSpeed() override { return facade_.GetSpeed(); }
    void SetSpeed(int percent) override { facade_.SetSpeed(percent); }

    struct TPlay {
        std::string name;
        int start;
        int speed;
    };
    std::vector<TPlay> Plays()
    {
        std::lock_guard guard(lock_);
        return plays_;
    }

private:
    BgmPlayer::classBgmFacade& facade_;
    std::mutex lock_;
    std::vector<TPlay> plays_;
};

class ClientMusic : public TestSupport::ClientTestFixture {
protected:
    static void SetUpTestSuite() { ClientTestFixture::SetUpTestSuite(); }

    void SetUp() override
    {
        ClientTestFixture::SetUp();
        rawFile_ = dir_.Path() + "out.raw";
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", rawFile_.c_str(), 1);
        ::setenv("SDL_DISKAUDIODELAY", "2", 1);  // about ten times as fast as real time
        output_ = std::make_unique<Sound::classAudioOutput>(Sound::MakeSdlSink());
        ::unsetenv("SDL_AUDIODRIVER");

        Platform::Dispatcher::Install(&dispatcher_);
        config_->Automation->AutoChatMode = false;
        classOpenCharactersWindow::Install(&window_);
        MainWindowHooks::Install(&window_);
        SharedMemory.reset(new classSharedMemory("Karvel music test " + std::to_string(getpid())));
        ThreadNeighbours::InstallBgmPlayer(&noting_);

        DemoWorld::PlayRules rules;
        rules.music = "town";
        DemoWorld::InstallPlay(server_, rules);
        server_.Start(0);
        for (const char* name : {"a", "b"})
            dir_.Write(std::string(name) + ".chara/.qorrc", "ID\r\n127.0.0.1 " + std::to_string(server_.Port()) + "\r\n");
        dir_.Write("sound/bgm/town.mid", SoundGen::TownMidi());
        dir_.Write("sound/s.e/ding.wav", SoundGen::DingWav());
    }

    void TearDown() override
    {
        characters_.reset();
        facade_.Delete();
        ThreadNeighbours::InstallBgmPlayer(nullptr);
        SharedMemory.reset();
        server_.Stop();
        MainWindowHooks::Install(nullptr);
        classOpenCharactersWindow::Install(nullptr);
        Platform::Dispatcher::Install(nullptr);
        output_.reset();
        ClientTestFixture::TearDown();
    }

    bool Wait(const std::function<bool()>& done, int seconds = 10)
    {
        return dispatcher_.ServeWhileWaitingFor(done, std::chrono::seconds(seconds));
    }
    bool LoggedIn(int client)
    {
        return Wait([&] {
            auto state = server_.State(client);
            return state && state->connected && state->stage == DemoWorld::Stage::InWorld;
        });
    }
    std::size_t RawSize()
    {
        std::ifstream in(rawFile_, std::ios::binary | std::ios::ate);
        return in ? static_cast<std::size_t>(in.tellg()) : 0;
    }
    // The loudest sample written to the disk file from byte `from` on.
    float PeakFrom(std::size_t from)
    {
        std::ifstream in(rawFile_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from));
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        float peak = 0;
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            float v;
            std::memcpy(&v, bytes.data() + i, 4);
            peak = std::max(peak, std::fabs(v));
        }
        return peak;
    }
    int Position()
    {
        int position = -1;
        facade_.With([&](BgmPlayer::classBgmPlayer& player) {
            player.Drain();
            position = player.GetPosition();
        });
        return position;
    }

    // Pauses the song and answers the block it stands at: once the pause has been carried out
    // and the callback that may have been under way has finished, no block can end any more.
    int HeldPosition()
    {
        facade_.Pause();
        facade_.With([](BgmPlayer::classBgmPlayer& player) { player.Drain(); });
        { Sound::TOutputLock lock(*output_); }
        return Position();
    }

    std::string rawFile_;
    std::unique_ptr<Sound::classAudioOutput> output_;
    Platform::HeadlessDispatcher dispatcher_;
    TWindow window_;
    BgmPlayer::classBgmFacade facade_;
    TNotingPlayer noting_{facade_};
    DemoWorld::Server server_;
    std::unique_ptr<classSelectCharacters> characters_;
};

TEST_F(ClientMusic, TheWorldsMusicPlaysAndATabSwitchResumesAtTheStoredBlock)
{
    if (!output_->IsOpen())
        GTEST_SKIP() << "SDL's disk driver did not open";
    const bool synth = !MidiPlayer::FindSoundFont().empty();
    facade_.Create(*output_);
    characters_ = std::make_unique<classSelectCharacters>(4, *config_);
    ASSERT_EQ(characters_->Add("a"), 0);
    ASSERT_EQ(characters_->Add("b"), 0);
    characters_->SetActive(0);
    const std::size_t before = RawSize();
    ASSERT_TRUE(characters_->ConnectActive());
    ASSERT_TRUE(LoggedIn(1));
    const std::string town = config_->ProgramFolder + BgmFolder + "town.mid";
    ASSERT_TRUE(Wait([&] { return !noting_.Plays().empty() && noting_.Plays().back().name == town; }));
    EXPECT_EQ(noting_.Plays().back().start, 0);
    facade_.With([](BgmPlayer::classBgmPlayer& player) {
        player.Drain();
        EXPECT_EQ(player.CurrentKind(), BgmPlayer::classBgmPlayer::PlayerMidi);
    });
    if (!synth)
        GTEST_SKIP() << "no General MIDI soundfont: the rest needs the synth";
    ASSERT_TRUE(Wait([&] { return PeakFrom(before) > 0.01f; })) << "the music is heard";

    // Some blocks into the song, the tab goes and the song stops; its block is kept. The song
    // is held while its block is read, so that it cannot play on (or wrap to 0) however long
    // this thread waits before the switch.
    characters_->Connect(1);
    ASSERT_TRUE(LoggedIn(2));
    int held = -1;
    ASSERT_TRUE(Wait([&] {
        held = HeldPosition();
        if (held >= 2 && held <= 4)
            return true;
        facade_.Resume();
        return false;
    }, 60));
    characters_->SetActive(1);
    classCharacter& a = *characters_->Get(0);
    EXPECT_EQ(a.bgmPosition, held);
    EXPECT_EQ(a.bgmPositionName, town);

    // The inactive tab's music lines change only what it keeps.
    const std::size_t plays = noting_.Plays().size();
    facade_.With([](BgmPlayer::classBgmPlayer& player) { player.Drain(); });
    ASSERT_TRUE(server_.SendRaw(1, "#ex-bgm-speed 150\n"));
    ASSERT_TRUE(Wait([&] { return a.common->flags->bgmSpeed.load() == 150; }));
    EXPECT_EQ(facade_.GetSpeed(), 100);

    // Back on the tab: the song plays on from the kept block, at the kept speed.
    characters_->SetActive(0);
    ASSERT_EQ(noting_.Plays().size(), plays + 1);
    EXPECT_EQ(noting_.Plays().back().name, town);
    EXPECT_EQ(noting_.Plays().back().start, a.bgmPosition);
    EXPECT_EQ(noting_.Plays().back().speed, 150);
    EXPECT_TRUE(Wait([&] { return Position() >= a.bgmPosition; }, 60));
    EXPECT_EQ(facade_.GetSpeed(), 150);
}

TEST_F(ClientMusic, ASoundWordFromTheWorldPlaysItsEffect)
{
    if (!output_->IsOpen())
        GTEST_SKIP() << "SDL's disk driver did not open";
    config_->Sound->PlayBgm = false;  // only the effect sounds
    {
        classMultiLockWriteKey<classConfig::TStringList> sounds(config_->Sound->SoundRegexp);
        *sounds = {"sounds", "/bell/"};
        classMultiLockWriteKey<classConfig::TStringList> files(config_->Sound->SoundFile);
        *files = {"files", "sound\\s.e\\ding.wav"};
    }
    Sound::classSoundEffects effects(*output_);
    ThreadNeighbours::InstallSoundEffects(&effects);
    characters_ = std::make_unique<classSelectCharacters>(4, *config_);
    ASSERT_EQ(characters_->Add("a"), 0);
    characters_->SetActive(0);
    ASSERT_TRUE(characters_->ConnectActive());
    ASSERT_TRUE(LoggedIn(1));
    ASSERT_TRUE(Wait([&] { return RawSize() > 0; }));
    const std::size_t before = RawSize();
    EXPECT_EQ(PeakFrom(0), 0.0f);
    ASSERT_TRUE(server_.SendRaw(1, "the bell rings\n"));
    EXPECT_TRUE(Wait([&] { return PeakFrom(before) > 0.1f; }));
    characters_.reset();
    ThreadNeighbours::InstallSoundEffects(nullptr);
}


// Random orders as a player and a world give them: "#bgm" for songs of every kind and size
// (around each buffer boundary, a looping 10-second 16-bit stereo WAV stopped in its second
// buffer among them), tab switches, the music switched off and on, pauses for the
// application going to the back. The client must live through all of them, and the music
// must be silent whenever it is switched off. KARVEL_MUSIC_ORDERS sets how many (1,000 under
// ASan for the check of record).
TEST_F(ClientMusic, RandomOrdersFromTheWorldAndThePlayerNeverCrashTheClient)
{
    if (!output_->IsOpen())
        GTEST_SKIP() << "SDL's disk driver did not open";
    const char* orders = std::getenv("KARVEL_MUSIC_ORDERS");
    const int count = orders ? std::max(1, std::atoi(orders)) : 120;
    constexpr std::size_t kBuffer = BgmPlayer::classBgmPlayer::kWavBufferSize;
    std::vector<std::string> songs = {"town"};
    auto tone = [](std::size_t bytes) {
        std::string data(bytes, '\0');
        for (std::size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<char>(i * 7 % 200);
        return data;
    };
    for (std::size_t bytes : {std::size_t{3000}, kBuffer + 1, 1764000 + std::size_t{0}, 3 * kBuffer, 3 * kBuffer + 1}) {
        const std::string name = "s" + std::to_string(bytes) + ".wav";
        dir_.Write("sound/bgm/" + name, SoundTest::Wav(2, 44100, 16, tone(bytes)));
        songs.push_back(name);
    }
    songs.push_back("missing.wav");
    dir_.Write("sound/bgm/odd.mp3", "not a sound at all");
    songs.push_back("odd.mp3");

    facade_.Create(*output_);
    characters_ = std::make_unique<classSelectCharacters>(4, *config_);
    ASSERT_EQ(characters_->Add("a"), 0);
    ASSERT_EQ(characters_->Add("b"), 0);
    characters_->SetActive(0);
    ASSERT_TRUE(characters_->ConnectActive());
    ASSERT_TRUE(LoggedIn(1));
    characters_->Connect(1);
    ASSERT_TRUE(LoggedIn(2));

    std::mt19937 random(20261213);
    int active = 0;
    for (int order = 0; order < count; ++order) {
        switch (random() % 8) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // The world sends music to one of the two characters.
            const int client = 1 + static_cast<int>(random() % 2);
            ASSERT_TRUE(server_.SendRaw(client, "#bgm " + songs[random() % songs.size()] + "\n"));
            break;
        }
        case 4:
            active = 1 - active;
            characters_->SetActive(active);
            break;
        case 5: {
            // Music off: silence at once; then on again with the active character's song.
            facade_.Delete();
            const std::size_t at = RawSize();
            ASSERT_TRUE(Wait([&] { return RawSize() > at + 65536; }, 30)) << "order " << order;
            EXPECT_EQ(PeakFrom(at + 32768), 0.0f) << "order " << order;
            facade_.Create(*output_);
            facade_.Play(characters_->Get(active)->common->flags->GetBgmName(), 0, true, 100);
            break;
        }
        case 6:
            facade_.Pause();
            facade_.Resume();
            break;
        default:
            // Let the device play on for a while.
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 80));
            break;
        }
    }
    // Every line has been handled and the music thread has carried out every order.
    ASSERT_TRUE(server_.SendRaw(1, "#bgm town\n"));
    ASSERT_TRUE(server_.SendRaw(2, "#bgm town\n"));
    const std::string town = config_->ProgramFolder + BgmFolder + "town.mid";
    ASSERT_TRUE(Wait([&] {
        return characters_->Get(0)->common->flags->GetBgmName() == town &&
               characters_->Get(1)->common->flags->GetBgmName() == town;
    }, 30));
    facade_.With([](BgmPlayer::classBgmPlayer& player) { player.Drain(); });
    characters_.reset();
}

} // namespace
