// The main window's music steps: [Sound] PlayBgm makes and deletes the player (a new one plays
// the active character's music), the application's activation pauses and resumes it, and the
// shut-down purges the effects. The output is pulled by hand.
#include "client/characters/Character.h"
#include "client/characters/CharacterFlags.h"
#include "client/characters/CommonData.h"
#include "client/characters/SelectCharacters.h"
#include "client/mainwindow/Music.h"
#include "client/mainwindow/Singletons.h"
#include "client/sound/AudioOutput.h"
#include "client/sound/BgmFacade.h"
#include "client/sound/SoundEffects.h"
#include "platform/Dispatcher.h"
#include "tests/client/ClientTestFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using namespace Qor;

namespace {

// An audio sink that renders nothing by itself: the test pulls the mixed output through Peak, so
// every level is measured at a moment the test chooses.
class TPullSink final : public Sound::TAudioSink {
public:
    bool Open(Sound::TAudioRender* render) override
    {
        render_ = render;
        return true;
    }
    void Close() override {}
    int SampleRate() const override { return 44100; }
    // Lock and Unlock take the same recursive mutex that Peak holds while rendering, so a pull
    // never overlaps whatever the output does under Lock, and a nested Lock on one thread does not
    // deadlock.
    void Lock() override { lock_.lock(); }
    void Unlock() override { lock_.unlock(); }
    // The loudest sample of `frames` frames.
    float Peak(int frames)
    {
        // Two floats per frame, as the render fills interleaved left and right samples.
        std::vector<float> out(static_cast<std::size_t>(frames) * 2);
        std::lock_guard guard(lock_);
        render_->Render(out.data(), frames);
        float peak = 0;
        for (float v : out)
            peak = std::max(peak, std::fabs(v));
        return peak;
    }

private:
    Sound::TAudioRender* render_ = nullptr;
    std::recursive_mutex lock_;
};

// A WAV of 8-bit mono samples at one level.
std::string Tone(unsigned char level, int frames)
{
    // The RIFF size 36 + frames counts "WAVE", the 24-byte fmt chunk and the 8-byte data header
    // plus one byte per frame.
    std::string file = "RIFF";
    auto le = [&file](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            file.push_back(static_cast<char>(v >> (8 * i)));
    };
    le(static_cast<std::uint32_t>(36 + frames), 4);
    file += "WAVEfmt ";
    // The fmt chunk: size 16, PCM, one channel, 44100 Hz, 44100 bytes a second and a block of 1,
    // at 8 bits. 8-bit PCM is unsigned around 128, so level 0xC0 (192) plays at (192 - 128) / 128
    // = 0.5.
    le(16, 4), le(1, 2), le(1, 2), le(44100, 4), le(44100, 4), le(1, 2), le(8, 2);
    file += "data";
    le(static_cast<std::uint32_t>(frames), 4);
    return file + std::string(static_cast<std::size_t>(frames), static_cast<char>(level));
}

class MusicTest : public TestSupport::ClientTestFixture {
protected:
    // The empty suite setup hides the fixture's own, so googletest runs none for this suite.
    static void SetUpTestSuite() {}

    void SetUp() override
    {
        ClientTestFixture::SetUp();
        // Installed before anything is built, so code that hands calls to the UI thread finds a
        // headless dispatcher.
        Platform::Dispatcher::Install(&dispatcher_);
        config_->Automation->AutoChatMode = false;
        auto sink = std::make_unique<TPullSink>();
        sink_ = sink.get();
        AudioOutput.reset(new Sound::classAudioOutput(std::move(sink)));
        SoundEffects.reset(new Sound::classSoundEffects(*AudioOutput));
        SelectCharacters.reset(new classSelectCharacters(4, *config_));
        ThreadNeighbours::InstallBgmPlayer(&BgmPlayer::Facade());
        // 20000 frames at 44100 Hz last about 0.45 s, enough for several 512-frame pulls.
        dir_.Write("sound/bgm/song.wav", Tone(0xC0, 20000));
    }

    void TearDown() override
    {
        // The player goes first, then everything else in the reverse order of SetUp.
        BgmPlayer::Facade().Delete();
        ThreadNeighbours::InstallBgmPlayer(nullptr);
        SelectCharacters.reset();
        SoundEffects.reset();
        AudioOutput.reset();
        Platform::Dispatcher::Install(nullptr);
        ClientTestFixture::TearDown();
    }

    float Heard()
    {
        // The player is drained before the pull, so its music is in the frames that Peak renders.
        BgmPlayer::Facade().With([](BgmPlayer::classBgmPlayer& player) { player.Drain(); });
        return sink_->Peak(512);
    }

    Platform::HeadlessDispatcher dispatcher_;
    TPullSink* sink_ = nullptr;
};

TEST_F(MusicTest, PlayBgmMakesAndDeletesThePlayerAndANewPlayerPlaysTheActiveMusic)
{
    config_->Sound->PlayBgm = true;
    Music::ApplyPlayBgm(*config_);
    EXPECT_TRUE(BgmPlayer::Facade().Exists());
    config_->Sound->PlayBgm = false;
    Music::ApplyPlayBgm(*config_);
    EXPECT_FALSE(BgmPlayer::Facade().Exists());

    ASSERT_EQ(SelectCharacters->Add("a"), 0);
    SelectCharacters->SetActive(0);
    SelectCharacters->Active()->common->flags->SetBgmName(config_->ProgramFolder + "sound\\bgm\\song.wav");
    // No player exists yet, so the pull is silent even though the active character has music set.
    EXPECT_EQ(sink_->Peak(512), 0.0f);
    config_->Sound->PlayBgm = true;
    Music::ApplyPlayBgm(*config_);
    // 0.5 is the 0xC0 tone's level, so this is the active character's song playing.
    EXPECT_NEAR(Heard(), 0.5f, 0.001f);
    // Applying again with the player there changes nothing.
    Music::ApplyPlayBgm(*config_);
    EXPECT_NEAR(Heard(), 0.5f, 0.001f);
    config_->Sound->PlayBgm = false;
    Music::ApplyPlayBgm(*config_);
    EXPECT_EQ(sink_->Peak(512), 0.0f);
}

TEST_F(MusicTest, TheSwitchPlaysOnlyForAConnectedCharacter)
{
    ASSERT_EQ(SelectCharacters->Add("a"), 0);
    SelectCharacters->SetActive(0);
    SelectCharacters->Active()->common->flags->SetBgmName(config_->ProgramFolder + "sound\\bgm\\song.wav");
    ASSERT_FALSE(SelectCharacters->Active()->Connected());
    // Switched on with the active character unconnected: the player is there, silent.
    config_->Sound->PlayBgm = true;
    Music::PlayBgmSwitched(*config_);
    EXPECT_TRUE(BgmPlayer::Facade().Exists());
    // The player exists, but it plays nothing while the active character is unconnected.
    EXPECT_EQ(Heard(), 0.0f);
    // Off: the player goes.
    config_->Sound->PlayBgm = false;
    Music::PlayBgmSwitched(*config_);
    EXPECT_FALSE(BgmPlayer::Facade().Exists());
}

TEST_F(MusicTest, TheMusicPausesWhileTheApplicationIsInactiveUnlessSetToPlayOn)
{
    config_->Sound->PlayBgm = true;
    Music::ApplyPlayBgm(*config_);
    BgmPlayer::Facade().Play(config_->ProgramFolder + "sound\\bgm\\song.wav", 0, true, 100);
    ASSERT_GT(Heard(), 0.0f);
    Music::ApplicationDeactivated(*config_);
    EXPECT_EQ(Heard(), 0.0f);
    Music::ApplicationActivated(*config_);
    EXPECT_GT(Heard(), 0.0f);

    // With this setting, deactivation leaves the music playing.
    config_->Sound->PlayBgmDeactivate = true;
    Music::ApplicationDeactivated(*config_);
    EXPECT_GT(Heard(), 0.0f);
}

TEST_F(MusicTest, PurgeSilencesTheEffects)
{
    // 0xA0 (160) plays at (160 - 128) / 128 = 0.25, and 40000 frames outlast both pulls.
    dir_.Write("ding.wav", Tone(0xA0, 40000));
    SoundEffects->PlayFile("ding.wav");
    // The effects are drained so their sound reaches the sink before the first pull.
    SoundEffects->Drain();
    EXPECT_GT(sink_->Peak(256), 0.0f);
    Music::PurgeSounds();
    EXPECT_EQ(sink_->Peak(256), 0.0f);
}

} // namespace
