#include "tools/demoworld/Play.h"

#include "platform/Cp932.h"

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

const TTexts& Texts()
{
    static const TTexts texts;
    return texts;
}

bool Inside(int x, int y)
{
    return x >= -RoomHalf && x <= RoomHalf && y >= -RoomHalf && y <= RoomHalf;
}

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
    std::snprintf(header, sizeof header, " %c %04X%04X ", "NESW"[facing & 3], static_cast<unsigned>(x + 500),
                  static_cast<unsigned>(y + 500));
    return header;
}

std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// The ground of the demo world at (x, y): a room of floor (its east part in the second map
// set) with a pond, a tree and two marked tiles, walled in, and unknown land beyond. Bit 7
// of an attribute is set, as servers send it, so some attributes look like lead bytes of code
// page 932 (0x81, 0x88), at the end of a line too.
std::pair<char, unsigned char> Ground(int x, int y)
{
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
    static const int xs[] = {0, 1, 0, -1};
    static const int ys[] = {-1, 0, 1, 0};
    dx = xs[direction & 3];
    dy = ys[direction & 3];
}

// The direction of one letter: relative ones from the facing; -1 for none. `turns` tells
// whether the letter also turns the character (an absolute capital).
int Direction(char letter, int facing, bool& turns)
{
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
    for (auto it = state.switches.rbegin(); it != state.switches.rend(); ++it)
        for (const char* choice : choices)
            if (*it == choice)
                return *it;
    return {};
}

enum class ListKind { None, Items, Equipment };

struct Place {
    int x = 0;
    int y = 0;
    int facing = 0;
    ListKind list = ListKind::None;
    std::size_t pageStart = 0;  // index of the page's first item
    bool writing = false;
    std::vector<std::string> signboard;
    bool armed = true;  // the weapon is worn
    int hp = 120;
};

class Play {
public:
    explicit Play(PlayRules rules) : rules_(std::move(rules))
    {
        if (rules_.items.empty())
            rules_.items = DefaultItems();
        if (rules_.weapon.empty())
            rules_.weapon = Texts().sword;
        if (rules_.wearsNothing)
            armed_ = false;
    }

    void LogIn(Session& s, const std::string& line)
    {
        if (!line.empty() || s.State().stage != Stage::SwitchBlock) {
            Other(s, line);
            return;
        }
        s.State().stage = Stage::InWorld;
        s.SendLogInAnswers();
        if (!rules_.music.empty())
            s.Send("#bgm " + rules_.music);
        if (rules_.statusAtLogIn) {
            s.Send(StatusLine(PlaceOf(s).hp));
            s.Send(Texts().condition);
        }
        if (rules_.mapAtLogIn) {
            for (const std::string& mapSet : MapSetLines())
                s.Send(mapSet);
            SendMap(s);
        }
    }

    void Map(Session& s, const std::string& line)
    {
        if (Writing(s, line) || s.State().stage != Stage::InWorld)
            return;
        SendMap(s);
    }

    void Go(Session& s, const std::string& line)
    {
        if (Writing(s, line) || s.State().stage != Stage::InWorld)
            return;
        Place& p = PlaceOf(s);
        std::string letters = line.size() > 3 ? line.substr(3) : "f";
        int dx = 0;
        int dy = 0;
        int facing = p.facing;
        for (char letter : letters) {
            bool turns = false;
            const int direction = Direction(letter, p.facing, turns);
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
        if (!Inside(p.x + dx, p.y + dy)) {
            s.Send(Texts().cannotGo);
            return;
        }
        p.x += dx;
        p.y += dy;
        p.facing = facing;
        SendMap(s);
        if (LastSwitch(s.State(), {"#ex-switch ex-move-recv=true", "#ex-switch ex-move-recv=false"}) ==
            "#ex-switch ex-move-recv=true") {
            std::string reply = "#ex-move-recv ";
            reply += letters[0];
            reply += ' ';
            reply += letters.size() > 1 ? std::string(1, letters[1]) + "1" : std::string("-0");
            s.Send(reply);
        }
    }

    void Turn(Session& s, const std::string& line)
    {
        if (Writing(s, line) || s.State().stage != Stage::InWorld)
            return;
        Place& p = PlaceOf(s);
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

    // "cast eagle eye" sends the eagle-eye block; any other spell its effect records at the
    // villager (while the client asked for them) and the map block.
    void Cast(Session& s, const std::string& line)
    {
        if (Writing(s, line) || s.State().stage != Stage::InWorld)
            return;
        const Place& p = PlaceOf(s);
        const std::string spell = line.size() > 5 ? line.substr(5) : std::string();
        if (spell == "eagle eye") {
            for (const std::string& eagle : EagleEyeBlock(p.x, p.y))
                s.Send(eagle);
            return;
        }
        s.Send("DM > " + spell + Texts().cast);
        if (LastSwitch(s.State(), {"#ex-switch ex-disp-magic=true", "#ex-switch ex-disp-magic=false"}) ==
            "#ex-switch ex-disp-magic=true") {
            const int tc = VillagerX - p.x + 3, tr = VillagerY - p.y + 3;
            s.Send("#ex-disp-magic 0 0 1 3 3 P0 " + Hex(static_cast<unsigned>(tc), 1) + " " +
                   Hex(static_cast<unsigned>(tr), 1) + " E5A");
        }
        SendMap(s);
    }

    // "hit": the character is hit back; HP falls by 10 (not below 0).
    void Hit(Session& s, const std::string& line)
    {
        if (Writing(s, line) || s.State().stage != Stage::InWorld)
            return;
        Place& p = PlaceOf(s);
        p.hp = std::max(0, p.hp - 10);
        s.Send(StatusLine(p.hp));
        s.Send(p.hp < 60 ? "#cond -*-----" : Texts().condition);
    }

    void Items(Session& s, const std::string& line)
    {
        if (Writing(s, line) || s.State().stage != Stage::InWorld)
            return;
        Place& p = PlaceOf(s);
        p.list = ListKind::Items;
        p.pageStart = 0;
        SendPage(s, p);
    }

    void Unequip(Session& s, const std::string& line)
    {
        if (Writing(s, line) || s.State().stage != Stage::InWorld)
            return;
        if (!armed_) {
            s.Send("DM > " + Texts().nothingWorn);
            return;
        }
        Place& p = PlaceOf(s);
        p.list = ListKind::Equipment;
        s.Send("#list");
        s.Send("[ 1] " + Padded(rules_.weapon, 24) + "Wp 12  [" + rules_.weaponKind + "]");
        s.Send("#end-list");
        s.Send("DM > " + Texts().choosePrompt);
    }

    void Equip(Session& s, const std::string& line)
    {
        if (Writing(s, line) || s.State().stage != Stage::InWorld)
            return;
        armed_ = true;
        s.Send("DM > " + (line.size() > 6 ? line.substr(6) : rules_.weapon) + Texts().equipped);
    }

    void Write(Session& s, const std::string& line)
    {
        if (Writing(s, line) || s.State().stage != Stage::InWorld)
            return;
        PlaceOf(s).writing = true;
        PlaceOf(s).signboard.clear();
        s.Send("#m-edit");
    }

    void Quit(Session& s, const std::string& line)
    {
        if (Writing(s, line))
            return;
        s.Send("#x");
        s.Close();
    }

    // Lines without a handler of their own: signboard text, list answers; anything else is
    // left to the built-in answer.
    bool Other(Session& s, const std::string& line)
    {
        if (Writing(s, line))
            return true;
        if (s.State().stage != Stage::InWorld)
            return false;
        Place& p = PlaceOf(s);
        if (p.list == ListKind::None || line.empty())
            return false;
        if (line == ".") {
            EndList(s, p, Texts().cancelled);
            return true;
        }
        int number = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
        if (error != std::errc() || end != line.data() + line.size())
            return false;
        if (p.list == ListKind::Equipment) {
            if (number == 1) {
                armed_ = false;
                EndList(s, p, "DM > " + rules_.weapon + Texts().takenOff);
            }
            return true;
        }
        const std::size_t more = p.pageStart + PageItems;
        if (more < rules_.items.size() && number == static_cast<int>(more) + 1) {
            p.pageStart = more;
            SendPage(s, p);
            return true;
        }
        if (number >= static_cast<int>(p.pageStart) + 1 && number <= static_cast<int>(std::min(more, rules_.items.size())))
            EndList(s, p, "DM > " + rules_.items[static_cast<std::size_t>(number) - 1] + Texts().chosen);
        return true;
    }

private:
    Place& PlaceOf(Session& s) { return places_[s.Id()]; }

    // In the middle of a signboard every line is its text; "." ends it.
    bool Writing(Session& s, const std::string& line)
    {
        const auto found = places_.find(s.Id());
        if (found == places_.end() || !found->second.writing)
            return false;
        Place& p = found->second;
        if (line == ".") {
            p.writing = false;
            s.Send("#.");
            s.Send(Texts().written);
        } else {
            p.signboard.push_back(line);
        }
        return true;
    }

    void SendMap(Session& s)
    {
        const Place& p = PlaceOf(s);
        const bool size57 = LastSwitch(s.State(), {"#ex-map size=57", "#ex-map size=40"}) == "#ex-map size=57";
        for (const std::string& line : MapBlock(size57, p.x, p.y, p.facing))
            s.Send(line);
    }

    void SendPage(Session& s, const Place& p)
    {
        s.Send("#list");
        const std::size_t end = std::min(p.pageStart + PageItems, rules_.items.size());
        char number[32];
        for (std::size_t i = p.pageStart; i < end; ++i) {
            std::snprintf(number, sizeof number, "[%2zu] ", i + 1);
            s.Send(number + rules_.items[i]);
        }
        if (end < rules_.items.size()) {
            std::snprintf(number, sizeof number, "[%2zu] ", end + 1);
            s.Send(number + Texts().nextPage);
        }
        s.Send("#end-list");
    }

    void EndList(Session& s, Place& p, const std::string& text)
    {
        p.list = ListKind::None;
        p.pageStart = 0;
        s.Send(text);
        if (LastSwitch(s.State(), {"#ex-switch ex-list-mode-end=true", "#ex-switch ex-list-mode-end=false"}) ==
            "#ex-switch ex-list-mode-end=true")
            s.Send("#ex-list-mode-end");
    }

    PlayRules rules_;
    bool armed_ = true;
    std::map<int, Place> places_;
};

} // namespace

std::vector<std::string> MapBlock(bool size57, int x, int y, int facing)
{
    const TTexts& t = Texts();
    std::vector<std::string> lines;
    const int half = size57 ? 3 : 2;
    std::string grid = (size57 ? "#m57 M" : "#map M") + Header(x, y, facing);
    std::string layer;  // the 5 x 5 record's second layer
    for (int row = -half; row <= half; ++row)
        for (int column = -half; column <= half; ++column) {
            const auto [c, attribute] = Ground(x + column, y + row);
            grid += c;
            if (size57) {
                grid += static_cast<char>(attribute);
            } else {
                grid += ' ';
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
        const int number = id++;
        if (column < 0 || column > 2 * half || row < 0 || row > 2 * half)
            continue;
        const std::string fields = ObjectFields(f.kind, number, column, row, 'F', f.name, f.state, f.text,
                                                f.spriteKind, f.type);
        objects.push_back(size57 ? "#m57 O " + fields : "#map " + Hex(static_cast<unsigned>(number), 3) + ":" + fields.substr(6));
    }
    if (size57)
        objects.push_back("#m57 O " + ObjectFields(2, 0x99, half, half, FacingLetter(facing), t.traveller, 0,
                                                   "Traveller", '*', 0x01));
    // Two figures in one cell come as one pair record in the 7 x 7 map.
    if (size57) {
        std::vector<std::string> merged;
        for (std::size_t i = 0; i < objects.size(); ++i) {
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

std::string StatusLine(int hp)
{
    return "#status:" + std::to_string(hp) + ":120:40:40:300:7:5:3:2:1";
}

std::vector<std::string> DefaultItems()
{
    std::vector<std::string> items;
    for (const char* name : {"薬草", "毒消し", "パン", "水筒", "地図", "ロープ", "松明", "鍵", "銀貨", "羽根ペン",
                             "手紙", "石"})
        items.push_back(Sjis(name));
    return items;
}

std::string NextPageText()
{
    return Texts().nextPage;
}

void InstallPlay(Server& server, PlayRules rules)
{
    auto play = std::make_shared<Play>(std::move(rules));
    server.On("", [play](Session& s, const std::string& line) { play->LogIn(s, line); });
    server.On("#map", [play](Session& s, const std::string& line) { play->Map(s, line); });
    server.On("go", [play](Session& s, const std::string& line) { play->Go(s, line); });
    server.On("turn", [play](Session& s, const std::string& line) { play->Turn(s, line); });
    server.On("items", [play](Session& s, const std::string& line) { play->Items(s, line); });
    server.On("cast", [play](Session& s, const std::string& line) { play->Cast(s, line); });
    server.On("hit", [play](Session& s, const std::string& line) { play->Hit(s, line); });
    server.On("unequip", [play](Session& s, const std::string& line) { play->Unequip(s, line); });
    server.On("equip", [play](Session& s, const std::string& line) { play->Equip(s, line); });
    server.On("write", [play](Session& s, const std::string& line) { play->Write(s, line); });
    server.On("quit", [play](Session& s, const std::string& line) { play->Quit(s, line); });
    server.OnOther([play](Session& s, const std::string& line) { return play->Other(s, line); });
}

} // namespace DemoWorld
