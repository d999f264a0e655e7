// A small world to play in: a room of 7x7 squares with a villager, a bag of items, a weapon,
// a signboard, things on the ground, a spell book and music. InstallPlay adds these handlers
// to a server (after the log-in); they answer the commands in the forms the client sends them:
//
//   log-in            after the switch block's end, besides the built-in answers: "#bgm NAME"
//                     (when the rules name music), "#status:..." and "#cond -------" (when on),
//                     and with the map "#mapset Village", "#mapset-define 1 Grove", an
//                     "#ex-obj S" size and the map block
//   "#map"            the map block: the "#m57 M" grid (floor in two map sets, walls with the
//                     overlay bit, a pond, a tree, marked tiles), "#m57 O" objects (a villager,
//                     a signboard, a lantern, the character itself), a "#m57 W" pair (two
//                     figures in one cell), "#m57 ." when the client asked for
//                     "#ex-map size=57"; else the 5 x 5 forms "#map M...", "#map NNN:...",
//                     "#map ."
//   "#ex-map ..."     echoed as the built-in answer does, then the map block in the new form
//   "go [DIR]"        a step (f b l r and pairs as "fl" relative to the facing; N S E W and
//                     pairs absolute, capitals also turn): the map block, then, while the client
//                     asked for "#ex-switch ex-move-recv=true", "#ex-move-recv A B1" (A the
//                     first letter, B the second and "1"; "-0" for a single letter). A step out
//                     of the room: "DM > 進めません.". With a gate port in the rules, the
//                     south-east corner is a gate: "#ch-srv 127.0.0.1 PORT" sends the character
//                     to the other world (Transfer.h)
//   "turn DIR"        l r b, or n e s w: the map block
//   "cast SPELL"      casts at once; "cast" alone lists the spell book and the next line picks
//                     (its number) or names the spell. "eagle eye": a 15 x 15 "#ex-eagleeye"
//                     block, or its rows as text after "#ex-switch eagleeye=text"; "wizard eye",
//                     "list", "wizard light", "party eye", "identify", "wizard lock", "unlock",
//                     "heal", "call" (marks the place), "return" (goes there: the map block),
//                     "search" (the next line is the word), "appear NAME", "disappear NAME"
//                     answer in text; "detect", "destroy" (then "y" or "n"), "create", "analyze"
//                     (the "Spell :", "Power :", "Fn :", "Effect :" lines), "forget" and
//                     "charge spell" answer with a list. Any other spell: "DM > SPELLを唱えた。",
//                     an "#ex-disp-magic" record at the villager while the client asked for
//                     "#ex-switch ex-disp-magic=true", and the map block
//   "hit"             HP falls by 10: "#status:..." and "#cond ..."
//   "items", "get", "put" (and "drop"), "use", "read", "erase"
//                     a list ("#list", "[ n] item" lines in pages of 8 items, "[ m] 次のページ"
//                     when more follow, "#end-list") of the bag, the ground under the character
//                     or the signboards; the picked items move between the ground and the bag
//                     (then "#status:..."), are used, or the signboard is read or wiped
//   "unequip"         the equipment as a list ("[ 1] NAME ... Wp ... [Wpn]"), "#end-list" and
//                     "外す装備を選択して下さい"; "なにも装備していません" when nothing is worn
//   while a list is open: one number or several ("2 5 ") pick items, the next-page number the
//                     next page (whose first item carries that number), "." cancels ("DM >
//                     キャンセルしました。"); after a pick or a cancel "#ex-list-mode-end"
//                     follows while the client asked for "#ex-switch ex-list-mode-end=true"
//   "equip [NAME]"    "NAMEを装備した。"
//   "sort", "spells", "skills", "check", "look", "see", "board", "floor item", "pay N",
//   "hi", "y", "n"    answered in text ("pay" and "heal" with a new "#status:...")
//   "write"           "#m-edit"; the lines up to "." are the signboard, then "#." and
//                     "DM > 看板に書きました。"
//   "#ulist"          "#user NNNN NAME" rows: two villagers and every character in the world
//   "priv N TEXT"     to a character: "[SENDER] > TEXT" on its connection; to a villager: an
//                     answer "[NAME] > ..."; the sender gets "DM > NAME へメッセージを送りました"
//   "quit", "exit"    "#x", then the connection closes
//
// A command for which the scenario has a fixed reply keeps that reply. Texts are code page
// 932. The handlers keep each client's place, facing, bag, spells and open list; the ground
// and the signboard belong to the world.
#pragma once

#include "tools/demoworld/Server.h"

#include <string>
#include <vector>

namespace DemoWorld {

struct PlayRules {
    std::vector<std::string> items;  // the bag (code page 932); empty: the default bag
    std::string weapon;              // the worn piece; empty: "ロングソード"
    std::string weaponKind = "Wpn";  // its kind: "Wpn", "Arm" or "Acr"
    bool wearsNothing = false;       // "unequip" answers that nothing is worn
    std::string music;               // "#bgm" after the log-in; empty: none
    bool statusAtLogIn = false;      // "#status" and "#cond" after the log-in
    bool mapAtLogIn = true;          // the map block after the log-in
    std::vector<std::string> spells; // the spell book; empty: the default book
    int gatePort = 0;                // the other world's port on 127.0.0.1 (0: no gate)
};

// The lines of the map block for a character at (x, y) of the room (-3..3 each, north is
// y -1) facing `facing` (0 north, 1 east, 2 south, 3 west), in the asked-for size.
std::vector<std::string> MapBlock(bool size57, int x, int y, int facing = 0);
// The map-set and figure-size lines sent before the first map block.
std::vector<std::string> MapSetLines();
// The eagle-eye block around (x, y).
std::vector<std::string> EagleEyeBlock(int x, int y);
// The "#status:" line with this HP, money and number of items in the bag (the defaults are
// those of a new character).
std::string StatusLine(int hp, int gold = 50, int items = 12);

// The default bag and the next-page item's text.
std::vector<std::string> DefaultItems();
std::string NextPageText();
// The spell book of a new character, in the order the numbered casts ("cast" and "3") pick.
std::vector<std::string> DefaultSpells();

void InstallPlay(Server& server, PlayRules rules = {});

} // namespace DemoWorld
