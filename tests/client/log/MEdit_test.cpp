// The multi-line editor without its window: the texts it sends, checks and previews, its tag
// menus, and the signboard protocol against the demo world server.
#include "client/log/MEdit.h"

#include "client/characters/CommonData.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlLog.h"
#include "foundation/XmlParser.h"
#include "platform/Dispatcher.h"
#include "platform/UiHooks.h"
#include "tests/client/ClientTestFixture.h"
#include "tests/client/log/WorldReader.h"
#include "tests/support/TestSupport.h"
#include "tools/demoworld/Server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <random>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Qor;
using TestSupport::Sjis;

namespace {

using Names = std::vector<std::string>;
constexpr DemoWorld::Ms Patience{5000};

// ---- the texts ------------------------------------------------------------------------------------

TEST(MEditText, WhatGoesOnTheWire)
{
    struct Case {
        std::string editor;
        std::string signboard;
        std::string statement;
    };
    const std::vector<Case> cases = {
        {"first\r\n\r\nthird", "first\n \nthird\n.\n", "first\n \nthird\n"},
        {"a\nb", "a\nb\n.\n", "a\nb\n"},
        {"a\rb", "a\nb\n.\n", "a\nb\n"},
        {"last line ended\r\n", "last line ended\n \n.\n", "last line ended\n \n"},
        {"", " \n.\n", " \n"},
        {Sjis("表示\r\n ソ"), Sjis("表示\n ソ\n.\n"), Sjis("表示\n ソ\n")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classMEdit::WireText(c.editor, true), c.signboard) << c.editor;
        EXPECT_EQ(classMEdit::WireText(c.editor, false), c.statement) << c.editor;
    }
}

TEST(MEditText, ALineThatWouldEndTheSignboardStopsTheSend)
{
    struct Case {
        std::string editor;
        int line;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a\r\n.\r\nrm -rf", 2, "."},
        {".!\r\nb", 1, ".!"},
        {"a\n\n.", 3, "."},
        {"a\r\n.\r\n.!", 2, "."},
        {" .\r\n. \r\n..\r\n.!!\r\na.", 0, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        std::string line;
        EXPECT_EQ(classMEdit::StoppingLine(c.editor, &line), c.line) << c.editor;
        EXPECT_EQ(line, c.text) << c.editor;
    }
    EXPECT_EQ(classMEdit::StoppingLineMessage(2, ".").rfind(Sjis("2 行目の「.」で"), 0), 0u);
    EXPECT_NE(classMEdit::StoppingLineMessage(1, ".!"), classMEdit::StoppingLineMessage(1, "."));
}

TEST(MEditText, PreviewCaptionAndDisarmedTags)
{
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 7;
    when.tm_min = 8;
    when.tm_sec = 9;
    when.tm_isdst = -1;
    const std::time_t now = std::mktime(&when);
    const std::string rule = std::string(46, '-');
    EXPECT_EQ(classMEdit::PreviewText("text", true, "Alice", now),
              "Alice           (2024/03/05 07:08:09)\r\n" + rule + "\r\ntext");
    EXPECT_EQ(classMEdit::PreviewText("", true, "ABCDEFGHIJKLMNOPQR", now),
              "ABCDEFGHIJKLMNOPQR(2024/03/05 07:08:09)\r\n" + rule + "\r\n")
        << "a longer name is not cut";
    EXPECT_EQ(classMEdit::PreviewText("text", false, "Alice", now), "text");

    EXPECT_EQ(classMEdit::Caption(true, "Alice"), Sjis("看板エディッタ（Alice）"));
    EXPECT_EQ(classMEdit::Caption(false, "Alice"), Sjis("複数発言エディッタ（Alice）"));

    EXPECT_EQ(classMEdit::CancelTags("/*b*/x/* */" + Sjis("ソ/") + "*"), Sjis("/＊b*/x/＊ */ソ/＊"));
    EXPECT_EQ(classMEdit::CancelTags(Sjis("ソ表 * / plain")), Sjis("ソ表 * / plain"));
}

TEST(MEditText, TagMenusFromTheirDocument)
{
    XmlParser::classXmlParser parser;
    parser.Parse("<menu caption=\"Colour\" hint=\"colours\">"
                 "<item caption=\"Red\" tag=\"/*c=red*/\" closetag=\"/*.*/\"/>"
                 "<menu caption=\"More\"><item caption=\"Br\" tag=\"/*br*/\"/></menu>"
                 "</menu>"
                 "<item caption=\"Bold\" tag=\"/*b*/\" closetag=\"/*.*/\"/>"
                 "<other caption=\"x\"/><!-- note -->");
    const std::vector<TagMenu::TEntry> entries = TagMenu::Entries(parser.Document);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].isMenu);
    EXPECT_EQ(entries[0].caption, "Colour");
    EXPECT_EQ(entries[0].hint, "colours");
    ASSERT_EQ(entries[0].children.size(), 2u);
    EXPECT_EQ(entries[0].children[0].hint, "/*c=red*//*.*/");
    EXPECT_EQ(entries[0].children[0].caretBack, 5);
    EXPECT_EQ(entries[0].children[1].children.at(0).hint, "/*br*/");
    EXPECT_EQ(entries[0].children[1].children.at(0).caretBack, 0);
    EXPECT_FALSE(entries[1].isMenu);
    EXPECT_EQ(entries[1].caption, "Bold");

    std::string deep;
    for (int i = 0; i < TagMenu::MaxDepth + 5; ++i)
        deep = "<menu caption=\"m\">" + deep + "</menu>";
    XmlParser::classXmlParser nested;
    nested.Parse(deep);
    const std::vector<TagMenu::TEntry> top = TagMenu::Entries(nested.Document);
    int depth = 0;
    for (const std::vector<TagMenu::TEntry>* level = &top; !level->empty(); level = &level->front().children)
        ++depth;
    EXPECT_EQ(depth, TagMenu::MaxDepth);
}

// ---- the signboard protocol -------------------------------------------------------------------------

// An editor as classMEdit sees it; the test plays the player.
class FakeEditor : public classMEditWindow {
public:
    FakeEditor(classMEdit& owner, bool signboard, std::vector<FakeEditor*>& alive)
        : owner(owner), signboard(signboard), alive(alive)
    {
        alive.push_back(this);
    }
    ~FakeEditor() override { std::erase(alive, this); }

    void ShowEditor() override { shown = true; }
    void Dispose() override { delete this; }
    std::string EditorText() const override { return text; }

    // What the window's Send and close do.
    void SendAndClose(const std::string& text)
    {
        owner.SendText(text, signboard);
        CloseWindow(false);
    }
    void CloseWindow(bool sendCancel)
    {
        if (signboard)
            owner.SignboardClosed(this, sendCancel);
        else
            owner.StatementClosed(this);
        delete this;
    }

    classMEdit& owner;
    const bool signboard;
    bool shown = false;
    std::string text;  // what the player has written

private:
    std::vector<FakeEditor*>& alive;
};

class SignboardTest : public TestSupport::ClientTestFixture {
protected:
    SignboardTest() : ClientTestFixture({.clock = true}) {}

    void SetUp() override
    {
        ClientTestFixture::SetUp();
        common_ = std::make_unique<classCommonData>("Alice", *config_);
        common_->medit.reset(new classMEdit(common_.get()));
        common_->synchronize->SetForwarder(classSynchronize::ForwarderOf(dispatcher_));
        classMEdit::SetWindowFactory([this](classMEdit& owner, bool signboard) -> classMEditWindow* {
            return new FakeEditor(owner, signboard, editors_);
        });

        server_.Start(0);
        ASSERT_TRUE(common_->connection->Open("127.0.0.1", server_.Port()));
        client_ = server_.WaitForClient(Patience).value_or(0);
        // The connection thread's part: "#m-edit" opens the editor, "#." closes it.
        reader_.Start(*common_, dispatcher_, [this](const std::string& line) {
            LogTest::ReadEditorLine(Edit(), line);
            ++linesRead_;
        });
    }

    void TearDown() override
    {
        reader_.Stop([this](const std::function<bool()>& done) { dispatcher_.ServeWhileWaiting(done); });
        server_.Stop();
        common_.reset();
        EXPECT_TRUE(editors_.empty()) << "the character freed its editors";
        classMEdit::SetWindowFactory({});
        ClientTestFixture::TearDown();
    }

    classMEdit& Edit() { return static_cast<classMEdit&>(*common_->medit); }
    bool Blocked() const { return common_->flags->blocked.load(); }

    // The server sends a line; the test serves the hand-offs until the client has read it.
    void FromServer(const std::string& line)
    {
        const int before = linesRead_.load();
        ASSERT_TRUE(server_.Send(client_, line));
        ASSERT_TRUE(dispatcher_.ServeWhileWaitingFor([&] { return linesRead_.load() > before; }, Patience));
    }

    // Everything the server received after `from`, as lines.
    Names ServerLines(std::size_t from = 0)
    {
        Names lines;
        const auto all = server_.Lines();
        for (std::size_t i = from; i < all.size(); ++i)
            lines.push_back(all[i].line);
        return lines;
    }

    bool ServerHas(std::size_t count)
    {
        return server_.WaitUntil([&](const std::vector<DemoWorld::Received>& r) { return r.size() >= count; }, Patience);
    }

    Platform::HeadlessDispatcher dispatcher_;
    std::unique_ptr<classCommonData> common_;
    std::vector<FakeEditor*> editors_;
    DemoWorld::Server server_;
    int client_ = 0;
    std::atomic<int> linesRead_{0};
    LogTest::WorldReader reader_;
};

TEST_F(SignboardTest, TheServerOpensTheEditorAndTheTextEndsWithItsEndLine)
{
    FromServer("#m-edit");
    ASSERT_EQ(editors_.size(), 1u);
    EXPECT_TRUE(editors_[0]->shown);
    EXPECT_TRUE(editors_[0]->signboard);
    EXPECT_TRUE(Edit().IsOpen());
    EXPECT_TRUE(Blocked());

    FromServer("#m-edit");
    EXPECT_EQ(editors_.size(), 1u) << "a second request while open changes nothing";

    editors_[0]->SendAndClose("first\r\n\r\nthird");
    EXPECT_FALSE(Edit().IsOpen());
    EXPECT_FALSE(Blocked());
    ASSERT_TRUE(ServerHas(4));
    EXPECT_EQ(ServerLines(), (Names{"first", " ", "third", "."}));

    FromServer("#.");  // the server's close finds the editor closed
    EXPECT_TRUE(editors_.empty());
    EXPECT_FALSE(Blocked());
    EXPECT_EQ(ServerLines().size(), 4u) << "no abort line after a send";
}

TEST_F(SignboardTest, ClosingWithoutSendingAbortsAndTheServersCloseSendsNothing)
{
    FromServer("#m-edit");
    ASSERT_EQ(editors_.size(), 1u);
    editors_[0]->CloseWindow(true);
    EXPECT_FALSE(Blocked());
    ASSERT_TRUE(ServerHas(1));
    EXPECT_EQ(ServerLines(), Names{".!"});
    FromServer("#.");  // the server takes the abort

    // Opened again, and closed by the server: freed without a word to the server.
    FromServer("#m-edit");
    ASSERT_EQ(editors_.size(), 1u);
    EXPECT_TRUE(Blocked());
    FromServer("#.");
    EXPECT_TRUE(editors_.empty());
    EXPECT_FALSE(Edit().IsOpen());
    EXPECT_FALSE(Blocked());
    EXPECT_EQ(ServerLines(), Names{".!"});
}

// The connection ends while the signboard is open: the editor closes without a word to
// anyone, the character can connect again, and what the player wrote waits on the clipboard.
TEST_F(SignboardTest, AnEndedConnectionClosesTheSignboardAndKeepsItsText)
{
    for (const std::string& written : {std::string("half a sign\r\n/*r*/red"), std::string(" \r\n")}) {
        SCOPED_TRACE(written);
        Platform::Ui().SetClipboardText("before");
        FromServer("#m-edit");
        ASSERT_EQ(editors_.size(), 1u);
        editors_[0]->text = written;
        ASSERT_TRUE(Blocked());

        const std::size_t logged = common_->htmlLog->BufferedLines().size();
        std::atomic<bool> done{false};
        std::thread connectionThread([&] {
            Edit().ConnectionEnded();  // what the connection thread does as it ends
            done = true;
        });
        ASSERT_TRUE(dispatcher_.ServeWhileWaitingFor([&] { return done.load(); }, Patience));
        connectionThread.join();

        EXPECT_TRUE(editors_.empty());
        EXPECT_FALSE(Edit().IsOpen());
        EXPECT_FALSE(Blocked());
        const bool kept = written == "half a sign\r\n/*r*/red";
        EXPECT_EQ(Platform::Ui().ClipboardText(), kept ? written : "before") << "blanks only are not worth keeping";
        const auto lines = common_->htmlLog->BufferedLines();
        ASSERT_EQ(lines.size(), logged + (kept ? 1 : 0));
        if (kept) {
            EXPECT_NE(lines.back().find("class_system_ng"), std::string::npos);
        }
    }
    EXPECT_TRUE(ServerLines().empty()) << "nothing is sent, not even the abort line";
}

// A "#." that answers nothing the character sent is the world ending the signboard itself: it
// closes the editor the world asked for, and what the player wrote waits on the clipboard. An
// editor the Write command opened ahead of the world's request is not one the world knows yet.
TEST_F(SignboardTest, TheWorldsOwnCloseEndsOnlyAnEditorItKnowsAndKeepsItsText)
{
    struct Case {
        const char* road;
        bool openedAhead;     // the Write command opened it; the world's request comes later
        const char* written;
        bool kept;            // the text goes to the clipboard and the log says so
    };
    const Case cases[] = {
        {"the world asked, a text written", false, "half a sign", true},
        {"the world asked, blanks only", false, " \r\n", false},
        {"opened ahead of the world's request", true, "early", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.road);
        Platform::Ui().SetClipboardText("before");
        const std::size_t logged = common_->htmlLog->BufferedLines().size();
        if (c.openedAhead)
            Edit().OpenForWrite(true);
        else
            FromServer("#m-edit");
        ASSERT_EQ(editors_.size(), 1u);
        FakeEditor* editor = editors_[0];
        editor->text = c.written;
        if (c.openedAhead) {
            FromServer("#.");
            EXPECT_EQ(Edit().Window(), editor) << "a close from before the request leaves the editor alone";
            EXPECT_TRUE(Blocked());
            FromServer("#m-edit");
            EXPECT_EQ(Edit().Window(), editor);
        }
        FromServer("#.");
        EXPECT_TRUE(editors_.empty());
        EXPECT_FALSE(Blocked());
        EXPECT_EQ(Platform::Ui().ClipboardText(), c.kept ? c.written : "before");
        const auto lines = common_->htmlLog->BufferedLines();
        ASSERT_EQ(lines.size(), logged + (c.kept ? 1 : 0));
        if (c.kept) {
            EXPECT_NE(lines.back().find("class_system_ng"), std::string::npos);
        }
    }
    EXPECT_TRUE(ServerLines().empty()) << "nothing is sent";
}

// The Write command opens the editor before the server asks. The server's "#m-edit" that
// answers its "write" opens nothing, also when it comes after the player has sent or closed
// that editor; any request after the answer, or when no "write" went out, opens the editor.
TEST_F(SignboardTest, TheServersAnswerToTheWriteCommandOpensNoSecondEditor)
{
    struct Case {
        const char* road;
        bool sent;                    // the command's "write" went out
        bool answerBeforeSend;        // "#m-edit" comes while the editor is still open
        const char* betweenLine;      // a server line after the send, before the next "#m-edit"
        bool nextOpens;               // that next "#m-edit" opens an editor
    };
    const Case cases[] = {
        {"the answer comes after the send", true, false, nullptr, false},
        {"the answer comes while open, then a request", true, true, nullptr, true},
        {"no write went out", false, false, nullptr, true},
        {"the server's close ends the wait for the answer", true, false, "#.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.road);
        Edit().OpenForWrite(c.sent);
        ASSERT_EQ(editors_.size(), 1u);
        EXPECT_TRUE(Blocked());
        if (c.answerBeforeSend)
            FromServer("#m-edit");
        ASSERT_EQ(editors_.size(), 1u);
        editors_[0]->SendAndClose("ab");
        EXPECT_FALSE(Blocked());
        if (c.betweenLine)
            FromServer(c.betweenLine);
        FromServer("#m-edit");
        EXPECT_EQ(editors_.size(), c.nextOpens ? 1u : 0u);
        EXPECT_EQ(Blocked(), c.nextOpens);
        EXPECT_EQ(Edit().IsOpen(), c.nextOpens);
        if (!editors_.empty())
            editors_[0]->CloseWindow(false);
        FromServer("#.");  // the server ends the exchange; nothing is due any more
        EXPECT_TRUE(editors_.empty());
        EXPECT_FALSE(Blocked());
    }
}

// ---- a world far away: every order of its answers and the player's keys ------------------------------

// The world as the client's lines reach it, answering each in order: "write" opens a signboard
// ("#m-edit"), its lines are the text, "." ends it and ".!" gives it up (both answered "#.").
// Its answers wait on their way until the test delivers them, as from a world far away.
class FarWorld : public classSendTrace {
public:
    struct Answer {
        std::string line;       // "#m-edit" or "#."
        bool ownRequest;        // a request the client did not open an editor ahead of
    };

    void TraceSend(const std::string& text) override
    {
        for (std::size_t start = 0, lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
            Take(text.substr(start, lf - start));
    }
    void TraceSendSecret(const std::string& text) override { TraceSend(text); }

    void Take(const std::string& line)
    {
        if (writing) {
            if (line == "." || line == ".!") {
                writing = false;
                if (line == ".")
                    boards.push_back(board);
                onTheWay.push_back({"#.", false});
            } else {
                board += line + "\n";
            }
        } else if (line == "write") {
            writing = true;
            board.clear();
            onTheWay.push_back({"#m-edit", nextWriteIsOwn});
        } else {
            commands.push_back(line);
        }
        nextWriteIsOwn = false;
    }

    bool writing = false;
    bool nextWriteIsOwn = false;  // the next "write" was typed as a line, not the Write command
    std::string board;
    std::vector<std::string> boards;    // every signboard written, its lines ended by LF
    std::vector<std::string> commands;  // lines taken as commands
    std::deque<Answer> onTheWay;
};

// One road of the player and the world. Its steps:
//   S  the Write command (the S key): "write" goes out, the editor opens at once
//   a..z, |  a letter or a line break typed into the editor
//   R  Shift+Enter: the text goes out with its end line, the editor closes
//   X  Esc: ".!" goes out, the editor closes
//   W  "write" typed as a line of the input line; the player then waits for the world's editor
//   D  the world's next answer arrives
// A step that the player would not take at that moment (S while an editor is open, a letter
// with none, D with nothing on its way) is passed over. What must hold at every step: at most
// one editor; the character is blocked exactly while it is open; the editor the player is
// writing in stays open with every key they typed (no answer closes or replaces it, no key
// reaches the game keys); a request that answers the Write command opens nothing. At the end,
// once every answer has come: every text the player sent is a signboard, whole; no line of a
// text reached the world as a command; neither the world nor the client waits for a text.
class LateAnswersTest : public SignboardTest {
protected:
    void TearDown() override
    {
        common_->connection->SetSendTrace(nullptr);
        SignboardTest::TearDown();
    }

    // A new world and a new editor link on the same connection, for the next road.
    void NewRoad()
    {
        common_->medit.reset(new classMEdit(common_.get()));
        world_ = std::make_unique<FarWorld>();
        common_->connection->SetSendTrace(world_.get());
        writingIn_ = nullptr;
        awaitingOwn_ = false;
        typed_.clear();
        sent_.clear();
        violations_ = 0;
    }

    FakeEditor* Open() const { return editors_.empty() ? nullptr : editors_.back(); }

    // Takes one step; false when the player would not take it now.
    bool Step(char step)
    {
        if (!writingIn_ && Open() && !awaitingOwn_) {
            Violation("an editor opened that the player did not ask for");
            return false;
        }
        if (awaitingOwn_ && Open()) {
            awaitingOwn_ = false;  // the world's own request opened it: the player writes in it
            writingIn_ = Open();
            typed_.clear();
        }
        switch (step) {
        case 'S':
            if (writingIn_ || awaitingOwn_)
                return false;
            {
                // What the command does: "write" goes out unless the character is blocked.
                const bool sent = !Blocked() && common_->connection->Send("write\n") == 0;
                Edit().OpenForWrite(sent);
            }
            writingIn_ = Open();
            typed_.clear();
            if (!writingIn_)
                Violation("the Write command opened no editor");
            return true;
        case 'W':
            if (writingIn_ || awaitingOwn_ || Blocked())
                return false;
            world_->nextWriteIsOwn = true;
            common_->connection->Send("write\n");
            awaitingOwn_ = true;
            return true;
        case 'R':
        case 'X':
            if (!writingIn_)
                return false;
            if (step == 'R') {
                sent_.push_back(classMEdit::WireText(typed_, true));
                sent_.back().resize(sent_.back().size() - 2);  // the end line is the world's
                writingIn_->SendAndClose(typed_);
            } else {
                writingIn_->CloseWindow(true);
            }
            writingIn_ = nullptr;
            return true;
        case 'D': {
            if (world_->onTheWay.empty())
                return false;
            const FarWorld::Answer answer = world_->onTheWay.front();
            world_->onTheWay.pop_front();
            const std::size_t before = editors_.size();
            if (answer.line == "#m-edit")
                Edit().Open();
            else
                Edit().Close();
            if (answer.line == "#m-edit" && !answer.ownRequest && editors_.size() > before)
                Violation("the answer to the Write command opened a second editor");
            if (answer.ownRequest && !Open())
                Violation("the world's own request opened no editor");
            return true;
        }
        default:
            if (!writingIn_)
                return false;
            if (!Open()) {
                Violation("a key typed for the editor reached the game keys");
                return false;
            }
            typed_ += step == '|' ? std::string("\r\n") : std::string(1, step);
            writingIn_->text = typed_;
            return true;
        }
    }

    void Violation(const std::string& what)
    {
        ++violations_;
        ADD_FAILURE() << what;
    }

    void Check()
    {
        if (editors_.size() > 1)
            Violation("more than one editor");
        if (Blocked() != Edit().IsOpen())
            Violation("the character is blocked while no editor is open, or not blocked while one is");
        if (writingIn_ && Open() != writingIn_)
            Violation("the editor the player writes in was closed or replaced");
        else if (writingIn_ && writingIn_->text != typed_)
            Violation("the editor lost what the player typed");
    }

    // Plays the steps, then the end: the player sends what they were writing, the answers come
    // (an editor the world opens on its own gets a line and is sent).
    void Play(const std::string& steps)
    {
        std::string taken;
        for (char step : steps) {
            if (Step(step)) {
                taken += step;
                Check();
            }
            if (violations_ > 0) {
                ADD_FAILURE() << "the road taken: " << taken;
                return;
            }
        }
        for (int rounds = 0; rounds < 1000 && (writingIn_ || awaitingOwn_ || !world_->onTheWay.empty()); ++rounds) {
            for (char step : std::string(writingIn_ ? "zR" : "D")) {
                if (Step(step))
                    taken += step;
                Check();
            }
            if (violations_ > 0) {
                ADD_FAILURE() << "the road taken: " << taken;
                return;
            }
        }
        EXPECT_EQ(world_->boards, sent_) << "every text sent is a signboard, whole; the road: " << taken;
        EXPECT_TRUE(world_->commands.empty()) << "no line of a text reached the world as a command; the road: "
                                             << taken;
        EXPECT_FALSE(world_->writing) << taken;
        EXPECT_FALSE(Edit().IsOpen()) << taken;
        EXPECT_FALSE(Blocked()) << taken;
    }

    // A road of the player and the world, drawn from the seed.
    static std::string Road(unsigned seed, int length)
    {
        std::mt19937 random(seed);
        const std::string steps = "SSSWRRXXDDDDDDDDD";
        std::string road;
        for (int i = 0; i < length; ++i) {
            const char step = steps[random() % steps.size()];
            road += step;
            // The player types a few keys between the others.
            for (unsigned keys = random() % 4; keys > 0; --keys)
                road += static_cast<char>(random() % 5 == 0 ? '|' : 'a' + random() % 26);
        }
        return road;
    }

    std::unique_ptr<FarWorld> world_;
    FakeEditor* writingIn_ = nullptr;  // the editor the player writes in
    bool awaitingOwn_ = false;         // the player typed "write" and waits for the world's editor
    std::string typed_;                // what they typed into it
    std::vector<std::string> sent_;    // every text sent, as the world must take it
    int violations_ = 0;               // of the road being played
};

TEST_F(LateAnswersTest, FixedRoads)
{
    struct Case {
        const char* road;
        const char* steps;
    };
    const Case cases[] = {
        {"a world 1.5 s away: the late answers of a cancelled editor, then the second editor's text",
         "SXSDDlostRDD"},
        {"a world 0.4 s away, keys 120 ms apart: the answers come between the keys", "SXSlDoDsDtRD"},
        {"the answers of a sent editor come while the next one is open", "SabRSDcDdRDD"},
        {"every answer in time", "SDabRDSDXD"},
        {"a line typed as \"write\": the world's own request opens the editor", "SXWDDDabR"},
        {"the world answers the second Write command before the player is done", "SXSDDDab|cRD"},
        // Found by the random roads (seeds 1 and 4).
        {"the \"#.\" of a sent text arrives after the next Write command", "SobpRDSD"},
        {"the request answering a cancelled editor's Write command arrives after the cancel",
         "SbeDg|gu|eyha|uRSt|XDD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.road);
        NewRoad();
        Play(c.steps);
    }
}

TEST_F(LateAnswersTest, RandomRoads)
{
    for (unsigned seed = 1; seed <= 1000 && !HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        NewRoad();
        Play(Road(seed, 30));
    }
}

TEST_F(SignboardTest, StatementEditorsNeitherBlockNorEndWithTheEndLine)
{
    FakeEditor* editor = static_cast<FakeEditor*>(Edit().OpenStatementEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->shown);
    EXPECT_FALSE(Blocked());
    editor->SendAndClose("one\r\n\r\nthree");
    ASSERT_TRUE(ServerHas(3));
    EXPECT_EQ(ServerLines(), (Names{"one", " ", "three"}));

    // The character goes while editors are open: they are freed with it, nothing is sent.
    Edit().OpenStatementEditor();
    FromServer("#m-edit");
    EXPECT_EQ(editors_.size(), 2u);
    common_->medit.reset();
    EXPECT_TRUE(editors_.empty());
    EXPECT_FALSE(Blocked());
    EXPECT_EQ(ServerLines().size(), 3u);
}

} // namespace
