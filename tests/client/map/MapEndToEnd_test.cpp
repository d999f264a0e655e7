// The map of a connected character end to end: the real aggregate made with the installed
// makers, its connection thread talking to the demo world on the loopback, the picture caches
// with the generated skin and demo data, and a recording map view.
#include "client/characters/CharacterFlags.h"
#include "client/characters/CommonData.h"
#include "client/characters/Connection.h"
#include "client/characters/PersonalThread.h"
#include "client/characters/SharedMemory.h"
#include "client/map/ImageStore.h"
#include "client/map/MakeMap.h"
#include "client/map/MapWindows.h"
#include "client/map/PictureFile.h"
#include "platform/Dispatcher.h"
#include "tests/client/ClientTestFixture.h"
#include "tests/client/map/MapTestSupport.h"
#include "tools/demoworld/Play.h"
#include "tools/demoworld/Server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace Qor;

namespace {

constexpr std::chrono::milliseconds Patience{5000};

// What the map view was handed, when and on which thread.
class RecordingView : public classMapViewLink {
public:
    struct Shown {
        QImage picture;
        long long at;
        bool uiThread;
    };
    void ShowMapFrame(const QImage& picture, bool) override
    {
        std::lock_guard lock(mutex_);
        shown_.push_back({picture.copy(), Platform::Clock::Current().NowMs(), std::this_thread::get_id() == ui_});
    }
    void PaintSidePanel(bool) override {}
    std::vector<Shown> Shown_() const
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    std::size_t Count() const
    {
        std::lock_guard lock(mutex_);
        return shown_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
    std::thread::id ui_ = std::this_thread::get_id();
};

class MapEndToEndTest : public TestSupport::ClientTestFixture {
protected:
    MapEndToEndTest() : ClientTestFixture({.clock = true}) {}

    void SetUp() override
    {
        ClientTestFixture::SetUp();
        SkinGen::WriteSkin(dir_.Path() + "Skins/Default");
        SkinGen::WriteDemoData(dir_.Path());
        Platform::Dispatcher::Install(&ui_);
        SharedMemory.reset(new classSharedMemory("Karvel map test " + std::to_string(getpid())));
        ImageStore.reset(new classImageStore(config_->GetSkinFolder()));
        GraCacheLock.Reset(new classGraCache(config_->ProgramFolder, config_->GetSkinFolder()));
        InstallMapMakers();
        MapWindows::InstallMapView(&view_);
        config_->Map->DispMagicClientSide.store(true);

        DemoWorld::InstallPlay(world_);
        world_.Start();
        dir_.Write("Alice.chara/.qorrc", "alice-id\r\n127.0.0.1 " + std::to_string(world_.Port()) + "\r\n");
        common_ = std::make_unique<classCommonData>("Alice", *config_);
        common_->flags->active = true;
    }

    void TearDown() override
    {
        thread_.reset();
        common_.reset();
        world_.Stop();
        MapWindows::InstallMapView(nullptr);
        RemoveMapMakers();
        GraCacheLock.Reset(nullptr);
        ImageStore.reset();
        SharedMemory.reset();
        Platform::Dispatcher::Install(nullptr);
        ClientTestFixture::TearDown();
    }

    bool Until(const std::function<bool()>& done) { return ui_.ServeWhileWaitingFor(done, Patience); }

    // A copy of the model's picture and toggle, read under the map lock.
    QImage Picture(int* toggle = nullptr)
    {
        classLockObjectKey<classMakeMapLink> map(common_->makeMap);
        auto* model = dynamic_cast<classMakeMap*>(map.Get());
        if (toggle && model)
            *toggle = model->AnimationToggle;
        return model ? model->Bitmap.copy() : QImage();
    }

    // Whether the villager's sprite stands in cell (column, row), drawn in the frame before
    // the current toggle.
    bool VillagerAt(int column, int row)
    {
        int toggle = 0;
        const QImage picture = Picture(&toggle);
        QImage sprite;
        if (ReadPicture(config_->ProgramFolder + "chara\\Villager.bmp", sprite) != TPictureRead::Ok)
            return false;
        const int frame = 1 - toggle;  // the toggle flipped after the render
        for (const auto& [dx, dy] : {std::pair{16, 18}, std::pair{12, 16}, std::pair{20, 20}})
            if (MapTest::Rgb(picture, 32 * column + dx, 32 * row + 5 + dy) !=
                MapTest::Rgb(sprite, 32 + 32 * frame + dx, 64 + dy))
                return false;
        return true;
    }

    Platform::HeadlessDispatcher ui_;
    RecordingView view_;
    DemoWorld::Server world_;
    std::unique_ptr<classCommonData> common_;
    std::unique_ptr<classPersonalThread> thread_;
};

} // namespace

TEST_F(MapEndToEndTest, TheDemoWorldsMapIsDrawnStepsRedrawAndSpellsPlay)
{
    ASSERT_TRUE(dynamic_cast<classMakeMap*>(classLockObjectKey<classMakeMapLink>(common_->makeMap).Get()));
    thread_ = std::make_unique<classPersonalThread>(common_.get());

    // The first block: the villager (two east, two north) at column 5, row 1, facing north.
    ASSERT_TRUE(Until([&] { return view_.Count() >= 1; }));
    EXPECT_TRUE(VillagerAt(5, 1));
    EXPECT_EQ(common_->flags->facing.load(), 0);
    EXPECT_TRUE(view_.Shown_().back().uiThread);
    EXPECT_EQ(view_.Shown_().back().picture, Picture());

    // A step north redraws: the villager is one row nearer. (This grid ends with the
    // attribute 0x81 of a second-set floor, which looks like a lead byte.)
    std::size_t before = view_.Count();
    ASSERT_EQ(common_->connection.Get()->Send("go\n"), 0);
    ASSERT_TRUE(Until([&] { return view_.Count() > before && VillagerAt(5, 2); }));
    // A turn to the east: the grid's letter sets the facing.
    ASSERT_EQ(common_->connection.Get()->Send("turn r\n"), 0);
    ASSERT_TRUE(Until([&] { return common_->flags->facing.load() == 6; }));
    ASSERT_TRUE(Until([&] { return view_.Count() > before + 1; }));

    // A spell: three effect frames 20 ms apart, the plain map, then the block's render.
    const QImage plain = Picture();
    before = view_.Count();
    ASSERT_EQ(common_->connection.Get()->Send("cast fire\n"), 0);
    // The turn's own render on the main thread may still come first: the spell starts at the
    // first picture the connection thread shows after the send.
    const auto spellStart = [&](const std::vector<RecordingView::Shown>& shown) {
        std::size_t first = before;
        while (first < shown.size() && shown[first].uiThread)
            ++first;
        return first;
    };
    ASSERT_TRUE(Until([&] {
        const std::vector<RecordingView::Shown> shown = view_.Shown_();
        return shown.size() >= spellStart(shown) + 5;
    }));
    const std::vector<RecordingView::Shown> shown = view_.Shown_();
    before = spellStart(shown);
    ASSERT_EQ(shown.size(), before + 5);
    const long long start = shown[before].at;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(shown[before + i].uiThread) << i;  // from the connection thread
        EXPECT_EQ(shown[before + i].at, start + 20 * static_cast<long long>(i)) << i;
        EXPECT_NE(shown[before + i].picture, plain) << i;
    }
    EXPECT_EQ(shown[before + 3].picture, plain);
    EXPECT_EQ(shown[before + 3].at, start + 60);
    EXPECT_TRUE(shown[before + 4].uiThread);
    EXPECT_EQ(shown[before + 4].picture, Picture());
}

// A fight seen from behind another window: every "#status" line lowers the hit points, so each
// one reports damage to the main thread while the panel's drawings of the lines before are
// queued there. The drawings and the damage reports must not wait for each other: the thread
// answers the "#lag" after the run and the panel holds the last values.
TEST_F(MapEndToEndTest, FallingHitPointsInARunOfStatusLinesNeverLockTheMainThreadOut)
{
    thread_ = std::make_unique<classPersonalThread>(common_.get());
    ASSERT_TRUE(Until([&] { return view_.Count() >= 1; }));  // logged in, the first map drawn
    const std::optional<int> client = world_.WaitForClient(Patience);
    ASSERT_TRUE(client);

    std::string run;
    for (int i = 0; i < 400; ++i)
        run += "#status:" + std::to_string(1000 - i) + ":1000:" + std::to_string(500 - i) + ":500:0:1:2:3:4:5\n";
    run += "#lag\n";

    // Should the two threads wait for each other, neither comes back: the watchdog ends the
    // program with the failure instead of leaving it hanging.
    std::mutex mutex;
    std::condition_variable changed;
    bool over = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, 6 * Patience, [&] { return over; })) {
            std::fprintf(stderr, "the connection thread and the main thread wait for each other\n");
            std::_Exit(1);
        }
    });
    ASSERT_TRUE(world_.SendRaw(*client, run));
    const auto lagAnswered = [&] {
        const std::vector<std::string> lines = world_.LinesOf(*client);
        return std::find(lines.begin(), lines.end(), "#end-lag") != lines.end();
    };
    const bool answered = Until(lagAnswered);
    {
        std::lock_guard lock(mutex);
        over = true;
    }
    changed.notify_all();
    watchdog.join();
    ASSERT_TRUE(answered);
    classLockObjectKey<classStatusLink> status(common_->status);
    ASSERT_TRUE(status.Get());
    EXPECT_EQ(status->CurrentValue(0), 601);
    EXPECT_EQ(status->CurrentValue(2), 101);
}
