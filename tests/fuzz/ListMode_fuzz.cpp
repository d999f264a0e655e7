// A character's list mode and walking, fed lines as a world sends them and the player acts:
// "#list" ... "#end-list" with item lines, "#ex-list-mode-end", the step replies
// "#ex-move-recv", the map-block end and "#ex-switch ex-move-recv=...", batches ended by an
// empty line; lines beginning with ">" are typed by the player and "!" lines press keys, wait,
// show or export the list. The list windows are only ever asked for items they hold, and every
// text sent to the world is whole lines.
#include "client/characters/CommonData.h"
#include "client/characters/ListMode.h"
#include "client/characters/MoveCommand.h"
#include "client/characters/Neighbours.h"
#include "client/characters/CharacterFlags.h"
#include "platform/Clock.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>

namespace {

// Holds the whole input of the current run so that checks inside callbacks (CheckSent, At) can
// report the input behind a violation; it views the fuzzer's bytes and is set again at the start
// of each run.
std::string_view current;

// A sent text must be non-empty and end in '\n', and no byte below 0x20 other than '\n' may appear
// anywhere, so "north\r\n" fails on its '\r'.
void CheckSent(const std::string& text)
{
    if (text.empty() || text.back() != '\n')
        Fuzz::Violated("a text sent without its line end", text);
    // The cast keeps bytes of 0x80 and above from going negative and being counted as control
    // bytes.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n')
            Fuzz::Violated("a control byte sent to the world", current);
}

class Services : public Qor::classCharacterServices {
public:
    // Every text the character sends passes through here; the other services do nothing.
    int Send(const std::string& text) override
    {
        CheckSent(text);
        return 0;
    }
    void CloseConnection() override {}
    void AddSystemMessage(const std::string&, bool, bool, bool) override {}
    void AddReceivedLine(const std::string&) override {}
    void SendStatusBarMap(const std::string&) override {}
};

// A list box that holds its items and refuses a reach beyond them.
template <class Base>
class Box : public Base {
public:
    void BeginUpdate() override {}
    void EndUpdate() override {}
    int Count() const override { return static_cast<int>(items.size()); }
    void Clear() override { items.clear(); }
    // Replacing goes through At, so a replace at index Count() is reported instead of growing the
    // list.
    void ReplaceItem(int index, const std::string& text) override { At(index) = text; }
    void AddItem(const std::string& text) override { items.push_back(text); }
    void SetTopIndex(int) override {}
    void Show() override {}
    void Hide() override {}
    void Redraw() override {}

    // Valid indexes are 0 to Count()-1: with three items, index 3 or -1 is a violation.
    std::string& At(int index)
    {
        if (index < 0 || index >= Count())
            Fuzz::Violated("a list item reached beyond the list", current);
        return items[static_cast<std::size_t>(index)];
    }
    std::vector<std::string> items;
};

class ListWindow : public Box<Qor::classListSelectionWindow> {
public:
    // Checking an item only proves the index is within the list.
    void SetChecked(int index, bool) override { (void)At(index); }
    int WidestItemWidth() const override { return 100; }
    void FitWidth(int) override {}
    void SetMoreEnabled(bool) override {}
    // The tag reads back whatever SetMoreTag stored, starting at 0.
    int MoreTag() const override { return tag; }
    void SetMoreTag(int value) override { tag = value; }
    int tag = 0;
};

class NameList : public Box<Qor::classNameListBox> {
public:
    void SetTag(int) override {}
};

class MapWindow : public Qor::classMapWindowLink {
public:
    int CursorId() const override { return 0; }
    // The map's name list is also a Box, so its indexes are checked the same way.
    Qor::classNameListBox* NameListBox() override { return &names; }
    NameList names;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Environment& environment = Fuzz::Environment::Get();
    // The clock is static, so time moved forward by "!wait" lines carries over from one run to the
    // next.
    static Platform::ManualClock clock;
    Platform::Clock::Install(&clock);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    current = input;

    Qor::classCommonData common("", environment.Config());
    common.flags->active = true;
    ListWindow window;
    MapWindow map;
    // Both windows stay installed until after the inner block ends, so list and move are destroyed
    // while the windows are still reachable.
    Qor::Neighbours::InstallListWindow(&window);
    Qor::Neighbours::InstallMapWindow(&map);
    Services services;
    {
        Qor::classListMode list(&common, &services);
        Qor::classMoveCommand move(&common, &services);
        // Set by "#ex-list-mode-end"; the empty line that ends the batch then resets the list, and
        // a new "#list" clears the flag.
        bool listEnd = false;
        for (std::string line : Fuzz::Split(input, '\n')) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty()) {  // the end of a batch
                if (listEnd)
                    list.Reset();
                listEnd = false;
                continue;
            }
            // Only "#list" must match exactly; the other tags match by prefix, so "#end-list 5"
            // ends the list.
            if (line == "#list") {
                list.Begin();
                listEnd = false;
            } else if (line.rfind("#end-list", 0) == 0) {
                list.End();
            } else if (line.rfind("#ex-list-mode-end", 0) == 0) {
                listEnd = true;
            } else if (line.rfind("#ex-move-recv", 0) == 0) {
                move.OnMoveReply(line);
            } else if (line == "#ex-switch ex-move-recv=true" || line == "#ex-switch ex-move-recv=false") {
                // The last letter tells the two accepted lines apart: "true" ends in 'e', "false"
                // does not.
                move.SetExMoveRecv(line.back() == 'e');
            } else if (line == "#m57 ." || line == "#map .") {
                move.OnMapComplete();
            } else if (line[0] == '>') {
                list.UserTyped(line.substr(1));
            } else if (line[0] == '!') {
                const std::string verb = line.substr(1);
                if (verb == "expect")
                    list.ExpectList();
                else if (verb == "show")
                    list.ShowList();
                else if (verb == "hide")
                    list.HideList();
                else if (verb == "up")
                    move.KeyUp();
                else if (verb == "stop")
                    move.Stop();
                else if (verb == "tick")
                    move.StepTick();
                else if (verb.rfind("wait ", 0) == 0)
                    clock.Advance(std::atoi(verb.c_str() + 5) & 0xFFFF);
                else if (verb.rfind("key ", 0) == 0)
                    move.KeyDown(std::atoi(verb.c_str() + 4) & 0xFFFF, verb.size() % 3, false);
                else if (verb == "export") {
                    // A failed export is caught and ignored.
                    try {
                        list.ExportList(Platform::Fs::FromNative(environment.Folder()) + "list.txt");
                    } catch (const Exception&) {
                    }
                }
            } else if (list.InList()) {
                list.AddLine(line);
            }
            // Held lines are checked only once no list is open.
            if (list.InList())
                continue;
            for (const std::string& item : list.Lines()) {
                // Each held line must yield an item number of zero or more and a map text no
                // longer than itself.
                if (Qor::classListMode::ItemNumber(item) < 0)
                    Fuzz::Violated("a negative item number", item);
                if (Qor::classListMode::MapText(item).size() > item.size())
                    Fuzz::Violated("a map text longer than its line", item);
            }
        }
        // Closes and shows a list the input left open.
        list.End();
        list.ShowList();
    }
    // Uninstalls in reverse order, the clock last, so the next run finds no pointers to this run's
    // stack objects.
    Qor::Neighbours::InstallMapWindow(nullptr);
    Qor::Neighbours::InstallListWindow(nullptr);
    Platform::Clock::Install(nullptr);
    return 0;
}
