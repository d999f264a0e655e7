// Spell effects: the worked trails, the same cell, the burst at the map's edge, the latest
// record per phase, the refused records, and the hand-off on the manual clock.
#include "client/map/DispMagic.h"
#include "client/map/MapWindows.h"
#include "platform/Clock.h"
#include "tests/client/map/MapFixture.h"

#include <gtest/gtest.h>

#include <stop_token>

using namespace Qor;
using namespace MapTest;

namespace {

class DispMagicTest : public MapFixture {
protected:
    void SetUp() override
    {
        MapFixture::SetUp();
        map_.ParseMapLine(GridLine(Cells(':')));
        map_.Render();
        plain_ = map_.Bitmap.copy();
    }
    // The plain map with item icons drawn at the places given.
    QImage With(const std::vector<std::tuple<int, int, int>>& icons) const
    {
        QImage expected = plain_.copy();
        for (const auto& [x, y, icon] : icons)
            ImageStore->Items().Draw(expected, x, y, icon);
        return expected;
    }
    static std::string Record(int sc, int sr, char sk, int tc, int tr, char tk, int mask = 0)
    {
        return "#ex-disp-magic 1 2 3 " + Hex(static_cast<unsigned>(sc), 1) + " " + Hex(static_cast<unsigned>(sr), 1) +
               " " + sk + "0 " + Hex(static_cast<unsigned>(tc), 1) + " " + Hex(static_cast<unsigned>(tr), 1) + " " +
               tk + Hex(static_cast<unsigned>(mask), 2);
    }
    classDispMagic::TFrames Play(const std::vector<std::string>& records)
    {
        classDispMagic magic;
        for (const std::string& r : records)
            magic.AddMagic(r);
        return magic.Play(plain_, true);
    }

    QImage plain_;
};

struct RecordingView : classMapViewLink {
    void ShowMapFrame(const QImage& picture, bool size7x7) override
    {
        shown.push_back({picture, size7x7, Platform::Clock::Current().NowMs(), false});
    }
    void ShowMagicFrame(const QImage& picture, bool size7x7) override
    {
        shown.push_back({picture, size7x7, Platform::Clock::Current().NowMs(), true});
    }
    void PaintSidePanel(bool) override {}
    struct Shown {
        QImage picture;
        bool size7x7;
        long long at;
        bool magicFrame;
    };
    std::vector<Shown> shown;
};

} // namespace

TEST_F(DispMagicTest, TrailsFollowTheWorkedExample)
{
    // Caster (0, 0), target (4, 2): m 4, two steps of (32, 16).
    auto frames = Play({Record(0, 0, '-', 4, 2, '-')});
    ASSERT_EQ(frames.effects.size(), 2u);  // no burst for "-"
    EXPECT_EQ(frames.effects[0], With({{0, 5, 20}, {32, 21, 20}, {64, 37, 20}}));
    EXPECT_EQ(frames.effects[1], With({{64, 37, 20}, {96, 53, 20}, {128, 69, 20}}));
    EXPECT_EQ(frames.plain, plain_);

    frames = Play({Record(0, 0, 'P', 4, 2, 'P')});
    ASSERT_EQ(frames.effects.size(), 3u);
    EXPECT_EQ(frames.effects[0], With({{32, 21, 20}, {64, 37, 20}, {0, 5, 9}}));
    EXPECT_EQ(frames.effects[1], With({{64, 37, 20}, {96, 53, 20}, {128, 69, 20}}));
    EXPECT_EQ(frames.effects[2], With({{128, 69, 20}}));
}

TEST_F(DispMagicTest, SameCellBurstAndLatestRecord)
{
    // Caster and target in one cell: one position.
    auto frames = Play({Record(2, 3, '-', 2, 3, '-')});
    ASSERT_EQ(frames.effects.size(), 2u);
    EXPECT_EQ(frames.effects[0], With({{64, 101, 20}}));
    frames = Play({Record(2, 3, 'P', 2, 3, 'P')});
    EXPECT_EQ(frames.effects[0], With({{64, 101, 9}}));
    EXPECT_EQ(frames.effects[1], With({{64, 101, 20}}));

    // A burst in the corner: the neighbours off the map are left out, the centre always shows.
    frames = Play({Record(3, 3, 'C', 0, 0, 'E', 0xFF)});
    ASSERT_EQ(frames.effects.size(), 3u);
    EXPECT_EQ(frames.effects[2], With({{0, 5, 25}, {32, 5, 26}, {0, 37, 28}, {32, 37, 29}}));

    // Each phase shows the latest record that draws in it.
    frames = Play({Record(1, 1, 'C', 5, 5, 'H'), Record(2, 2, 'C', 5, 5, 'Q')});
    ASSERT_EQ(frames.effects.size(), 3u);
    EXPECT_EQ(frames.effects[0], With({{64, 69, 9}}));    // the later caster
    EXPECT_EQ(frames.effects[1], With({{160, 165, 20}}));  // the later target draws nothing here
    frames = Play({Record(1, 1, 'C', 5, 5, 'H'), Record(2, 2, 'Z', 5, 5, 'Q')});
    EXPECT_EQ(frames.effects[0], With({{32, 37, 9}}));  // the earlier one, as the later one draws nothing
}

TEST_F(DispMagicTest, UnreadableOrFarRecordsAreRefused)
{
    classDispMagic magic;
    magic.AddMagic("#ex-disp-magic 1 2 3 0 0 -0 4 2");           // ten fields short
    magic.AddMagic("#ex-disp-magic 1 2 3 40000000 0 -0 4 2 -0");  // far away
    magic.AddMagic("#ex-disp-magic 1 2 3 0 0 -0 4 FFFFFFF0 -0");   // -16
    magic.AddMagic("#ex-disp");
    EXPECT_TRUE(magic.Records().empty());
    magic.AddMagic("#ex-disp-magic 1 2 3 FFFFFFF9 D -0 4 2 -0");  // -7 and 13 are the limits
    ASSERT_EQ(magic.Records().size(), 1u);
    EXPECT_EQ(magic.Records()[0].SourceColumn, -7);
    EXPECT_EQ(magic.Records()[0].SourceRow, 13);
}

TEST_F(DispMagicTest, FramesGoToTheViewTwentyMillisecondsApartThePlainMapLast)
{
    Platform::ManualClock clock;
    Platform::Clock::Install(&clock);
    RecordingView view;
    MapWindows::InstallMapView(&view);
    const long long start = clock.NowMs();
    // Only the caster draws: the target kind "Q" draws in neither later phase, which then give
    // no frame and no wait.
    map_.AddMagic(Record(1, 1, 'C', 3, 3, 'Q'));
    auto frames = map_.PlayMagic();
    ASSERT_TRUE(frames);
    EXPECT_TRUE(view.shown.empty());  // nothing before Show
    frames->Show({});
    MapWindows::InstallMapView(nullptr);
    ASSERT_EQ(view.shown.size(), 2u);
    EXPECT_EQ(view.shown[0].picture, With({{32, 37, 9}}));
    EXPECT_EQ(view.shown[0].at, start);
    EXPECT_TRUE(view.shown[0].magicFrame) << "an effect frame is painted as one";
    EXPECT_EQ(view.shown[1].picture, plain_);
    EXPECT_EQ(view.shown[1].at, start + 20);
    EXPECT_FALSE(view.shown[1].magicFrame) << "the plain map is painted as the map";
    EXPECT_TRUE(map_.DispMagic.Records().empty());

    // Without a view the frames are dropped, with no waits.
    map_.AddMagic(Record(1, 1, 'C', 3, 3, 'S'));
    const long long before = clock.NowMs();
    map_.PlayMagic()->Show({});
    EXPECT_EQ(clock.NowMs(), before);

    // A stop (the connection thread asked to end) cuts the waits: the rest of the effect is
    // left out and the plain map is shown at once.
    MapWindows::InstallMapView(&view);
    view.shown.clear();
    map_.AddMagic(Record(1, 1, 'C', 3, 3, 'S'));
    std::stop_source stop;
    stop.request_stop();
    const long long stopped = clock.NowMs();
    map_.PlayMagic()->Show(stop.get_token());
    MapWindows::InstallMapView(nullptr);
    ASSERT_EQ(view.shown.size(), 2u);
    EXPECT_TRUE(view.shown[0].magicFrame);
    EXPECT_EQ(view.shown[1].picture, plain_);
    EXPECT_EQ(clock.NowMs(), stopped);
    Platform::Clock::Install(nullptr);
}
