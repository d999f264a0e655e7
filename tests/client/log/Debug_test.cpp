/*
 * Checks what feeds the trace window: the formatters that lay out map lines as grids and mask
 * login ids, classDebug's routing of received and sent text into two panes kept level line for
 * line, and the cut-back in classDebugPanes. DebugTest points the program folder at a temporary
 * one, makes an active character and hands a PanesView to SetDebugView, so every trace reaches
 * ShowTrace and the panes can be read back. TearDown undoes these steps in reverse order.
 */
#include "client/log/Debug.h"

#include "client/characters/CommonData.h"
#include "client/config/ConfigEx.h"
#include "platform/Dispatcher.h"
#include "platform/Fs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Qor;

namespace {

using Lines = std::vector<std::string>;

// Copies a pane into a vector so that whole panes compare with EXPECT_EQ.
Lines PaneOf(const std::deque<std::string>& pane) { return Lines(pane.begin(), pane.end()); }

// ---- formatting -----------------------------------------------------------------------------

// "#m57 M" and 12 more bytes, the 49 cells (cell r,c: the letter 'a' + c and the byte 16r + c),
// then `tail`.
std::string Map57Line(const std::string& tail = "")
{
    // The line is 6 + 12 + 49 × 2 = 116 bytes, the shortest FormatMap57Line lays out; one byte
    // less stays as it is.
    std::string line = "#m57 M" + std::string(12, '-');
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) {
            line += static_cast<char>('a' + c);
            line += static_cast<char>(16 * r + c);
        }
    return line + tail;
}

// "#map M" and 12 more bytes, the first layer (cell r,c: 'A' + r, 'a' + c), the second layer
// (cell r,c: '0' + r, '0' + c), then `tail`.
std::string MapLine(const std::string& tail = "")
{
    // The line is 6 + 12 + 2 × 25 × 2 = 118 bytes; 117 stays as it is.
    std::string line = "#map M" + std::string(12, '-');
    for (int layer = 0; layer < 2; ++layer)
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 5; ++c) {
                line += static_cast<char>(layer == 0 ? 'A' + r : '0' + r);
                line += static_cast<char>(layer == 0 ? 'a' + c : '0' + c);
            }
    return line + tail;
}

const std::string WideBlank = "\x81\x40";

TEST(DebugFormat, Map57GridAfterTheHeadAndTail)
{
    ASSERT_EQ(Map57Line().size(), 116u);
    // The head keeps its tail on the first line, and each cell shows its letter and its byte in
    // hex padded to two, so cell 2,3 shows "d23" and byte 0 shows " 0".
    const std::string expected = "#m57 M------------ tail\r\n" + WideBlank + "0" + WideBlank + " 1" + WideBlank + " 2" +
                                 WideBlank + " 3" + WideBlank + " 4" + WideBlank + " 5" + WideBlank + " 6\r\n" +
                                 "0 a 0 b 1 c 2 d 3 e 4 f 5 g 6 \r\n"
                                 "1 a10 b11 c12 d13 e14 f15 g16 \r\n"
                                 "2 a20 b21 c22 d23 e24 f25 g26 \r\n"
                                 "3 a30 b31 c32 d33 e34 f35 g36 \r\n"
                                 "4 a40 b41 c42 d43 e44 f45 g46 \r\n"
                                 "5 a50 b51 c52 d53 e54 f55 g56 \r\n"
                                 "6 a60 b61 c62 d63 e64 f65 g66 \r\n";
    EXPECT_EQ(classDebug::FormatMap57Line(Map57Line(" tail")), expected);
}

TEST(DebugFormat, MapGridOfTwoLayers)
{
    ASSERT_EQ(MapLine().size(), 118u);
    // Each cell joins the first layer's two bytes and the second layer's two, as "Bc12" for row 1,
    // column 2.
    const std::string expected = "#map M------------\r\n" + WideBlank + "0" + WideBlank + WideBlank + "1" + WideBlank +
                                 WideBlank + "2" + WideBlank + WideBlank + "3" + WideBlank + WideBlank + "4\r\n" +
                                 "0 Aa00 Ab01 Ac02 Ad03 Ae04 \r\n"
                                 "1 Ba10 Bb11 Bc12 Bd13 Be14 \r\n"
                                 "2 Ca20 Cb21 Cc22 Cd23 Ce24 \r\n"
                                 "3 Da30 Db31 Dc32 Dd33 De34 \r\n"
                                 "4 Ea40 Eb41 Ec42 Ed43 Ee44 \r\n";
    EXPECT_EQ(classDebug::FormatMapLine(MapLine()), expected);
}

TEST(DebugFormat, LinesThatAreNotWholeMapsStayAsTheyAre)
{
    // One byte short, only the head, another byte where "M" stands, a leading blank, an empty line
    // and plain text: both formatters hand each back untouched.
    const std::vector<std::string> unchanged = {
        Map57Line().substr(0, 115), "#m57 M", "#m57 .", "#m57 X" + Map57Line().substr(6), MapLine().substr(0, 117),
        "#map M", " #map M" + MapLine().substr(6), "", "text",
    };
    for (const std::string& line : unchanged) {
        SCOPED_TRACE(line.size());
        EXPECT_EQ(classDebug::FormatMap57Line(line), line);
        EXPECT_EQ(classDebug::FormatMapLine(line), line);
    }
}

TEST(DebugFormat, LoginIdsAndSecretsAreMasked)
{
    // Only "#open" or "#reserve" at the start of a line with a non-empty id is masked, with eight
    // stars whatever the id's length; "newuser", an empty id, "#opener" and a mention inside a
    // line are kept, and a run of blanks before the id becomes one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"#open abc123\n", "#open ********\n"},
        {"#reserve abc123\n", "#reserve ********\n"},
        {"go n\r\n#open  abc\n#reserve x\nsay #open y\n", "go n\r\n#open ********\n#reserve ********\nsay #open y\n"},
        {"#open newuser\n", "#open newuser\n"},
        {"#open \n#opener x\n", "#open \n#opener x\n"},
        {"#open abc", "#open ********"},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(classDebug::MaskLoginIds(text), shown) << text;
    // MaskAll turns every non-empty line into eight stars and keeps empty lines and line ends.
    EXPECT_EQ(classDebug::MaskAll("secret\n"), "********\n");
    EXPECT_EQ(classDebug::MaskAll("a\n\nb"), "********\n\n********");
}

// ---- the trace through a character ---------------------------------------------------------

// The window's side: the panes as the trace window keeps them.
struct PanesView : classDebugView {
    // Counts the hand-overs and checks that each block arrives with both sides the same length.
    void ShowTrace(const std::vector<TDebugBlock>& blocks) override
    {
        ++shows;
        for (const TDebugBlock& block : blocks)
            EXPECT_EQ(block.recv.size(), block.send.size());
        panes.Add(blocks);
    }
    classDebugPanes panes;
    int shows = 0;
};

class DebugTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(folder.Path()));
        config = std::make_unique<classConfigEx>();
        common = std::make_unique<classCommonData>("", *config);
        common->flags->active = true;
        AddDebugData = true;
        SetDebugView(&view);
    }
    void TearDown() override
    {
        SetDebugView(nullptr);
        AddDebugData = false;
        common.reset();
        config.reset();
        Platform::Fs::SetProgramFolder("");
    }

    Lines Recv() const { return PaneOf(view.panes.Recv()); }
    Lines Send() const { return PaneOf(view.panes.Send()); }

    TestSupport::TempDir folder;
    std::unique_ptr<classConfigEx> config;
    std::unique_ptr<classCommonData> common;
    PanesView view;
};

TEST_F(DebugTest, PanesStayLevelThroughMixedTraffic)
{
    classDebug debug(common.get());
    debug.TraceRecvBlockStart();
    for (const char* line : {"one", "two", "three"})
        debug.TraceRecvLine(line);
    debug.TraceSend("look\n");
    debug.TraceSend("a\nb\n");
    debug.TraceSendSecret("pass\n");
    debug.TraceSend("no end");
    debug.TraceSend("");
    const std::string block = "--- Send Block Start ---";
    // The four received lines face four empty send lines, and the received side is then padded
    // with 14 empty lines opposite the sends.
    Lines recv = {"--- Recv Block Start ---", "one", "two", "three"};
    recv.resize(18);
    EXPECT_EQ(Recv(), recv);
    // Each TraceSend opens a block, and a trailing newline leaves an empty line after its text:
    // "look\n" takes three lines, "no end" two, the empty text its header and one empty line, so 4
    // + 3 + 4 + 3 + 2 + 2 = 18.
    EXPECT_EQ(Send(), (Lines{"", "", "", "", block, "look", "", block, "a", "b", "", block, "********", "", block,
                             "no end", block, ""}));

    // A map line fills ten lines on the right (head, column numbers, seven rows, the empty
    // line after the last break) and ten on the left; a short one stays one line.
    debug.TraceRecvLine(Map57Line());
    debug.TraceRecvLine(MapLine());
    debug.TraceRecvLine(Map57Line().substr(0, 40));
    // The 18 earlier lines, ten for the 7 × 7 map, eight for the 5 × 5 one (head, column numbers,
    // five rows, empty line) and one for the short line.
    EXPECT_EQ(Recv().size(), 18u + 10 + 8 + 1);
    EXPECT_EQ(Recv()[18 + 10], "#map M------------");
    EXPECT_EQ(Recv().back(), Map57Line().substr(0, 40));
    EXPECT_EQ(Send().size(), Recv().size());
    // Twelve calls: the block start, three received lines, five sends and three map lines.
    EXPECT_EQ(view.shows, 12) << "one hand-over for every line and every text";
}

TEST_F(DebugTest, EagleEyeLineIsThinnedOut)
{
    classDebug debug(common.get());
    const std::string line = "#ex-eagleeye 0123456789abcdefg";
    ASSERT_EQ(line.size(), 30u);
    debug.TraceRecvLine(line);
    // Counting from zero, bytes 22, 24, 26 and 28 become blanks: the "9" and the letters b, d and
    // f.
    EXPECT_EQ(Recv(), (Lines{"#ex-eagleeye 012345678 a c e g"})) << "bytes 23, 25, 27 and 29 blanked";
}

TEST_F(DebugTest, TracesOnlyTheActiveCharacterWhileSwitchedOn)
{
    classDebug debug(common.get());
    // Each of the first three traces lacks one condition: an active character, AddDebugData, or a
    // view.
    common->flags->active = false;
    debug.TraceRecvLine("inactive");
    debug.TraceSend("inactive\n");
    common->flags->active = true;
    AddDebugData = false;
    debug.TraceRecvLine("switched off");
    AddDebugData = true;
    SetDebugView(nullptr);
    debug.TraceRecvLine("no window");
    SetDebugView(&view);
    debug.TraceRecvLine("shown");
    EXPECT_EQ(Recv(), (Lines{"shown"})) << "nothing is kept for later";
    EXPECT_EQ(view.shows, 1);
}

TEST_F(DebugTest, OtherThreadsHandTheirTextToTheMainThread)
{
    classDebug debug(common.get());
    // Without a forwarder nothing can be handed over: the text is dropped, not kept.
    std::thread([&] { debug.TraceRecvLine("dropped"); }).join();

    Platform::HeadlessDispatcher dispatcher;
    common->synchronize->SetForwarder(classSynchronize::ForwarderOf(dispatcher));
    bool done = false;
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            debug.TraceRecvLine("line " + std::to_string(i));
        debug.TraceSend("cmd\n");
        // done is set through the dispatcher, so the wait below ends only once the main thread
        // serves that call.
        dispatcher.Call([&] { done = true; });
    });
    dispatcher.ServeWhileWaiting([&] { return done; });
    worker.join();
    // The forwarder made from the dispatcher is cleared before that dispatcher goes out of scope.
    common->synchronize->SetForwarder({});

    // 50 lines, then three padded lines opposite the send block of header, "cmd" and the empty
    // line; the dropped line never appears.
    ASSERT_EQ(Recv().size(), 53u);
    EXPECT_EQ(Recv().front(), "line 0");
    EXPECT_EQ(Recv()[49], "line 49");
    EXPECT_EQ(Send()[50], "--- Send Block Start ---");
    EXPECT_EQ(Send().size(), Recv().size());
}

TEST(DebugPanes, CutBackToThreeHundredAboveFiveHundred)
{
    const auto block = [](int from, int count) {
        TDebugBlock b;
        for (int i = from; i < from + count; ++i) {
            b.recv.push_back("r" + std::to_string(i));
            b.send.push_back("s" + std::to_string(i));
        }
        return b;
    };
    classDebugPanes panes;
    // Add answers how many lines it cut from each pane.
    EXPECT_EQ(panes.Add({block(0, 500)}).recv, 0u);
    EXPECT_EQ(panes.Add({block(500, 1)}).recv, 0u) << "500 lines are not cut";
    ASSERT_EQ(panes.Recv().size(), 501u);

    // Before these blocks the panes hold 501 lines, more than 500, so only the last 300 are kept:
    // 501 − 300 = 201 are cut from each side, and the three new lines follow.
    const classDebugPanes::Trim trim = panes.Add({block(501, 2), block(503, 1)});
    EXPECT_EQ(trim.recv, 201u);
    EXPECT_EQ(trim.send, 201u);
    ASSERT_EQ(panes.Recv().size(), 303u) << "the last 300 lines and the new ones";
    EXPECT_EQ(panes.Recv().front(), "r201");
    EXPECT_EQ(panes.Send().front(), "s201");
    EXPECT_EQ(panes.Recv().back(), "r503");
    EXPECT_EQ(panes.Send().size(), panes.Recv().size());

    panes.Clear();
    EXPECT_TRUE(panes.Recv().empty() && panes.Send().empty());
}

} // namespace
