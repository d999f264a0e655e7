// A small world to play in: a room of 7x7 squares with a villager, a bag of items, a weapon,
// a signboard and music. InstallPlay adds these handlers to a server (after the log-in):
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
//   "cast SPELL"      "DM > SPELLを唱えた。", an "#ex-disp-magic" record at the villager while
//                     the client asked for "#ex-switch ex-disp-magic=true", and the map block;
//                     "cast eagle eye": a 15 x 15 "#ex-eagleeye" block ("start", 15 "M" rows,
//                     "end")
//   "hit"             HP falls by 10: "#status:..." and "#cond ..."
//   "go [DIR]"        a step (f b l r and pairs as "fl" relative to the facing; N S E W and
//                     pairs absolute, capitals also turn): the map block, then, while the client
//                     asked for "#ex-switch ex-move-recv=true", "#ex-move-recv A B1" (A the
//                     first letter, B the second and "1"; "-0" for a single letter). A step out
//                     of the room: "DM > 進めません."
//   "turn DIR"        l r b, or n e s w: the map block
//   "items"           the bag as a numbered list in pages of 8 items: "#list", "[ n] item"
//                     lines, "[ m] 次のページ" when more follow, "#end-list"
//   "unequip"         the equipment as a list ("[ 1] NAME ... Wp ... [Wpn]"), "#end-list" and
//                     "外す装備を選択して下さい"; "なにも装備していません" when nothing is worn
//   while a list is open: a number picks an item ("DM > ITEM を選びました。", or
//                     "ITEMを外した。"), the next-page number the next page (whose first item
//                     carries that number), "." cancels ("DM > キャンセルしました。"); after a
//                     pick or a cancel "#ex-list-mode-end" follows while the client asked for
//                     "#ex-switch ex-list-mode-end=true"
//   "equip NAME"      "NAMEを装備した。"
//   "write"           "#m-edit"; the lines up to "." are the signboard, then "#." and
//                     "DM > 看板に書きました。"
//   "quit"            "#x", then the connection closes
//
// Texts are code page 932. The handlers keep each client's place, facing and open list.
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
};

// The lines of the map block for a character at (x, y) of the room (-3..3 each, north is
// y -1) facing `facing` (0 north, 1 east, 2 south, 3 west), in the asked-for size.
std::vector<std::string> MapBlock(bool size57, int x, int y, int facing = 0);
// The map-set and figure-size lines sent before the first map block.
std::vector<std::string> MapSetLines();
// The eagle-eye block around (x, y).
std::vector<std::string> EagleEyeBlock(int x, int y);
// The "#status:" line with this HP.
std::string StatusLine(int hp);

// The default bag and the next-page item's text.
std::vector<std::string> DefaultItems();
std::string NextPageText();

void InstallPlay(Server& server, PlayRules rules = {});

} // namespace DemoWorld
