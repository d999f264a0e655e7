/*
 * Checks the main form's rules without a window: how menu text lines become indexed hide or rename
 * changes, how character menu captions get their accelerator prefix, which updater arguments each
 * flag combination gives, and how the wheel moves between tabs. The last test restores a tab
 * session from a file in a program folder built for the test. It checks which names are opened,
 * which tab ends up active and what is written back to the file.
 */
#include "client/mainwindow/FormMainRules.h"

#include "client/characters/Character.h"
#include "client/characters/ListCharacters.h"
#include "client/characters/SelectCharacters.h"
#include "client/config/ConfigEx.h"
#include "platform/Fs.h"
#include "tests/client/mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

using namespace Qor;
using namespace Qor::FormMainRules;
using TestSupport::Sjis;
using Fields = std::vector<std::string>;

// Comment lines (starting with ';' or empty) take no index; every other line takes the next one. A
// first field of exactly "off" hides and ignores the rest. A second field renames, with
// surrounding quotes removed. A lone other word changes nothing. So nine lines give six changes.
TEST(FormMainRules, MenuTextLines)
{
    const Fields lines = {
        ";comment: no index",
        "off",                          // 0 hidden
        ";off",                         // a comment, not a hide
        "x," + Sjis("キャラ(&C)"),      // 1 renamed
        "",                             // an empty line counts as a comment
        "single",                       // 2 unchanged, but counted
        "off,ignored",                  // 3 hidden
        "Off,Cap",                      // 4 "off" is compared exactly: renamed
        "x,\"\"",                       // 5 renamed to an empty caption
    };
    const auto changes = ParseMenuText(lines);
    // ASSERT keeps the loop from reading past the six expected entries.
    ASSERT_EQ(changes.size(), 6u);
    const struct {
        int index;
        bool hide, rename;
        std::string caption;
    } expected[] = {{0, true, false, ""},  {1, false, true, Sjis("キャラ(&C)")}, {2, false, false, ""},
                    {3, true, false, ""},  {4, false, true, "Cap"},             {5, false, true, ""}};
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(changes[i].index, expected[i].index);
        EXPECT_EQ(changes[i].hide, expected[i].hide);
        EXPECT_EQ(changes[i].rename, expected[i].rename);
        EXPECT_EQ(changes[i].caption, expected[i].caption);
    }
}

// The accelerator after '&' is a digit for 0 to 9, then letters from 'a' at 10. So 11 gives 'b'
// and 31 gives 'a' + 21 = 'v'.
TEST(FormMainRules, CharacterMenuCaptionsAndHints)
{
    const struct {
        int n;
        const char* prefix;
    } cases[] = {{0, "&0"}, {9, "&9"}, {10, "&a"}, {11, "&b"}, {31, "&v"}};
    for (const auto& c : cases) {
        const std::string caption = CharacterMenuCaption(c.n, Sjis("旅人"));
        EXPECT_EQ(caption, c.prefix + Sjis("： 旅人"));
        // CaptionName undoes the prefix and separator, giving back the bare name.
        EXPECT_EQ(CaptionName(caption), Sjis("旅人"));
    }
    EXPECT_EQ(CharacterMenuHint(Sjis("デモの国 ： 広場")), Sjis("現在地 ： デモの国 ： 広場"));
}

// Either the first flag, or the second with the third, gives the full argument string. The third
// flag alone gives only "-c -w". No flag gives no update run at all.
TEST(FormMainRules, UpdaterWheelAndTabIcon)
{
    EXPECT_EQ(UpdaterArguments(true, false, false), "-c -w -a -u");
    EXPECT_EQ(UpdaterArguments(false, true, true), "-c -w -a -u");
    EXPECT_EQ(UpdaterArguments(false, false, true), "-c -w");
    EXPECT_EQ(UpdaterArguments(false, false, false), std::nullopt);

    const struct {
        int current, count, delta, expected;
    } wheel[] = {{0, 3, 120, 1}, {2, 3, 120, 2}, {2, 3, 0, 2}, {1, 3, -120, 0}, {0, 3, -120, 0}, {0, 0, 120, -1}};
    for (const auto& w : wheel)
        EXPECT_EQ(WheelTab(w.current, w.count, w.delta), w.expected);

    // A null tab still gets an image index, 2.
    EXPECT_EQ(TabImageIndex(nullptr), 2);
}

// The session file lists a name that is not registered ("stranger") and "beta" twice. Only the
// three registered names are opened, once each and in file order.
TEST(FormMainRules, TabSessionRestoresRegisteredNamesOnce)
{
    MainWindowTest::TProgramFolder folder;
    folder.AddCharacter("alpha", 20017);
    folder.AddCharacter("beta", 20017);
    folder.AddCharacter("旅人", 20017);
    // Lines in the file are CRLF-terminated.
    folder.Dir().Write("Config/TabSession.ini",
                       "beta\r\nstranger\r\nalpha\r\nbeta\r\n" + Sjis("旅人") + "\r\n");
    classConfigEx config;
    classListCharacters registered(32, "");
    classSelectCharacters characters(32, config);

    Fields opened;
    int selected = 0;
    // The first callback receives each opened name. The second counts selections, which happen
    // once for the whole restore.
    const int count = RestoreTabSession(config, registered, characters,
                                        [&](const std::string& name) { opened.push_back(name); },
                                        [&] { ++selected; });
    EXPECT_EQ(count, 3);
    EXPECT_EQ(opened, (Fields{"beta", "alpha", Sjis("旅人")}));
    EXPECT_EQ(selected, 1);
    // The first opened name, "beta", becomes the active tab.
    EXPECT_EQ(characters.ActiveIndex(), 0);
    EXPECT_EQ(characters.Active()->Name(), "beta");
    // Restoring only adds tabs: no character is connected or has a thread.
    for (int i = 0; i < characters.Count(); ++i)
        EXPECT_FALSE(characters.Get(i)->Connected() || characters.Get(i)->Thread());
    // The file now names only what was opened.
    EXPECT_EQ(folder.Dir().Read("Config/TabSession.ini"), "beta\r\nalpha\r\n" + Sjis("旅人") + "\r\n");

    // Switched off, or without the file: nothing.
    classSelectCharacters again(32, config);
    // A fresh selection is used so that the earlier tabs do not count toward these results.
    config.Tab->LoadTabSession = false;
    EXPECT_EQ(RestoreTabSession(config, registered, again, nullptr, nullptr), 0);
    config.Tab->LoadTabSession = true;
    std::remove((folder.Path() + "Config/TabSession.ini").c_str());
    // With the option on but the file removed, nothing is opened and no tab is added. The null
    // callbacks are never called.
    EXPECT_EQ(RestoreTabSession(config, registered, again, nullptr, nullptr), 0);
    EXPECT_EQ(again.Count(), 0);
}
