// The play world of the demo server: walking in both dialects, the list pages and their
// answers, and the speech that still reaches the world between lists.
#include "tools/demoworld/Play.h"

#include "platform/Socket.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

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

TEST(PlayWorld, StepsAreAnsweredWithTheMapAndInTheExtendedDialectAReply)
{
    struct Case {
        const std::vector<std::string>* switches;
        std::vector<std::string> steps;  // walked first, from the middle of the room facing north
        std::string step;
        std::vector<std::string> answer;  // the lines after the map block's grid record
    };
    const std::string villager57 = "villager " + Sjis("村人");
    std::string villager40 = Sjis("村人");
    villager40.resize(31, ' ');
    villager40 = "#map 001:4 1 B " + villager40 + " 00 villager        # 00 ";
    const Case cases[] = {
        {&kExtended, {}, "go", {"#m57 O 5 2 " + villager57, "#m57 .", "#ex-move-recv f -0"}},
        {&kExtended, {}, "go fl", {"#m57 O 6 2 " + villager57, "#m57 .", "#ex-move-recv f l1"}},
        {&kExtended, {"go N", "go N", "go N"}, "go N", {Sjis("DM > 進めません.")}},
        // Facing east, back and left are west and north.
        {&kExtended, {"turn r"}, "go bl", {"#m57 O 6 2 " + villager57, "#m57 .", "#ex-move-recv b l1"}},
        {&kOld, {}, "go", {villager40, "#map ."}},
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

} // namespace
