/*
 * Plays a small demo world on a Server: a room around the origin with figures, items on the
 * ground, one signboard and a spell book, answered with the record lines a world sends.
 * InstallPlay creates one shared Play and registers a handler per command. Each handler first
 * offers its line to Play::Takes, which answers an open question (signboard text, a destroy
 * confirmation, a search word, the spell after a bare "cast"); only if Takes declines does the
 * handler's own method run. State for each client lives in a Place keyed by session id, while the
 * ground and the signboard are shared by every client. Lists are paged eight items at a time and
 * answered by number through Other, which the server calls for lines with no handler.
 */
#include "tools/demoworld/Play.h"

#include "platform/Cp932.h"
#include "tools/demoworld/Transfer.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <memory>

namespace DemoWorld {

namespace {

constexpr int RoomHalf = 3;     // the room spans -3..3 in both directions
constexpr int VillagerX = 2;
constexpr int VillagerY = -2;
// A page shows at most this many items; when more remain, an extra "next page" entry takes the
// following number.
constexpr std::size_t PageItems = 8;

std::string Sjis(const char* utf8)
{
    return Platform::Cp932::FromUtf8OrThrow(utf8);
}

struct TTexts {
    std::string villager = Sjis("村人");
    std::string cannotGo = Sjis("DM > 進めません.");
    std::string noDirection = Sjis("DM > その方向には進めません。");
    std::string nextPage = Sjis("次のページ");
    std::string chosen = Sjis(" を選びました。");
    std::string cancelled = Sjis("DM > キャンセルしました。");
    std::string choosePrompt = Sjis("外す装備を選択して下さい");
    std::string nothingWorn = Sjis("なにも装備していません");
    std::string takenOff = Sjis("を外した。");
    std::string equipped = Sjis("を装備した。");
    std::string written = Sjis("DM > 看板に書きました。");
    std::string sword = Sjis("ロングソード");
    std::string condition = "#cond -------";
    std::string signboard = Sjis("看板");
    std::string lantern = Sjis("灯り 篭");
    std::string traveller = Sjis("旅人");
    std::string childA = Sjis("子供 一");
    std::string childB = Sjis("子供 二");
    std::string cast = Sjis("を唱えた。");
};

// Built once, on first use, as a function-local static; Figures reads its names.
const TTexts& Texts()
{
    static const TTexts texts;
    return texts;
}

bool Inside(int x, int y)
{
    return x >= -RoomHalf && x <= RoomHalf && y >= -RoomHalf && y <= RoomHalf;
}

// Pads with blanks and never truncates, so a longer text pushes the record's later columns to the
// right.
std::string Padded(std::string text, std::size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

// " D XXXXXXXX " after the record's kind letter: the facing's letter and a number the client
// does not use (here the place).
std::string Header(int x, int y, int facing)
{
    char header[40];
    // facing & 3 picks N, E, S or W. Adding 500 keeps the room's coordinates positive for %04X;
    // for example x = -3, y = 2 gives 497 and 502, so the result is " N 01F101F6 " when facing is
    // 0.
    std::snprintf(header, sizeof header, " %c %04X%04X ", "NESW"[facing & 3], static_cast<unsigned>(x + 500),
                  static_cast<unsigned>(y + 500));
    return header;
}

std::string Hex(unsigned value, int digits)
{
    char text[16];
    // The width comes from digits and the value is zero-padded but never cut: Hex(0x99, 1) gives
    // "99".
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// The ground of the demo world at (x, y): a room of floor (its east part in the second map
// set) with a pond, a tree and two marked tiles, walled in, and unknown land beyond. Bit 7
// of an attribute is set, as servers send it, so some attributes look like lead bytes of code
// page 932 (0x81, 0x88), at the end of a line too.
std::pair<char, unsigned char> Ground(int x, int y)
{
    // Outside the room, the ring at distance 4 in x or y is wall ('#', 0x88), so (4,4) is wall and
    // (5,0) is unknown ('?', 0x80).
    if (!Inside(x, y))
        return std::abs(x) <= RoomHalf + 1 && std::abs(y) <= RoomHalf + 1 ? std::pair{'#', static_cast<unsigned char>(0x88)}
                                                                         : std::pair{'?', static_cast<unsigned char>(0x80)};
    if ((x == -2 || x == -1) && y == 1)
        return {'_', 0x80};
    if (x == -2 && y == 2)
        return {'_', 0x80};
    if (x == -2 && y == -2)
        return {'T', 0x80};
    if (x == 0 && y == 3)
        return {':', 0xB0};  // marker 3
    if (x == 3 && y == 3)
        return {'x', 0xD1};  // marker 5, second set
    // Plain floor is 0x80, except in columns x = 2 and 3, which get 0x81.
    return {':', static_cast<unsigned char>(x >= 2 ? 0x81 : 0x80)};
}

// A figure of the demo world.
struct TFigure {
    int x, y;
    int kind;
    std::string name;
    int state;
    std::string text;
    char spriteKind;
    int type;
};

const std::vector<TFigure>& Figures()
{
    const TTexts& t = Texts();
    // The two children share cell (-1,-2) and both have kind 0xC, which prints as "C"; MapBlock
    // relies on this to merge them into one pair record in the 7 x 7 map.
    static const std::vector<TFigure> figures = {
        {VillagerX, VillagerY, 1, t.villager, 0x00, "", '*', 0x01},
        {-3, -1, 3, t.signboard, 0x00, "Signboard", '*', 0x81},
        {1, 2, 4, t.lantern, 0x70, "", '*', 0x70},
        {-1, -2, 0xC, t.childA, 0x00, "", '#', 0x00},
        {-1, -2, 0xC, t.childB, 0x00, "", '#', 0x00},
    };
    return figures;
}

// The fields of an object record from the kind on (67 characters).
std::string ObjectFields(int kind, int id, int column, int row, char facing, const std::string& name, int state,
                         const std::string& text, char spriteKind, int type)
{
    // The layout is: kind (1 hex digit), id (4 hex digits), blank, column, row, facing, name
    // padded to 31, state (2 hex digits), text padded to 15, sprite kind, type (2 hex digits). The
    // kind is character 0, which is why MapBlock reads it at index 7 after "#m57 O ".
    return Hex(static_cast<unsigned>(kind), 1) + Hex(static_cast<unsigned>(id), 4) + " " + std::to_string(column) +
           " " + std::to_string(row) + " " + facing + " " + Padded(name, 31) + " " + Hex(static_cast<unsigned>(state), 2) +
           " " + Padded(text, 15) + " " + spriteKind + " " + Hex(static_cast<unsigned>(type), 2);
}

// The facing letter of a figure that looks in direction `facing` (0 north ... 3 west).
char FacingLetter(int facing)
{
    return "BRFL"[facing & 3];
}

// Directions: 0 north, 1 east, 2 south, 3 west.
void Delta(int direction, int& dx, int& dy)
{
    // North is y - 1, so y grows southward.
    static const int xs[] = {0, 1, 0, -1};
    static const int ys[] = {-1, 0, 1, 0};
    dx = xs[direction & 3];
    dy = ys[direction & 3];
}

// The direction of one letter: relative ones from the facing; -1 for none. `turns` tells
// whether the letter also turns the character (an absolute capital).
int Direction(char letter, int facing, bool& turns)
{
    // The lowercase r, b and l letters count from the facing given: facing east (1), 'l' gives
    // (1+3)&3 = 0, which is north.
    turns = false;
    switch (letter) {
    case 'f': return facing;
    case 'r': return (facing + 1) & 3;
    case 'b': return (facing + 2) & 3;
    case 'l': return (facing + 3) & 3;
    case 'N': turns = true; return 0;
    case 'E': turns = true; return 1;
    case 'S': turns = true; return 2;
    case 'W': turns = true; return 3;
    case 'n': return 0;
    case 'e': return 1;
    case 's': return 2;
    case 'w': return 3;
    default: return -1;
    }
}

// The switch that the client asked for last, among `choices`.
std::string LastSwitch(const SessionState& state, std::initializer_list<const char*> choices)
{
    // The walk runs newest first, so the latest of the choices wins. When neither was sent the
    // result is empty, and every caller then treats the switch as off.
    for (auto it = state.switches.rbegin(); it != state.switches.rend(); ++it)
        for (const char* choice : choices)
            if (*it == choice)
                return *it;
    return {};
}

// What an open list does with the items the player picks (indices into the list's items).
enum class ListKind { None, Items, Equipment, Ground, Put, Use, Spells, Signboards, Erase, Detect, Create, Analyze,
                      Forget, Destroy, Charge };

// What the next line of the client answers, besides a list.
enum class Awaiting { Nothing, Spell, SearchWord, Confirm };

struct Place {
    int x = 0;
    int y = 0;
    int facing = 0;
    ListKind list = ListKind::None;
    // Picks index this whole list: number n is listItems[n-1], on whichever page it shows.
    std::vector<std::string> listItems;  // the open list's items
    std::size_t pageStart = 0;           // index of the page's first item
    Awaiting awaiting = Awaiting::Nothing;
    // Set by a Destroy pick and read when the following "y" or "n" arrives.
    std::string confirming;  // the item that "y" destroys
    bool writing = false;
    bool armed = true;  // the weapon is worn
    int hp = 120;
    int gold = 50;
    std::vector<std::string> bag;
    std::vector<std::string> spells;
    std::pair<int, int> mark{0, 0};  // where "return" leads ("call" moves it)
    // Toggled by "board" and "floor"; floorWatch makes Go report the items on the new cell.
    bool boardWatch = false;
    bool floorWatch = false;
    std::string summoned;  // the figure "appear" called, if any
};

// A row of the user list: "#user", the number in four columns, a blank, the name.
std::string UserRow(int number, const std::string& name)
{
    char head[32];
    // For example, UserRow(2, name) gives "#user    2 " followed by name.
    std::snprintf(head, sizeof head, "#user %4d ", number);
    return head + name;
}

// Splits on blanks and parses each word as a whole int. Any word that is not one makes the whole
// result empty: "1 3" gives {1,3}, while "1 x" and "" give {}.
std::vector<int> Numbers(const std::string& line)
{
    std::vector<int> numbers;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break;
        std::size_t stop = line.find(' ', start);
        if (stop == std::string::npos)
            stop = line.size();
        int number = 0;
        const auto [end, error] = std::from_chars(line.data() + start, line.data() + stop, number);
        if (error != std::errc() || end != line.data() + stop)
            return {};
        numbers.push_back(number);
        at = stop;
    }
    return numbers;
}

class Play {
public:
    // Empty rules fall back to the defaults. The ground at the origin and the signboard are seeded
    // here and shared by every client.
    explicit Play(PlayRules rules) : rules_(std::move(rules))
    {
        if (rules_.items.empty())
            rules_.items = DefaultItems();
        if (rules_.weapon.empty())
            rules_.weapon = Texts().sword;
        if (rules_.spells.empty())
            rules_.spells = DefaultSpells();
        ground_[{0, 0}] = {Sjis("りんご"), Sjis("古い鍵")};
        signboard_ = {Sjis("ようこそ、はじまりの広場へ。"), Sjis("東の隅の門は となりの国 に通じています。")};
    }

    void LogIn(Session& s, const std::string& line)
    {
        // Registered for the empty command, this accepts only an empty line while the switch block
        // is open as the end of log-in; any other line goes to Other.
        if (!line.empty() || s.State().stage != Stage::SwitchBlock) {
            Other(s, line);
            return;
        }
        s.State().stage = Stage::InWorld;
        // Erasing the Place means a new log-in starts with fresh position, HP, gold, bag and
        // spells; PlaceOf creates it again from the rules.
        places_.erase(s.Id());
        PlaceOf(s);  // in the world (and its user list) from now on
        s.SendLogInAnswers();
        if (!rules_.music.empty())
            s.Send("#bgm " + rules_.music);
        if (rules_.statusAtLogIn) {
            s.Send(Status(PlaceOf(s)));
            s.Send(Texts().condition);
        }
        if (rules_.mapAtLogIn) {
            for (const std::string& mapSet : MapSetLines())
                s.Send(mapSet);
            SendMap(s);
        }
    }

    // A line that the open question or a two-line spell takes, whatever its command.
    bool Takes(Session& s, const std::string& line)
    {
        // Writing comes before the '#' test, so a signboard draft takes every line, control lines
        // and commands included.
        if (Writing(s, line))
            return true;
        const auto found = places_.find(s.Id());
        // The client's control lines are no answers.
        if (found == places_.end() || s.State().stage != Stage::InWorld || (!line.empty() && line[0] == '#'))
            return false;
        Place& p = found->second;
        const Awaiting awaiting = p.awaiting;
        // The question is cleared before it is answered, so it takes only one line. If Confirm
        // receives a line other than "y" or "n", the question is dropped and that line goes on as
        // its own command.
        p.awaiting = Awaiting::Nothing;
        switch (awaiting) {
        case Awaiting::Nothing:
            return false;
        case Awaiting::SearchWord:
            Search(s, line);
            return true;
        case Awaiting::Confirm:
            if (line == "y" || line == "n") {
                if (line == "y")
                    Remove(p.bag, p.confirming);
                s.Send("DM > " + p.confirming + (line == "y" ? Sjis("を壊した。") : Sjis("を壊すのをやめた。")));
                if (line == "y")
                    s.Send(Status(p));
                return true;
            }
            return false;
        case Awaiting::Spell:
            // "cast" and then the spell: a number picks from the list the world just sent,
            // anything else names the spell; "." gives up.
            if (line == "." || line.empty() || !Numbers(line).empty()) {
                p.awaiting = Awaiting::Nothing;
                return false;
            }
            // The list is closed first because the spell may open a list of its own.
            CloseList(p);
            CastSpell(s, line);
            return true;
        }
        return false;
    }

    void Map(Session& s, const std::string&)
    {
        if (s.State().stage == Stage::InWorld)
            SendMap(s);
    }

    // A switch of the map's size or style is answered as the built-in answer does, then the
    // map is drawn again in the new form.
    void MapSwitch(Session& s, const std::string& line)
    {
        s.GetServer().BuiltInAnswer(s, line);
        // The map is redrawn only when the switch list now ends with this very line, that is, when
        // the built-in answer recorded it.
        if (s.State().stage == Stage::InWorld && !s.State().switches.empty() && s.State().switches.back() == line)
            SendMap(s);
    }

    void Go(Session& s, const std::string& line)
    {
        if (s.State().stage != Stage::InWorld)
            return;
        Place& p = PlaceOf(s);
        // A bare "go" moves forward; "go rf" takes the letters after index 3.
        std::string letters = line.size() > 3 ? line.substr(3) : "f";
        int dx = 0;
        int dy = 0;
        int facing = p.facing;
        for (char letter : letters) {
            bool turns = false;
            const int direction = Direction(letter, p.facing, turns);
            // An unknown letter, or more than two letters, rejects the whole move. Each letter
            // counts from the facing held before this command: facing north, "go Ef" moves east
            // and north to (+1,-1), then faces east.
            if (direction < 0 || letters.size() > 2) {
                s.Send(Texts().noDirection);
                return;
            }
            int ddx = 0;
            int ddy = 0;
            Delta(direction, ddx, ddy);
            dx += ddx;
            dy += ddy;
            if (turns)
                facing = direction;
        }
        // Only the destination is tested. Wall cells fall outside, so from (3,0) "go e" is
        // refused.
        if (!Inside(p.x + dx, p.y + dy)) {
            s.Send(Texts().cannotGo);
            return;
        }
        p.x += dx;
        p.y += dy;
        // The facing changes only when the move succeeds.
        p.facing = facing;
        SendMap(s);
        if (LastSwitch(s.State(), {"#ex-switch ex-move-recv=true", "#ex-switch ex-move-recv=false"}) ==
            "#ex-switch ex-move-recv=true") {
            std::string reply = "#ex-move-recv ";
            reply += letters[0];
            reply += ' ';
            // "go rf" gives "#ex-move-recv r f1"; a bare "go" gives "#ex-move-recv f -0".
            reply += letters.size() > 1 ? std::string(1, letters[1]) + "1" : std::string("-0");
            s.Send(reply);
        }
        if (p.floorWatch)
            for (const std::string& item : ground_[{p.x, p.y}])
                s.Send("DM > " + item + Sjis("が落ちている。"));
        // The gate is the marked tile at (3,3); it changes server only when the rules name a port.
        if (rules_.gatePort > 0 && p.x == GateX && p.y == GateY) {
            s.Send(Sjis("DM > 門をくぐった。"));
            s.Send(ChangeServerLine(rules_.gatePort));
        }
    }

    void Turn(Session& s, const std::string& line)
    {
        if (s.State().stage != Stage::InWorld)
            return;
        Place& p = PlaceOf(s);
        // The letter is at index 5 of "turn X". Unlike go, there is no 'f', and a missing letter
        // becomes ' ', which is refused.
        const char letter = line.size() > 5 ? line[5] : ' ';
        switch (letter) {
        case 'l': p.facing = (p.facing + 3) & 3; break;
        case 'r': p.facing = (p.facing + 1) & 3; break;
        case 'b': p.facing = (p.facing + 2) & 3; break;
        case 'n': p.facing = 0; break;
        case 'e': p.facing = 1; break;
        case 's': p.facing = 2; break;
        case 'w': p.facing = 3; break;
        default: s.Send(Texts().noDirection); return;
        }
        SendMap(s);
    }

    // "cast SPELL" casts at once; "cast" alone lists the spell book and takes the next line
    // (a number of the list or the spell's name).
    void Cast(Session& s, const std::string& line)
    {
        if (s.State().stage != Stage::InWorld)
            return;
        // "cast SPELL" casts at once; "cast" and "cast " both open the spell book.
        if (line.size() > 5) {
            CastSpell(s, line.substr(5));
            return;
        }
        Place& p = PlaceOf(s);
        OpenList(s, p, ListKind::Spells, p.spells);
        s.Send(Sjis("DM > 唱える魔法を選んで下さい"));
        p.awaiting = Awaiting::Spell;
    }

    // "hit": the character is hit back; HP falls by 10 (not below 0).
    void Hit(Session& s, const std::string&)
    {
        if (s.State().stage != Stage::InWorld)
            return;
        Place& p = PlaceOf(s);
        // Seven hits from 120 leave 50, below 60, so the condition line switches to the hurt form.
        p.hp = std::max(0, p.hp - 10);
        s.Send(Status(p));
        s.Send(p.hp < 60 ? "#cond -*-----" : Texts().condition);
    }

    void Items(Session& s, const std::string&)
    {
        if (s.State().stage != Stage::InWorld)
            return;
        Place& p = PlaceOf(s);
        OpenList(s, p, ListKind::Items, p.bag);
    }

    void Unequip(Session& s, const std::string&)
    {
        if (s.State().stage != Stage::InWorld)
            return;
        Place& p = PlaceOf(s);
        if (!p.armed) {
            s.Send("DM > " + Texts().nothingWorn);
            return;
        }
        // A one-item list: answering "1" reaches Pick's Equipment case through Other, which takes
        // the weapon off.
        p.list = ListKind::Equipment;
        p.listItems = {rules_.weapon};
        p.pageStart = 0;
        s.Send("#list");
        s.Send("[ 1] " + Padded(rules_.weapon, 24) + "Wp 12  [" + rules_.weaponKind + "]");
        s.Send("#end-list");
        s.Send("DM > " + Texts().choosePrompt);
    }

    void Equip(Session& s, const std::string& line)
    {
        if (s.State().stage != Stage::InWorld)
            return;
        // "equip NAME" echoes NAME and marks the weapon as worn, whatever the name is.
        PlaceOf(s).armed = true;
        s.Send("DM > " + (line.size() > 6 ? line.substr(6) : rules_.weapon) + Texts().equipped);
    }

    void Write(Session& s, const std::string&)
    {
        if (s.State().stage != Stage::InWorld)
            return;
        PlaceOf(s).writing = true;
        // The draft is cleared so that lines left over from an abandoned earlier draft never reach
        // the signboard.
        pendingBoard_[s.Id()].clear();
        s.Send("#m-edit");
    }

    // "quit" and "exit": the character leaves the world and the connection ends.
    void Quit(Session& s, const std::string&)
    {
        if (s.State().stage == Stage::InWorld)
            s.Send(Sjis("DM > またのお越しをお待ちしています。"));
        // The "#x" line and the close happen in every stage; only the farewell line needs the
        // world.
        s.Send("#x");
        s.Close();
    }

    // The verbs of the items on the ground, in the bag and on the signboard.
    void Verb(Session& s, const std::string& line)
    {
        if (s.State().stage != Stage::InWorld)
            return;
        Place& p = PlaceOf(s);
        const std::string verb = Server::CommandOf(line);
        if (verb == "get") {
            // operator[] creates an empty entry for a cell never touched. OpenList copies the
            // items, so later picks remove them from the ground by name.
            std::vector<std::string>& here = ground_[{p.x, p.y}];
            if (here.empty())
                s.Send(Sjis("DM > ここには何も落ちていません。"));
            else
                OpenList(s, p, ListKind::Ground, here);
        } else if (verb == "put" || verb == "drop" || verb == "use") {
            if (p.bag.empty())
                s.Send(Sjis("DM > 何も持っていません。"));
            else
                OpenList(s, p, verb == "use" ? ListKind::Use : ListKind::Put, p.bag);
        } else if (verb == "read" || verb == "erase") {
            // There is one signboard in the room; picking it in the list reads it or clears it.
            OpenList(s, p, verb == "read" ? ListKind::Signboards : ListKind::Erase, {Texts().signboard + Sjis(" (西の壁)")});
        } else if (verb == "sort") {
            std::sort(p.bag.begin(), p.bag.end());
            s.Send(Sjis("DM > 持ち物を整理した。"));
        } else if (verb == "spells") {
            s.Send(Sjis("DM > 覚えている魔法:"));
            for (std::size_t i = 0; i < p.spells.size(); ++i)
                s.Send("DM >   " + std::to_string(i + 1) + ": " + p.spells[i]);
        } else if (verb == "skills") {
            s.Send(Sjis("DM > 剣術 12 / 魔術 8 / 交渉 3 / 料理 1"));
        } else if (verb == "check") {
            s.Send(Sjis("DM > ") + s.State().character.name + " HP " + std::to_string(p.hp) + "/120 MP 40/40 " +
                   Sjis("所持金 ") + std::to_string(p.gold) + " G");
        } else if (verb == "look" || verb == "see") {
            s.Send("DM > " + s.State().character.area + Sjis("。北東に村人、西の壁に看板、南に灯り篭が見える。"));
            for (const std::string& item : ground_[{p.x, p.y}])
                s.Send(Sjis("DM > 足元に ") + item + Sjis(" が落ちている。"));
        } else if (verb == "board" || verb == "floor") {
            bool& watch = verb == "board" ? p.boardWatch : p.floorWatch;
            watch = !watch;
            s.Send(Sjis(verb == "board" ? "DM > 看板に注意" : "DM > 落ちているアイテムに注意") +
                   Sjis(watch ? "します。" : "しません。"));
        } else if (verb == "pay") {
            int amount = -1;
            const std::string text = line.size() > 4 ? line.substr(4) : std::string();
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), amount);
            // The whole remainder must be a non-negative int: "pay" alone or "pay 5g" asks again.
            // With 50 gold, "pay 20" leaves 30.
            if (error != std::errc() || end != text.data() + text.size() || amount < 0) {
                s.Send(Sjis("DM > いくら払いますか？"));
            } else if (amount > p.gold) {
                s.Send(Sjis("DM > お金が足りません。"));
            } else {
                p.gold -= amount;
                s.Send(Sjis("DM > ") + std::to_string(amount) + Sjis(" G 払った。"));
                s.Send(Status(p));
            }
        } else if (verb == "hi") {
            s.Send(Texts().villager + Sjis(" > こんにちは、旅の方。"));
        } else if (verb == "y" || verb == "n") {
            // This line is reached only when no destroy question was open, because Takes answers
            // "y" and "n" in that case.
            s.Send(Sjis("DM > 何も尋ねられていません。"));
        }
    }

    // "#ulist": the people in the world, one "#user" row each (the villagers and every
    // character in the world).
    void UserList(Session& s, const std::string&)
    {
        if (s.State().stage != Stage::InWorld)
            return;
        for (const auto& [number, name] : Users(s.GetServer()))
            s.Send(UserRow(number, name));
    }

    // "priv NUMBER TEXT": delivered as "[SENDER] > TEXT" to a character in the world; the
    // villagers answer. The sender is told where it went.
    void Priv(Session& s, const std::string& line)
    {
        if (s.State().stage != Stage::InWorld)
            return;
        const std::size_t blank = line.find(' ', 5);
        // A non-number gives -1, which matches no user. In "priv 2 hi", number 2 is the villager,
        // who answers at once.
        const int number = NumberOrMinusOne(line.substr(5, blank == std::string::npos ? std::string::npos : blank - 5));
        const std::string text = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        const std::string& from = s.State().character.name;
        for (const auto& [n, name] : Users(s.GetServer())) {
            if (n != number)
                continue;
            // Numbers below 100 are the two fixed figures from Users; anything else is a client
            // whose id is n - 100.
            if (n < FirstPlayerNumber) {
                s.Send("DM > " + name + Sjis(" へメッセージを送りました"));
                s.Send("[" + name + "] > " + Sjis("「") + text + Sjis("」ですね、承知しました。"));
            } else {
                s.GetServer().Send(n - FirstPlayerNumber, "[" + from + "] > " + text);
                // A message a client sends to itself is delivered, but no "sent" notice follows.
                if (n - FirstPlayerNumber != s.Id())
                    s.Send("DM > " + name + Sjis(" へメッセージを送りました"));
            }
            return;
        }
        s.Send(Sjis("DM > その番号の人はいません。"));
    }

    // Lines without a handler of their own: signboard text, list answers, "cast"'s spell;
    // anything else is left to the built-in answer.
    bool Other(Session& s, const std::string& line)
    {
        // Returning false leaves the line to the server's built-in answer. LogIn also comes here
        // for lines it does not take.
        if (Takes(s, line))
            return true;
        if (s.State().stage != Stage::InWorld)
            return false;
        Place& p = PlaceOf(s);
        // A "." with no list open is swallowed.
        if (line == "." && p.list == ListKind::None)
            return true;  // nothing to cancel
        if (p.list == ListKind::None || line.empty())
            return false;
        if (line == ".") {
            p.awaiting = Awaiting::Nothing;
            EndList(s, p, Texts().cancelled);
            return true;
        }
        const std::vector<int> numbers = Numbers(line);
        if (numbers.empty())
            return false;
        const std::size_t more = p.pageStart + PageItems;
        // more is the index of the next page's first item, so its number more+1 is the "next page"
        // entry. With 12 items, page one shows 1 to 8 and "[ 9]" moves on to items 9 to 12; on the
        // last page, 9 is an ordinary item.
        if (numbers.size() == 1 && more < p.listItems.size() && numbers[0] == static_cast<int>(more) + 1) {
            p.pageStart = more;
            SendPage(s, p);
            return true;
        }
        // Several numbers pick several items; numbers off the page are passed over.
        std::vector<std::string> picked;
        // Only numbers shown on the current page count: on page two of twelve, "3" is ignored. If
        // nothing is picked, the list stays open.
        for (int n : numbers)
            if (n >= static_cast<int>(p.pageStart) + 1 && n <= static_cast<int>(std::min(more, p.listItems.size())))
                picked.push_back(p.listItems[static_cast<std::size_t>(n) - 1]);
        if (picked.empty())
            return true;
        const ListKind kind = p.list;
        // The list is closed before Pick so that Pick can open a new list or question;
        // ex-list-mode-end is then sent only if none was opened.
        CloseList(p);
        Pick(s, p, kind, picked);
        if (p.list == ListKind::None && LastSwitch(s.State(), {"#ex-switch ex-list-mode-end=true",
                                                               "#ex-switch ex-list-mode-end=false"}) ==
                                            "#ex-switch ex-list-mode-end=true")
            s.Send("#ex-list-mode-end");
        return true;
    }

private:
    static constexpr int GateX = 3;
    static constexpr int GateY = 3;
    static constexpr int FirstPlayerNumber = 100;  // a character's user number is this + its client id

    Place& PlaceOf(Session& s)
    {
        // The rules seed the items, spells and armed state only when the Place is first created,
        // and places_ keeps it after a disconnect.
        const auto [found, added] = places_.try_emplace(s.Id());
        if (added) {
            found->second.bag = rules_.items;
            found->second.spells = rules_.spells;
            found->second.armed = !rules_.wearsNothing;
        }
        return found->second;
    }

    std::string Status(const Place& p) const
    {
        return StatusLine(p.hp, p.gold, static_cast<int>(p.bag.size()));
    }

    std::vector<std::pair<int, std::string>> Users(Server& server)
    {
        // Two fixed figures come first, numbered 2 and 3, then clients in id order as 100 + id.
        // Entries for clients that have disconnected or left the world are skipped.
        std::vector<std::pair<int, std::string>> users = {{2, Texts().villager}, {3, Sjis("旅の商人")}};
        for (const auto& [id, place] : places_) {
            const std::optional<SessionState> state = server.State(id);
            if (state && state->connected && state->stage == Stage::InWorld)
                users.emplace_back(FirstPlayerNumber + id, state->character.name);
        }
        return users;
    }

    static void Remove(std::vector<std::string>& items, const std::string& item)
    {
        // Only the first equal entry goes, so duplicates of an item stay.
        const auto found = std::find(items.begin(), items.end(), item);
        if (found != items.end())
            items.erase(found);
    }

    // In the middle of a signboard every line is its text; "." ends it.
    bool Writing(Session& s, const std::string& line)
    {
        const auto found = places_.find(s.Id());
        if (found == places_.end() || !found->second.writing)
            return false;
        Place& p = found->second;
        if (line == ".") {
            p.writing = false;
            // "." replaces the whole signboard with the draft, while ".!" keeps the old text.
            signboard_ = pendingBoard_[s.Id()];
            s.Send("#.");
            s.Send(Texts().written);
        } else if (line == ".!") {
            p.writing = false;  // the writer gave up: the signboard stays as it was
            s.Send("#.");
            s.Send(Sjis("DM > 看板に書くのをやめた。"));
        } else {
            pendingBoard_[s.Id()].push_back(line);
        }
        return true;
    }

    void SendMap(Session& s)
    {
        const Place& p = PlaceOf(s);
        // The 5 x 5 map is used unless the latest size switch asked for 57.
        const bool size57 = LastSwitch(s.State(), {"#ex-map size=57", "#ex-map size=40"}) == "#ex-map size=57";
        for (const std::string& line : MapBlock(size57, p.x, p.y, p.facing))
            s.Send(line);
    }

    // Items are taken by value so that a list built from the bag survives the bag changing during
    // the picks.
    void OpenList(Session& s, Place& p, ListKind kind, std::vector<std::string> items)
    {
        p.list = kind;
        p.listItems = std::move(items);
        p.pageStart = 0;
        SendPage(s, p);
    }

    static void CloseList(Place& p)
    {
        p.list = ListKind::None;
        p.listItems.clear();
        p.pageStart = 0;
    }

    void SendPage(Session& s, const Place& p)
    {
        s.Send("#list");
        const std::size_t end = std::min(p.pageStart + PageItems, p.listItems.size());
        char number[32];
        for (std::size_t i = p.pageStart; i < end; ++i) {
            // Numbers count across pages and are padded to two columns: "[ 1] ", "[10] ".
            std::snprintf(number, sizeof number, "[%2zu] ", i + 1);
            s.Send(number + p.listItems[i]);
        }
        if (end < p.listItems.size()) {
            std::snprintf(number, sizeof number, "[%2zu] ", end + 1);
            s.Send(number + Texts().nextPage);
        }
        s.Send("#end-list");
    }

    void EndList(Session& s, Place& p, const std::string& text)
    {
        CloseList(p);
        s.Send(text);
        if (LastSwitch(s.State(), {"#ex-switch ex-list-mode-end=true", "#ex-switch ex-list-mode-end=false"}) ==
            "#ex-switch ex-list-mode-end=true")
            s.Send("#ex-list-mode-end");
    }

    // What the picked items of a list do.
    void Pick(Session& s, Place& p, ListKind kind, const std::vector<std::string>& picked)
    {
        // The status line is sent once, after all the picks, and only when one of them changed HP,
        // gold or the bag.
        bool statusChanged = false;
        for (const std::string& item : picked) {
            switch (kind) {
            case ListKind::None:
                break;
            case ListKind::Items:
                s.Send("DM > " + item + Texts().chosen);
                break;
            case ListKind::Equipment:
                p.armed = false;
                s.Send("DM > " + item + Texts().takenOff);
                break;
            case ListKind::Ground:
                Remove(ground_[{p.x, p.y}], item);
                p.bag.push_back(item);
                s.Send("DM > " + item + Sjis("を拾った。"));
                statusChanged = true;
                break;
            case ListKind::Put:
                Remove(p.bag, item);
                ground_[{p.x, p.y}].push_back(item);
                s.Send("DM > " + item + Sjis("を置いた。"));
                statusChanged = true;
                break;
            case ListKind::Use:
                s.Send("DM > " + item + Sjis("を使った。"));
                // Only the item equal to the first default item heals: it is used up and adds 30
                // HP, capped at 120, so 100 becomes 120.
                if (item == Sjis("薬草")) {
                    Remove(p.bag, item);
                    p.hp = std::min(120, p.hp + 30);
                    statusChanged = true;
                }
                break;
            case ListKind::Signboards:
                s.Send(Sjis("DM > 看板にはこう書いてある:"));
                for (const std::string& text : signboard_)
                    s.Send(Sjis("DM > 「") + text + Sjis("」"));
                if (signboard_.empty())
                    s.Send(Sjis("DM > (何も書かれていない)"));
                break;
            case ListKind::Erase:
                signboard_.clear();
                s.Send(Sjis("DM > 看板の文字を消した。"));
                break;
            case ListKind::Detect:
                s.Send("DM > " + item + Sjis(": 重さ 1 / 値打ち 10 G / 呪われていない"));
                break;
            case ListKind::Create:
                p.bag.push_back(item);
                s.Send("DM > " + item + Sjis("を作り出した。"));
                statusChanged = true;
                break;
            case ListKind::Analyze:
                s.Send("Spell : " + item);
                // For example, "fire bolt" is 9 bytes long, which gives Power 14 and Fn attack.
                s.Send("Power : " + std::to_string(5 + item.size()));
                s.Send("Fn : " + std::string(item.size() % 2 ? "attack" : "support"));
                s.Send(Sjis("Effect : ") + item + Sjis(" の効果"));
                break;
            case ListKind::Forget:
                Remove(p.spells, item);
                s.Send("DM > " + item + Sjis(" を忘れた。"));
                break;
            case ListKind::Destroy:
                // One item at a time, after a question.
                p.confirming = item;
                p.awaiting = Awaiting::Confirm;
                s.Send("DM > " + item + Sjis("を壊しますか？ [y/n]"));
                return;
            case ListKind::Charge:
                p.bag.push_back(item + Sjis("の宝石"));
                s.Send("DM > " + item + Sjis(" を宝石に封じた。"));
                statusChanged = true;
                break;
            case ListKind::Spells:
                CastSpell(s, item);
                break;
            }
        }
        if (statusChanged)
            s.Send(Status(p));
    }

    void Search(Session& s, const std::string& word)
    {
        bool found = false;
        // A match is any substring of any signboard line; an empty word never matches.
        for (const std::string& text : signboard_)
            if (!word.empty() && text.find(word) != std::string::npos)
                found = true;
        if (found)
            s.Send(Sjis("DM > 「") + word + Sjis("」は 西の壁の看板 に書かれています。"));
        else
            s.Send(Sjis("DM > 「") + word + Sjis("」と書かれた看板は見つかりませんでした。"));
    }

    // The spells of the book answer as a world would; any other name is a plain spell: its
    // effect record at the villager (while the client asked for them) and the map block.
    void CastSpell(Session& s, const std::string& spellLine)
    {
        Place& p = PlaceOf(s);
        const std::size_t blank = spellLine.find(' ');
        // Spells are compared whole; the split into first word and argument serves only appear and
        // disappear, so "appear Kit" summons Kit.
        const std::string spell = spellLine;
        const std::string first = spellLine.substr(0, blank);
        const std::string argument = blank == std::string::npos ? std::string() : spellLine.substr(blank + 1);
        if (spell == "eagle eye") {
            if (LastSwitch(s.State(), {"#ex-switch eagleeye=form", "#ex-switch eagleeye=text"}) ==
                "#ex-switch eagleeye=text") {
                for (const std::string& row : EagleEyeBlock(p.x, p.y))
                    if (row.rfind("#ex-eagleeye M ", 0) == 0)
                        s.Send("DM > " + EagleEyeText(row.substr(21)));
            } else {
                for (const std::string& eagle : EagleEyeBlock(p.x, p.y))
                    s.Send(eagle);
            }
            return;
        }
        if (spell == "wizard eye" || spell == "list" || spell == "wizard light") {
            s.Send(Sjis("DM > この世界にいる人:"));
            for (const auto& [number, name] : Users(s.GetServer()))
                s.Send("DM >   " + name + (spell == "wizard light" ? " (Lv " + std::to_string(3 + number % 7) + ")" : ""));
            return;
        }
        if (spell == "party eye") {
            s.Send(Sjis("DM > パーティーは組んでいません。"));
            return;
        }
        if (spell == "identify") {
            s.Send(Sjis("DM > 村人: 人間 / Lv 3 / 村の世話役"));
            return;
        }
        if (spell == "wizard lock" || spell == "unlock") {
            s.Send(Sjis(spell == "unlock" ? "DM > 鍵を開けた。" : "DM > 扉に鍵をかけた。"));
            return;
        }
        if (spell == "detect" || spell == "destroy") {
            if (p.bag.empty())
                s.Send(Sjis("DM > 何も持っていません。"));
            else
                OpenList(s, p, spell == "detect" ? ListKind::Detect : ListKind::Destroy, p.bag);
            return;
        }
        if (spell == "create") {
            OpenList(s, p, ListKind::Create, {Sjis("パン"), Sjis("水筒"), Sjis("松明"), Sjis("薬草")});
            return;
        }
        if (spell == "analyze" || spell == "forget" || spell == "charge spell") {
            OpenList(s, p, spell == "analyze" ? ListKind::Analyze : spell == "forget" ? ListKind::Forget : ListKind::Charge,
                     p.spells);
            return;
        }
        if (spell == "call") {
            p.mark = {p.x, p.y};
            s.Send(Sjis("DM > この場所に魔力刻印を刻んだ。"));
            return;
        }
        if (spell == "return") {
            // The mark starts at the origin, so "return" before any "call" leads back to (0,0).
            p.x = p.mark.first;
            p.y = p.mark.second;
            s.Send(Sjis("DM > 魔力刻印の場所へ戻った。"));
            SendMap(s);
            return;
        }
        if (spell == "search") {
            s.Send(Sjis("DM > 探す言葉は？"));
            p.awaiting = Awaiting::SearchWord;
            return;
        }
        if (first == "appear" || first == "disappear") {
            if (argument.empty()) {
                s.Send(Sjis("DM > 誰を？"));
            } else if (first == "appear") {
                // A new appear replaces the figure summoned before; disappear needs the exact same
                // name.
                p.summoned = argument;
                s.Send("DM > " + argument + Sjis("が現れた。"));
            } else if (p.summoned == argument) {
                p.summoned.clear();
                s.Send("DM > " + argument + Sjis("は帰っていった。"));
            } else {
                s.Send("DM > " + argument + Sjis("はここにいません。"));
            }
            return;
        }
        if (spell == "heal") {
            p.hp = 120;
            s.Send(Sjis("DM > 傷が癒えた。"));
            s.Send(Status(p));
            return;
        }
        // "fire bolt" and any name the book does not know end up here.
        s.Send("DM > " + spell + Texts().cast);
        if (LastSwitch(s.State(), {"#ex-switch ex-disp-magic=true", "#ex-switch ex-disp-magic=false"}) ==
            "#ex-switch ex-disp-magic=true") {
            // These are the villager's column and row in a 7 x 7 view centred on the character:
            // standing at the origin gives 5 and 1.
            const int tc = VillagerX - p.x + 3, tr = VillagerY - p.y + 3;
            s.Send("#ex-disp-magic 0 0 1 3 3 P0 " + Hex(static_cast<unsigned>(tc), 1) + " " +
                   Hex(static_cast<unsigned>(tr), 1) + " E5A");
        }
        SendMap(s);
    }

    // An eagle-eye row as text: one character per cell.
    static std::string EagleEyeText(const std::string& cells)
    {
        std::string text;
        // The cells come in pairs of terrain and attribute; the character's cell (attribute 'X')
        // shows as '@', and a trailing odd byte is dropped.
        for (std::size_t i = 0; i + 1 < cells.size(); i += 2)
            text += cells[i + 1] == 'X' ? '@' : cells[i];
        return text;
    }

    static int NumberOrMinusOne(const std::string& text)
    {
        int value = -1;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be an int; otherwise the result is -1.
        return error == std::errc() && end == text.data() + text.size() ? value : -1;
    }

    PlayRules rules_;
    std::map<int, Place> places_;
    // The items lying on each cell, keyed by (x, y) and shared by every client.
    std::map<std::pair<int, int>, std::vector<std::string>> ground_;
    std::vector<std::string> signboard_;
    // Each client's unfinished signboard text, which becomes the signboard only on ".".
    std::map<int, std::vector<std::string>> pendingBoard_;
};

} // namespace

std::vector<std::string> MapBlock(bool size57, int x, int y, int facing)
{
    const TTexts& t = Texts();
    std::vector<std::string> lines;
    // Half is 3 for the 7 x 7 view and 2 for the 5 x 5 view; the character stands at the centre
    // cell (half, half).
    const int half = size57 ? 3 : 2;
    std::string grid = (size57 ? "#m57 M" : "#map M") + Header(x, y, facing);
    std::string layer;  // the 5 x 5 record's second layer
    for (int row = -half; row <= half; ++row)
        for (int column = -half; column <= half; ++column) {
            const auto [c, attribute] = Ground(x + column, y + row);
            grid += c;
            if (size57) {
                // The attribute byte goes out raw, and it can be 0x80 or above.
                grid += static_cast<char>(attribute);
            } else {
                grid += ' ';
                // In the 5 x 5 record, each cell is its terrain and a blank, with a second layer
                // of two marks per cell: 0xB0 gives ". ", 0x88 gives " -", and 0x80 gives two
                // blanks.
                layer += (attribute & 0x70) ? '.' : ' ';
                layer += (attribute & 0x08) ? '-' : ' ';
            }
        }
    lines.push_back(grid + layer);

    // The figures in view, and in the 7 x 7 map the character itself in the middle.
    std::vector<std::string> objects;
    int id = 1;
    for (const TFigure& f : Figures()) {
        const int column = f.x - x + half, row = f.y - y + half;
        // Numbers are taken before the view test, so each figure keeps its number even when others
        // are out of sight.
        const int number = id++;
        if (column < 0 || column > 2 * half || row < 0 || row > 2 * half)
            continue;
        const std::string fields = ObjectFields(f.kind, number, column, row, 'F', f.name, f.state, f.text,
                                                f.spriteKind, f.type);
        // The 5 x 5 record drops the kind, id and blank (substr(6)) and puts a three-digit id in
        // front: the villager becomes "#map 001:" followed by the rest.
        objects.push_back(size57 ? "#m57 O " + fields : "#map " + Hex(static_cast<unsigned>(number), 3) + ":" + fields.substr(6));
    }
    if (size57)
        objects.push_back("#m57 O " + ObjectFields(2, 0x99, half, half, FacingLetter(facing), t.traveller, 0,
                                                   "Traveller", '*', 0x01));
    // Two figures in one cell come as one pair record in the 7 x 7 map.
    if (size57) {
        std::vector<std::string> merged;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            // Index 7 is the kind digit after "#m57 O ". Only neighbours in the list are merged,
            // which works because the two children come one after the other in Figures.
            if (i + 1 < objects.size() && objects[i].compare(7, 1, "C") == 0 && objects[i + 1].compare(7, 1, "C") == 0) {
                merged.push_back("#m57 W " + objects[i].substr(7) + " " + objects[i + 1].substr(7));
                ++i;
            } else {
                merged.push_back(objects[i]);
            }
        }
        objects = merged;
    }
    lines.insert(lines.end(), objects.begin(), objects.end());
    lines.push_back(size57 ? "#m57 ." : "#map .");
    return lines;
}

std::vector<std::string> MapSetLines()
{
    return {"#mapset Village", "#mapset-define 1 Grove", "#ex-obj S 32 48 8 " + Texts().lantern};
}

std::vector<std::string> EagleEyeBlock(int x, int y)
{
    std::vector<std::string> lines = {"#ex-eagleeye start"};
    // A 15 x 15 square with the character at column 7 of row 7; the character's cell has its
    // attribute replaced by 'X'.
    for (int row = 0; row < 15; ++row) {
        char head[32];
        std::snprintf(head, sizeof head, "#ex-eagleeye M 14 %02d ", row);
        std::string line = head;
        for (int column = 0; column < 15; ++column) {
            const int wx = x + column - 7, wy = y + row - 7;
            const auto [c, attribute] = Ground(wx, wy);
            line += c;
            line += (wx == x && wy == y) ? 'X' : static_cast<char>(attribute);
        }
        lines.push_back(line);
    }
    lines.push_back("#ex-eagleeye end");
    return lines;
}

std::string StatusLine(int hp, int gold, int items)
{
    // Only HP, gold and the item count vary; for example, StatusLine(110, 50, 12) gives
    // "#status:110:120:40:40:300:50:12:3:2:1".
    return "#status:" + std::to_string(hp) + ":120:40:40:300:" + std::to_string(gold) + ":" + std::to_string(items) +
           ":3:2:1";
}

std::vector<std::string> DefaultItems()
{
    std::vector<std::string> items;
    // The first of these is the one item that Pick's Use case heals with.
    for (const char* name : {"薬草", "毒消し", "パン", "水筒", "地図", "ロープ", "松明", "鍵", "銀貨", "羽根ペン",
                             "手紙", "石"})
        items.push_back(Sjis(name));
    return items;
}

std::vector<std::string> DefaultSpells()
{
    return {"fire bolt", "heal",        "eagle eye", "wizard eye", "party eye", "identify",     "wizard light",
            "list",      "wizard lock", "unlock",    "detect",     "create",    "analyze",      "forget",
            "destroy",   "charge spell", "call",     "return",     "search",    "appear",       "disappear"};
}

std::string NextPageText()
{
    return Texts().nextPage;
}

void InstallPlay(Server& server, PlayRules rules)
{
    // Each handler's lambda holds the shared_ptr, so the Play lives as long as the server keeps
    // its handlers.
    auto play = std::make_shared<Play>(std::move(rules));
    const Scenario& scenario = server.GetScenario();
    // Every command first meets the open question (a signboard's lines, "cast"'s spell ...);
    // a fixed answer of the scenario stays in place of the world's own.
    const auto on = [&](const std::string& command, void (Play::*handler)(Session&, const std::string&)) {
        if (scenario.replies.count(command))
            return;
        server.On(command, [play, handler](Session& s, const std::string& line) {
            if (!play->Takes(s, line))
                (*play.*handler)(s, line);
        });
    };
    // The log-in end is registered even when the scenario has replies, because `on` is not used
    // for it.
    server.On("", [play](Session& s, const std::string& line) { play->LogIn(s, line); });
    on("#map", &Play::Map);
    on("#ex-map", &Play::MapSwitch);
    on("go", &Play::Go);
    on("turn", &Play::Turn);
    on("items", &Play::Items);
    on("cast", &Play::Cast);
    on("hit", &Play::Hit);
    on("unequip", &Play::Unequip);
    on("equip", &Play::Equip);
    on("write", &Play::Write);
    on("quit", &Play::Quit);
    on("exit", &Play::Quit);
    on("#ulist", &Play::UserList);
    on("priv", &Play::Priv);
    for (const char* verb : {"get", "put", "drop", "use", "read", "erase", "sort", "spells", "skills", "check", "look",
                             "see", "board", "floor", "pay", "hi", "y", "n"})
        on(verb, &Play::Verb);
    // The return value tells the server whether Play took the line; false leaves it to the
    // built-in answer.
    server.OnOther([play](Session& s, const std::string& line) { return play->Other(s, line); });
}

} // namespace DemoWorld
