// Two threads draw from the picture caches while a third resets them: every use holds
// GraCacheLock, so the run is clean under ThreadSanitizer and every draw shows a picture.
#include "client/map/GraCache.h"
#include "tests/client/map/MapTestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Qor;

TEST(GraCacheThreads, DrawingAndResettingThreadsShareTheCaches)
{
    MapTest::ProgramFolder root;
    root.WriteBmp("chip/one.bmp", SkinGen::ChipSheet(SkinGen::DefaultChips(1)));
    root.WriteBmp("chip/two.bmp", SkinGen::ChipSheet(SkinGen::DefaultChips(2)));
    root.WriteBmp("chara/Walker.bmp", SkinGen::Sprite(0x3355AA, 0xFFEE00));
    // The caches sit behind GraCacheLock; the drawers reach them only through a lock key, and
    // link.Reset works on that same shared object.
    GraCacheLock.Reset(new classGraCache(root.Program(), root.Skin()));
    classPictureCaches link;

    std::atomic<bool> stop{false};
    std::atomic<int> blank{0}, draws{0};
    auto drawer = [&](const std::string& set) {
        QImage canvas(64, 64, QImage::Format_RGB32);
        while (!stop.load()) {
            canvas.fill(Qt::black);
            QPainter painter(&canvas);
            // The key is held across SelectSets and both draws, so a reset cannot empty the caches
            // between choosing a sheet and drawing from it.
            classLockObjectKey<classGraCache> caches(GraCacheLock);
            caches->MapChip->SelectSets(std::array<std::string, 4>{set, "", "", ""});
            caches->MapChip->DrawCell(painter, ':', 0, 0, 0, 0);
            classGraCacheCharaGra::TCharaGraData walker;
            walker.Name = "Walker";
            walker.Facing = 'F';
            walker.SpriteKind = '*';
            // Frame 0 at x 32, y 16, 32 by 32, so the point (48, 32) lies in the figure's middle.
            caches->CharaGra->DrawObject(painter, walker, 0, 32, 16, 0, 32, 32);
            painter.end();
            // A black pixel in either the chip's area or the figure counts as a blank draw.
            if (MapTest::Rgb(canvas, 16, 40) == 0 || MapTest::Rgb(canvas, 48, 32) == 0)
                ++blank;
            ++draws;
        }
    };
    std::thread first(drawer, "one"), second(drawer, "two");
    std::thread resetter([&] {
        // Each reset must return no failure text.
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(link.Reset(), "");
    });
    resetter.join();
    // Drawers stop only after all twenty resets ran, so resetting overlaps drawing.
    stop = true;
    first.join();
    second.join();
    EXPECT_GT(draws.load(), 0);
    EXPECT_EQ(blank.load(), 0);
    GraCacheLock.Reset(nullptr);
}
