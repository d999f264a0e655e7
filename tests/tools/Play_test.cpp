// The play world of the demo server: walking in both dialects, the list pages and their
// answers, and the speech that still reaches the world between lists.
#include "tools/demoworld/Play.h"

#include "platform/Socket.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace DemoWorld;
using TestSupport::Sjis;

namespace {

constexpr Ms Patience{3000};

// A client that logs in with the given switch lines and reads what the world answers.
class Player {
public:
    Player(int port, const std::vector<std::string>& switches)
    {
        socket.Connect("127.0.0.1", port, 2000);
        std::string text = "#open player-id\n#version-cli 05107100\n";
        for (const std::string& line : switches)
            text += line + "\n";
        Say(text + "\n");
        // The log-in ends with the map block.
        Until([](const std::string& line) { return line == "#m57 ." || line == "#map ."; });
    }

    void Say(const std::string& text) { ASSERT_EQ(socket.Write(text.data(), text.size()), text.size()); }

    // The lines up to and including the first for which `last` holds; what came in time.
    std::vector<std::string> Until(const std::function<bool(const std::string&)>& last)
    {
        std::vector<std::string> lines;
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (std::chrono::steady_clock::now() < deadline) {
            std::size_t lf;
            while ((lf = raw.find('\n', consumed)) != std::string::npos) {
                lines.push_back(raw.substr(consumed, lf - consumed));
                consumed = lf + 1;
                if (last(lines.back()))
                    return lines;
            }
            if (socket.WaitForData(100)) {
                char buffer[4096];
                raw.append(buffer, socket.Read(buffer, sizeof buffer));
            }
        }
        return lines;
    }
    // Says the line and reads the answer up to the line `last`.
    std::vector<std::string> Ask(const std::string& line, const std::string& last)
    {
        Say(line + "\n");
        return Until([&](const std::string& l) { return l == last; });
    }

private:
    Platform::ClientSocket socket;
    std::string raw;
    std::size_t consumed = 0;
};

const std::vector<std::string> kExtended = {"#ex-map size=57", "#ex-switch ex-move-recv=true",
                                            "#ex-switch ex-list-mode-end=true"};
const std::vector<std::string> kOld = {"#ex-switch ex-move-recv=false"};

// An object record from its kind on, as the map records lay it out (67 characters).
std::string Fields(const char* kindAndId, int column, int row, char facing, const std::string& name, const char* state,
                   const std::string& text, char spriteKind, const char* type)
{
    std::string n = name, t = text;
    n.resize(31, ' ');
    t.resize(15, ' ');
    return std::string(kindAndId) + " " + std::to_string(column) + " " + std::to_string(row) + " " + facing + " " + n +
           " " + state + " " + t + " " + spriteKind + " " + type;
}

TEST(PlayWorld, StepsAreAnsweredWithTheMapAndInTheExtendedDialectAReply)
{
    struct Case {
        const std::vector<std::string>* switches;
        std::vector<std::string> steps;  // walked first, from the middle of the room facing north
        std::string step;
        std::vector<std::string> answer;  // the lines after the map block's grid record
    };
    const std::string villager = Sjis("村人");
    auto villagerAt = [&](int column, int row) {
        return "#m57 O " + Fields("10001", column, row, 'F', villager, "00", "", '*', "01");
    };
    auto self = [&](char facing) {
        return "#m57 O " + Fields("20099", 3, 3, facing, Sjis("旅人"), "00", "Traveller", '*', "01");
    };
    const std::string sign = "#m57 O " + Fields("30002", 0, 3, 'F', Sjis("看板"), "00", "Signboard", '*', "81");
    const std::string lantern = "#m57 O " + Fields("40003", 4, 6, 'F', Sjis("灯り 篭"), "70", "", '*', "70");
    const std::string pair = "#m57 W " + Fields("C0004", 2, 2, 'F', Sjis("子供 一"), "00", "", '#', "00") + " " +
                             Fields("C0005", 2, 2, 'F', Sjis("子供 二"), "00", "", '#', "00");
    auto old = [](const char* number, const std::string& fields) { return "#map " + std::string(number) + ":" + fields.substr(6); };
    const std::vector<std::string> old40 = {
        old("001", Fields("10001", 4, 1, 'F', villager, "00", "", '*', "01")),
        old("004", Fields("C0004", 1, 1, 'F', Sjis("子供 一"), "00", "", '#', "00")),
        old("005", Fields("C0005", 1, 1, 'F', Sjis("子供 二"), "00", "", '#', "00")), "#map ."};
    const Case cases[] = {
        {&kExtended, {}, "go", {villagerAt(5, 2), sign, lantern, pair, self('B'), "#m57 .", "#ex-move-recv f -0"}},
        {&kExtended, {"go N", "go N", "go N"}, "go N", {Sjis("DM > 進めません.")}},
        {&kOld, {}, "go", old40},
    };
    for (const Case& c : cases) {
        Server world;
        InstallPlay(world);
        world.Start();
        Player player(world.Port(), *c.switches);
        for (const std::string& step : c.steps) {
            // A step's answer ends with its reply, a turn's with the map block's end.
            const bool reply = c.switches == &kExtended && step.rfind("go", 0) == 0;
            player.Say(step + "\n");
            player.Until([&](const std::string& line) {
                return reply ? line.rfind("#ex-move-recv", 0) == 0 : line == "#m57 ." || line == "#map .";
            });
        }
        const std::string last = c.answer.back();
        std::vector<std::string> lines = player.Ask(c.step, last);
        ASSERT_FALSE(lines.empty()) << c.step;
        if (lines.front().rfind("#m57 M", 0) == 0 || lines.front().rfind("#map M", 0) == 0) {
            EXPECT_EQ(lines.front().size(), c.switches == &kOld ? 118u : 116u);
            lines.erase(lines.begin());
        }
        EXPECT_EQ(lines, c.answer) << c.step;
    }

    // Walking and turning move the villager and the character's own facing.
    Server world;
    InstallPlay(world);
    world.Start();
    Player player(world.Port(), kExtended);
    std::vector<std::string> lines = player.Ask("go fl", "#ex-move-recv f l1");
    EXPECT_EQ(lines[1], villagerAt(6, 2));
    lines = player.Ask("turn r", "#m57 .");
    EXPECT_EQ(lines.front().substr(0, 9), "#m57 M E ");
    EXPECT_NE(std::find(lines.begin(), lines.end(), self('R')), lines.end());
}

TEST(PlayWorld, TheMapSpeaksTheRecordFormats)
{
    Server world;
    PlayRules rules;
    rules.statusAtLogIn = true;
    InstallPlay(world, rules);
    world.Start();
    Player player(world.Port(), {"#ex-map size=57", "#ex-switch ex-disp-magic=true"});
    const std::vector<std::string> block = player.Ask("#map", "#m57 .");
    ASSERT_GE(block.size(), 3u);
    // The grid: direction, a number, then 49 cells of a map character and an attribute byte.
    const std::string& grid = block.front();
    ASSERT_EQ(grid.size(), 116u);
    EXPECT_EQ(grid.substr(0, 9), "#m57 M N ");
    auto cell = [&](int row, int column) { return grid.substr(18 + 14 * row + 2 * column, 2); };
    EXPECT_EQ(cell(3, 3), ":\x80");     // floor, map set 0
    EXPECT_EQ(cell(3, 5), ":\x81");     // floor, map set 1
    EXPECT_EQ(cell(4, 1), "_\x80");     // the pond
    EXPECT_EQ(cell(1, 1), "T\x80");     // the tree
    EXPECT_EQ(cell(6, 3), ":\xB0");     // marker 3
    EXPECT_EQ(cell(6, 6), "x\xD1");     // marker 5 on a marked tile of set 1
    EXPECT_EQ(MapBlock(true, 0, -1).front().substr(18, 2), "#\x88");  // the wall, with the overlay bit
    for (std::size_t i = 1; i + 1 < block.size(); ++i) {
        const std::string& record = block[i];
        EXPECT_EQ(record.size(), record[5] == 'W' ? 142u : 74u) << record;
    }
    // The 5 x 5 forms.
    Player old(world.Port(), {"#ex-map size=40"});
    const std::vector<std::string> small = old.Ask("#map", "#map .");
    ASSERT_GE(small.size(), 3u);
    EXPECT_EQ(small.front().size(), 118u);
    for (std::size_t i = 1; i + 1 < small.size(); ++i)
        EXPECT_EQ(small[i].size(), 70u) << small[i];

    // A spell: its effect record at the villager, then the map.
    std::vector<std::string> cast = player.Ask("cast fire", "#m57 .");
    ASSERT_GE(cast.size(), 3u);
    EXPECT_EQ(cast[0], "DM > fire" + Sjis("を唱えた。"));
    EXPECT_EQ(cast[1], "#ex-disp-magic 0 0 1 3 3 P0 5 1 E5A");
    EXPECT_EQ(cast[2].substr(0, 6), "#m57 M");
    // The eagle eye: fifteen rows of fifteen cells, the character in the middle.
    const std::vector<std::string> eagle = player.Ask("cast eagle eye", "#ex-eagleeye end");
    ASSERT_EQ(eagle.size(), 17u);
    EXPECT_EQ(eagle[1].substr(0, 21), "#ex-eagleeye M 14 00 ");
    for (int row = 0; row < 15; ++row)
        EXPECT_EQ(eagle[static_cast<std::size_t>(row) + 1].size(), 51u);
    EXPECT_EQ(eagle[8].substr(21 + 14, 2), ":X");
    // "hit" lowers HP.
    EXPECT_EQ(player.Ask("hit", "#cond -------"),
              (std::vector<std::string>{"#status:110:120:40:40:300:50:12:3:2:1", "#cond -------"}));
}

TEST(PlayWorld, ListsComeInPagesAndEndOnAnAnswer)
{
    Server world;
    InstallPlay(world);
    world.Start();
    Player player(world.Port(), kExtended);
    const std::vector<std::string> bag = DefaultItems();
    ASSERT_EQ(bag.size(), 12u);

    std::vector<std::string> page = {"#list"};
    for (int i = 0; i < 8; ++i)
        page.push_back("[ " + std::to_string(i + 1) + "] " + bag[static_cast<std::size_t>(i)]);
    page.push_back("[ 9] " + NextPageText());
    page.push_back("#end-list");
    EXPECT_EQ(player.Ask("items", "#end-list"), page);

    // The next page's first item carries the number that fetched it.
    EXPECT_EQ(player.Ask("9", "#end-list"),
              (std::vector<std::string>{"#list", "[ 9] " + bag[8], "[10] " + bag[9], "[11] " + bag[10],
                                        "[12] " + bag[11], "#end-list"}));
    EXPECT_EQ(player.Ask("10", "#ex-list-mode-end"),
              (std::vector<std::string>{"DM > " + bag[9] + Sjis(" を選びました。"), "#ex-list-mode-end"}));
    // With no list open a number is speech again.
    EXPECT_EQ(player.Ask("10", Sjis("旅人 > 10")), std::vector<std::string>{Sjis("旅人 > 10")});
}

TEST(PlayWorld, ItemsMoveBetweenTheGroundAndTheBagAndTheStatusFollows)
{
    Server world;
    InstallPlay(world);
    world.Start();
    Player player(world.Port(), kExtended);
    const std::string apple = Sjis("りんご"), key = Sjis("古い鍵");
    EXPECT_EQ(player.Ask("get", "#end-list"),
              (std::vector<std::string>{"#list", "[ 1] " + apple, "[ 2] " + key, "#end-list"}));
    // Several numbers at once, as the list window's OK sends them.
    EXPECT_EQ(player.Ask("2 1 ", "#ex-list-mode-end"),
              (std::vector<std::string>{"DM > " + key + Sjis("を拾った。"), "DM > " + apple + Sjis("を拾った。"),
                                        StatusLine(120, 50, 14), "#ex-list-mode-end"}));
    EXPECT_EQ(player.Ask("get", Sjis("DM > ここには何も落ちていません。")).size(), 1u);
    // The bag's list now ends with the two; "put" sends the apple back to the ground.
    std::vector<std::string> bag = player.Ask("put", "#end-list");
    ASSERT_EQ(bag.size(), 11u);  // "#list", eight items, the next page, "#end-list"
    player.Ask("9", "#end-list");
    EXPECT_EQ(player.Ask("14", "#ex-list-mode-end"),
              (std::vector<std::string>{"DM > " + apple + Sjis("を置いた。"), StatusLine(120, 50, 13),
                                        "#ex-list-mode-end"}));
    EXPECT_EQ(player.Ask("get", "#end-list"), (std::vector<std::string>{"#list", "[ 1] " + apple, "#end-list"}));
    // "." cancels; with nothing open it is no speech either.
    EXPECT_EQ(player.Ask(".", "#ex-list-mode-end"),
              (std::vector<std::string>{Sjis("DM > キャンセルしました。"), "#ex-list-mode-end"}));
    player.Say(".\n");
    EXPECT_EQ(player.Ask("pay 20", StatusLine(120, 30, 13)).size(), 2u);
}

TEST(PlayWorld, SpellsComeOnTheLineAfterCastByNumberOrName)
{
    Server world;
    InstallPlay(world);
    world.Start();
    Player player(world.Port(), kExtended);
    const std::vector<std::string> spells = DefaultSpells();
    // "cast" lists the book; the next line picks by number ...
    std::vector<std::string> book = player.Ask("cast", Sjis("DM > 唱える魔法を選んで下さい"));
    ASSERT_GE(book.size(), 3u);
    EXPECT_EQ(book[1], "[ 1] " + spells[0]);
    EXPECT_EQ(player.Ask("1", "#m57 .").front(), "DM > " + spells[0] + Sjis("を唱えた。"));
    // ... or by name: the eagle eye as a block, or as text rows after the switch.
    player.Ask("cast", Sjis("DM > 唱える魔法を選んで下さい"));
    EXPECT_EQ(player.Ask("eagle eye", "#ex-eagleeye end").size(), 17u);
    player.Ask("#ex-switch eagleeye=text", "#ex-switch eagleeye=text");
    player.Ask("cast", Sjis("DM > 唱える魔法を選んで下さい"));
    player.Say("eagle eye\n");
    const std::vector<std::string> rows =
        player.Until([](const std::string& line) { return line.find('@') != std::string::npos; });
    ASSERT_EQ(rows.size(), 8u);  // the rows down to the character's, one character a cell
    for (const std::string& row : rows)
        EXPECT_EQ(row.size(), 20u) << row;
    EXPECT_EQ(rows.back().substr(5 + 7, 1), "@");
    // A spell that answers with a list, and the spell record lines of "analyze".
    player.Ask("cast", Sjis("DM > 唱える魔法を選んで下さい"));
    EXPECT_EQ(player.Ask("analyze", "#end-list")[1], "[ 1] " + spells[0]);
    const std::vector<std::string> record = player.Ask("1", "#ex-list-mode-end");
    ASSERT_EQ(record.size(), 5u);
    EXPECT_EQ(record[0], "Spell : " + spells[0]);
    EXPECT_EQ(record[1].rfind("Power : ", 0), 0u);
    // "search" takes the next line as its word, whatever it reads.
    player.Ask("cast", Sjis("DM > 唱える魔法を選んで下さい"));
    player.Ask("search", Sjis("DM > 探す言葉は？"));
    EXPECT_EQ(player.Ask("go", Sjis("DM > 「go」と書かれた看板は見つかりませんでした。")).size(), 1u);
}

TEST(PlayWorld, UsersPrivateLinesAndTheWayOut)
{
    Server world;
    InstallPlay(world);
    world.Start();
    Player a(world.Port(), kExtended);
    Player b(world.Port(), kExtended);
    const std::vector<std::string> users = a.Ask("#ulist", "#user  102 " + Sjis("旅人"));
    EXPECT_EQ(users, (std::vector<std::string>{"#user    2 " + Sjis("村人"), "#user    3 " + Sjis("旅の商人"),
                                               "#user  101 " + Sjis("旅人"), "#user  102 " + Sjis("旅人")}));
    // To another character: delivered there, and the sender told.
    EXPECT_EQ(a.Ask("priv 102 /*to=x*/hello", Sjis("DM > 旅人 へメッセージを送りました")).size(), 1u);
    EXPECT_EQ(b.Until([](const std::string& line) { return line.rfind("[", 0) == 0; }).back(),
              Sjis("[旅人] > ") + "/*to=x*/hello");
    // A villager answers.
    const std::vector<std::string> answer = a.Ask("priv 2 hi", Sjis("[村人] > 「hi」ですね、承知しました。"));
    EXPECT_EQ(answer.front(), Sjis("DM > 村人 へメッセージを送りました"));
    // "exit" logs the character out.
    EXPECT_EQ(a.Ask("exit", "#x").back(), "#x");
}

TEST(PlayWorld, TheGateSendsTheCharacterToTheOtherWorld)
{
    Server world;
    PlayRules rules;
    rules.gatePort = 4321;
    InstallPlay(world, rules);
    world.Start();
    Player player(world.Port(), kExtended);
    for (const char* step : {"go E", "go E", "go E", "go S", "go S"})
        player.Ask(step, "#m57 .");
    const std::vector<std::string> last = player.Ask("go S", "#ch-srv 127.0.0.1 4321");
    EXPECT_EQ(last.back(), "#ch-srv 127.0.0.1 4321");
}

} // namespace
