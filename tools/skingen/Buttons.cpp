// The tool-button pictures of the default skin: one 24 x 24 picture per action of the command
// table, and Buttons/Index.txt naming them after the size lines. Each picture is a pictogram
// of what the action does (a sword for equipping, a bag with an arrow for taking and putting
// down, a wand with the spell's number, a key cap with the function key, a page for the log's
// commands ...) on a square in the colour of the action's group, with a mark (an arrow, a
// cross, a question mark) and a short label where pictograms alone would look alike.
#include "tools/skingen/SkinGen.h"

#include "platform/TextLines.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace SkinGen {

namespace {

// An action's number and name as listed in the command table.
struct TButtonName {
    int number;
    const char* name;
};

// The command table is included as an X-macro: each KARVEL_ACTION line expands to {N, "Name"}, the
// name stringized. The list is built once, and its order is the order in which pictures and index
// lines are written.
const std::vector<TButtonName>& ButtonNames()
{
    static const std::vector<TButtonName> names = {
#define KARVEL_ACTION(N, Name, Rule, Shortcut, Caption, Hint, Checkable, Handler) {N, #Name},
#include "client/mainwindow/CommandTable.inc"
    };
    return names;
}

// The colour of a group of actions: items, spells, connection, log, tools.
std::uint32_t GroupColour(int number)
{
    // Upper bounds are inclusive: 1 to 16, 17 to 60, 61 to 72, 73 to 96, and everything above;
    // number 40, for example, gets 0x4050c0.
    if (number <= 16)
        return 0x3a9a3a;
    if (number <= 60)
        return 0x4050c0;
    if (number <= 72)
        return 0xd08020;
    if (number <= 96)
        return 0x607890;
    return 0x906040;
}

// Paints a filled disc: every pixel whose centre lies within r of (cx, cy) is set to rgb,
// overwriting what was there, since nothing is mixed. Every pixel of the picture is tested.
void Blend(TPicture& p, double cx, double cy, double r, std::uint32_t rgb)
{
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r)
                p.Set(x, y, rgb);
}

// Paints a stroke with round ends: each pixel centre is projected onto the segment, t clamped to
// 0..1, and set when its distance to that nearest point is at most half the width. A zero-length
// segment keeps t at 0 and paints a disc.
void Line(TPicture& p, double x0, double y0, double x1, double y1, double width, std::uint32_t rgb)
{
    const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double t = len2 > 0 ? std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, 0.0, 1.0) : 0.0;
            if (std::hypot(px - (x0 + t * dx), py - (y0 + t * dy)) <= width / 2)
                p.Set(x, y, rgb);
        }
}

// ---- the pictures' parts --------------------------------------------------------------

// A 3 x 5 pixel font for the labels: each row three bits, the left one the highest.
const unsigned char* Glyph3x5(char c)
{
    static const std::map<char, std::array<unsigned char, 5>> font = {
        {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
        {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
        {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}},
        {'C', {3, 4, 4, 4, 3}}, {'D', {6, 5, 5, 5, 6}}, {'E', {7, 4, 6, 4, 7}}, {'F', {7, 4, 6, 4, 4}},
        {'G', {3, 4, 5, 5, 3}}, {'H', {5, 5, 7, 5, 5}}, {'I', {7, 2, 2, 2, 7}}, {'J', {1, 1, 1, 5, 2}},
        {'K', {5, 5, 6, 5, 5}}, {'L', {4, 4, 4, 4, 7}}, {'M', {5, 7, 7, 5, 5}}, {'N', {6, 5, 5, 5, 5}},
        {'O', {2, 5, 5, 5, 2}}, {'P', {6, 5, 6, 4, 4}}, {'Q', {2, 5, 5, 6, 3}}, {'R', {6, 5, 6, 5, 5}},
        {'S', {3, 4, 2, 1, 6}}, {'T', {7, 2, 2, 2, 2}}, {'U', {5, 5, 5, 5, 7}}, {'V', {5, 5, 5, 5, 2}},
        {'W', {5, 5, 7, 7, 5}}, {'X', {5, 5, 2, 5, 5}}, {'Y', {5, 5, 2, 2, 2}}, {'Z', {7, 1, 2, 4, 7}},
        {'!', {2, 2, 2, 0, 2}}, {'?', {6, 1, 2, 0, 2}}, {'+', {0, 2, 7, 2, 0}}, {'-', {0, 0, 7, 0, 0}},
        {'<', {1, 2, 4, 2, 1}}, {'>', {4, 2, 1, 2, 4}}, {'/', {1, 1, 2, 4, 4}}, {'*', {5, 2, 7, 2, 5}},
    };
    // A character not in the table, such as a lower-case letter or a space, gives nullptr; Label
    // then skips it but still leaves its space. The pointer refers into the static table and stays
    // valid.
    const auto found = font.find(c);
    return found == font.end() ? nullptr : found->second.data();
}

// The label's text at (x, y), each font pixel `scale` pixels, with a dark rim so that it reads
// on any picture.
void Label(TPicture& p, const std::string& text, int x, int y, int scale, std::uint32_t rgb)
{
    // Pass 0 paints each lit font pixel one pixel larger on every side in near-black; pass 1
    // paints the pixel itself in rgb on top, so only the rim of the dark pass stays visible.
    // Characters are 4 × scale apart: three columns and one gap.
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < text.size(); ++i) {
            const unsigned char* rows = Glyph3x5(text[i]);
            if (!rows)
                continue;
            for (int row = 0; row < 5; ++row)
                for (int column = 0; column < 3; ++column) {
                    // The mask 4 >> column tests bit 2 for the left column and bit 0 for the
                    // right: row value 2 lights only the middle.
                    if (!(rows[row] & (4 >> column)))
                        continue;
                    const int px = x + static_cast<int>(i) * 4 * scale + column * scale, py = y + row * scale;
                    for (int dy = pass ? 0 : -1; dy < scale + (pass ? 0 : 1); ++dy)
                        for (int dx = pass ? 0 : -1; dx < scale + (pass ? 0 : 1); ++dx)
                            p.Set(px + dx, py + dy, pass ? rgb : 0x101010);
                }
        }
}

// Width without the gap after the last character: "F10" at scale 2 is (12 − 1) × 2 = 22 pixels; an
// empty label is 0.
int LabelWidth(const std::string& text, int scale)
{
    return text.empty() ? 0 : (static_cast<int>(text.size()) * 4 - 1) * scale;
}

// Both corners are inclusive: (4, 5) to (19, 13) fills 16 × 9 pixels.
void Fill(TPicture& p, int x0, int y0, int x1, int y1, std::uint32_t rgb)
{
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            p.Set(x, y, rgb);
}

// A one-pixel outline on the inclusive rectangle; the inside is left as it was.
void Frame(TPicture& p, int x0, int y0, int x1, int y1, std::uint32_t rgb)
{
    for (int x = x0; x <= x1; ++x) {
        p.Set(x, y0, rgb);
        p.Set(x, y1, rgb);
    }
    for (int y = y0; y <= y1; ++y) {
        p.Set(x0, y, rgb);
        p.Set(x1, y, rgb);
    }
}

// Sets the pixels whose centre lies within width / 2 of the circle of radius r, giving a band of
// that width.
void Ring(TPicture& p, double cx, double cy, double r, double width, std::uint32_t rgb)
{
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (std::abs(std::hypot(x + 0.5 - cx, y + 0.5 - cy) - r) <= width / 2)
                p.Set(x, y, rgb);
}

// A shaft of width 2.2 plus two head strokes of length 5 from the tip, turned 0.75 radians (2.5 ×
// 0.3) either side of the reversed direction, so the head points towards (x1, y1).
void Arrow(TPicture& p, double x0, double y0, double x1, double y1, std::uint32_t rgb)
{
    Line(p, x0, y0, x1, y1, 2.2, rgb);
    const double a = std::atan2(y1 - y0, x1 - x0);
    for (double side : {2.5, -2.5})
        Line(p, x1, y1, x1 - 5 * std::cos(a + side * 0.3), y1 - 5 * std::sin(a + side * 0.3), 2.2, rgb);
}

constexpr std::uint32_t Ink = 0xFFFFFF;
constexpr std::uint32_t Gold = 0xFFD840;
constexpr std::uint32_t Red = 0xE03030;
constexpr std::uint32_t Wood = 0xB07838;

// The pictograms: each fills about 16 x 16 pixels in the middle of the button.
enum class Sym {
    None, Sword, Bag, Sign, Pen, Coin, Fist, Person, Star, Book, Eye, Magnifier, Lock, OpenLock, Gem, Pin, Wand,
    Key, Map, Turn, North, Envelope, Speaker, Tabs, Plug, Door, Page, Scissors, Clipboard, Camera, Gear, Folder,
    Note, Globe, Shield, Hammer, Cloud, Figure, Sort, Bell
};

// Coordinates are in the 24 × 24 picture; each later stroke overwrites earlier ones, so the order
// of calls within a case sets what lies on top. Only Wand and Key use the accent colour.
void Draw(TPicture& p, Sym s, std::uint32_t accent)
{
    switch (s) {
    case Sym::None: break;
    case Sym::Sword:
        Line(p, 6, 18, 17, 7, 2.5, 0xE0E8F0);
        Line(p, 7, 13, 11, 17, 2, Gold);
        Line(p, 4, 20, 7, 17, 2.5, Wood);
        break;
    case Sym::Bag:
        Blend(p, 12, 14, 6.5, Wood);
        Line(p, 9, 7, 15, 7, 2, Wood);
        Line(p, 9, 9, 15, 9, 1.5, 0x5A3A18);
        break;
    case Sym::Sign:
        Fill(p, 4, 5, 19, 13, Wood);
        Frame(p, 4, 5, 19, 13, 0x5A3A18);
        Line(p, 7, 8, 16, 8, 1, 0x5A3A18);
        Line(p, 7, 11, 14, 11, 1, 0x5A3A18);
        Fill(p, 11, 14, 12, 20, 0x5A3A18);
        break;
    case Sym::Pen:
        Line(p, 8, 17, 18, 7, 3, Gold);
        Line(p, 6, 19, 8, 17, 2, 0x202020);
        break;
    case Sym::Coin:
        Blend(p, 12, 12, 7, Gold);
        Ring(p, 12, 12, 5, 1.2, 0xB08000);
        Line(p, 12, 9, 12, 15, 1.5, 0xB08000);
        break;
    case Sym::Fist:
        Line(p, 5, 18, 18, 5, 3, 0xE0E8F0);
        Line(p, 5, 5, 18, 18, 3, 0xE0E8F0);
        Blend(p, 12, 12, 2.5, Red);
        break;
    case Sym::Person:
        Blend(p, 12, 7, 3.5, 0xF0C8A0);
        Fill(p, 8, 11, 16, 19, 0x3060C0);
        break;
    case Sym::Star:
        for (int i = 0; i < 5; ++i) {
            // Five spokes 72 degrees apart, the first pointing straight up (−π/2), each 8 pixels
            // long.
            const double a = i * 2 * 3.14159265 / 5 - 3.14159265 / 2;
            Line(p, 12, 12, 12 + 8 * std::cos(a), 12 + 8 * std::sin(a), 2.5, Gold);
        }
        break;
    case Sym::Book:
        Fill(p, 5, 6, 18, 18, 0x8B2020);
        Fill(p, 7, 7, 17, 16, 0xF8F0E0);
        Line(p, 12, 7, 12, 16, 1, 0x8B2020);
        break;
    case Sym::Eye:
        for (int x = 4; x <= 19; ++x) {
            // The lens's half-height follows a sine over x: near 0 at x = 4 and 19, 5 at x = 11.5;
            // each column is painted from 12 − h to 12 + h, and the iris and pupil are drawn over
            // it.
            const double h = 5 * std::sin((x - 3.5) / 16.0 * 3.14159265);
            for (int y = static_cast<int>(12 - h); y <= static_cast<int>(12 + h); ++y)
                p.Set(x, y, Ink);
        }
        Blend(p, 12, 12, 3, 0x2050A0);
        Blend(p, 12, 12, 1.3, 0x000000);
        break;
    case Sym::Magnifier:
        Ring(p, 10, 10, 5, 2, Ink);
        Line(p, 14, 14, 19, 19, 3, Wood);
        break;
    case Sym::Lock:  // a gold padlock, its shackle shut
        Ring(p, 11.5, 10.5, 4, 1.8, 0xC0C0C0);
        Fill(p, 6, 11, 17, 19, Gold);
        Fill(p, 11, 14, 12, 16, 0x202020);
        break;
    case Sym::OpenLock:  // a green padlock, its shackle raised and swung aside, one leg free
        Line(p, 4, 9, 4, 6, 1.8, 0xC0C0C0);
        Line(p, 4, 6, 5, 3.5, 1.8, 0xC0C0C0);
        Line(p, 5, 3.5, 7.5, 2.5, 1.8, 0xC0C0C0);
        Line(p, 7.5, 2.5, 10, 3.5, 1.8, 0xC0C0C0);
        Line(p, 10, 3.5, 11, 6, 1.8, 0xC0C0C0);
        Line(p, 11, 6, 11, 12, 1.8, 0xC0C0C0);
        Fill(p, 8, 11, 19, 19, 0x40B850);
        Frame(p, 8, 11, 19, 19, 0x1E6E2A);
        Fill(p, 13, 14, 14, 16, 0x202020);
        break;
    case Sym::Gem:
        Line(p, 6, 10, 12, 18, 2, 0x40E0FF);
        Line(p, 18, 10, 12, 18, 2, 0x40E0FF);
        Line(p, 6, 10, 9, 6, 2, 0x40E0FF);
        Line(p, 18, 10, 15, 6, 2, 0x40E0FF);
        Line(p, 9, 6, 15, 6, 2, 0x40E0FF);
        Line(p, 6, 10, 18, 10, 1.5, 0x40E0FF);
        break;
    case Sym::Pin:
        Blend(p, 12, 9, 4.5, Red);
        Blend(p, 12, 9, 1.5, Ink);
        Line(p, 12, 13, 12, 20, 2, Red);
        break;
    case Sym::Wand:
        Line(p, 5, 19, 15, 9, 2.5, Wood);
        Blend(p, 17, 7, 3.5, accent);
        Line(p, 17, 2, 17, 12, 1, accent);
        Line(p, 12, 7, 22, 7, 1, accent);
        break;
    case Sym::Key:
        Ring(p, 8, 14, 3.5, 2, accent);
        Line(p, 11, 14, 19, 14, 2, accent);
        Line(p, 17, 14, 17, 18, 2, accent);
        break;
    case Sym::Map:
        for (int i = 0; i <= 3; ++i) {
            // Four lines each way, 4.5 pixels apart, from 5 to 18.5, making a three-by-three grid.
            Line(p, 5 + i * 4.5, 5, 5 + i * 4.5, 19, 1, Ink);
            Line(p, 5, 5 + i * 4.5, 19, 5 + i * 4.5, 1, Ink);
        }
        break;
    case Sym::Turn:
        Ring(p, 12, 12, 6, 2, Ink);
        Arrow(p, 16, 4, 18, 9, Ink);
        break;
    case Sym::North:
        Arrow(p, 12, 19, 12, 5, Ink);
        break;
    case Sym::Envelope:
        Fill(p, 4, 7, 19, 17, Ink);
        Line(p, 4, 7, 12, 13, 1.2, 0x606060);
        Line(p, 19, 7, 12, 13, 1.2, 0x606060);
        break;
    case Sym::Speaker:
        Fill(p, 4, 10, 8, 14, Ink);
        Line(p, 8, 12, 14, 6, 2, Ink);
        Line(p, 8, 12, 14, 18, 2, Ink);
        Line(p, 14, 6, 14, 18, 2, Ink);
        Ring(p, 14, 12, 6, 1, Ink);
        break;
    case Sym::Tabs:
        Fill(p, 3, 7, 8, 10, Ink);
        Fill(p, 9, 7, 14, 10, 0xC0C0C0);
        Fill(p, 15, 7, 20, 10, 0xC0C0C0);
        Fill(p, 3, 10, 20, 18, Ink);
        break;
    case Sym::Plug:
        Fill(p, 8, 9, 15, 15, 0xC0C0C0);
        Line(p, 10, 4, 10, 9, 1.5, Gold);
        Line(p, 13, 4, 13, 9, 1.5, Gold);
        Line(p, 11.5, 15, 11.5, 20, 2, 0x202020);
        break;
    case Sym::Door:
        Fill(p, 7, 4, 17, 20, Wood);
        Blend(p, 15, 12, 1.2, Gold);
        break;
    case Sym::Page:
        Fill(p, 6, 4, 17, 20, Ink);
        for (int y = 7; y <= 17; y += 3)
            Line(p, 8, y, 15, y, 1, 0x707070);
        break;
    case Sym::Scissors:
        Ring(p, 8, 17, 2.5, 1.5, Ink);
        Ring(p, 16, 17, 2.5, 1.5, Ink);
        Line(p, 9, 15, 16, 4, 1.5, Ink);
        Line(p, 15, 15, 8, 4, 1.5, Ink);
        break;
    case Sym::Clipboard:
        Fill(p, 6, 5, 17, 20, Wood);
        Fill(p, 8, 8, 15, 18, Ink);
        Fill(p, 9, 3, 14, 6, 0xC0C0C0);
        break;
    case Sym::Camera:
        Fill(p, 4, 8, 19, 18, 0x303030);
        Fill(p, 8, 6, 12, 8, 0x303030);
        Ring(p, 12, 13, 3.5, 1.5, Ink);
        break;
    case Sym::Gear:
        Ring(p, 12, 12, 5, 3, 0xC0C0C0);
        for (int i = 0; i < 8; ++i) {
            // Eight teeth 45 degrees apart, each from radius 6 to 8.5 outside the ring.
            const double a = i * 3.14159265 / 4;
            Line(p, 12 + 6 * std::cos(a), 12 + 6 * std::sin(a), 12 + 8.5 * std::cos(a), 12 + 8.5 * std::sin(a), 2.5,
                 0xC0C0C0);
        }
        break;
    case Sym::Folder:
        Fill(p, 4, 7, 10, 9, Gold);
        Fill(p, 4, 9, 19, 18, Gold);
        Frame(p, 4, 9, 19, 18, 0xB08000);
        break;
    case Sym::Note:
        Blend(p, 9, 17, 2.5, Ink);
        Line(p, 11, 17, 11, 5, 1.5, Ink);
        Line(p, 11, 5, 16, 8, 2, Ink);
        break;
    case Sym::Globe:
        Ring(p, 12, 12, 7, 1.5, Ink);
        Line(p, 5, 12, 19, 12, 1, Ink);
        Ring(p, 12, 12, 3.5, 1, Ink);
        break;
    case Sym::Shield:
        Fill(p, 6, 5, 17, 12, 0x3070D0);
        Line(p, 6, 12, 11.5, 19, 2.5, 0x3070D0);
        Line(p, 17, 12, 11.5, 19, 2.5, 0x3070D0);
        Fill(p, 8, 12, 15, 14, 0x3070D0);
        break;
    case Sym::Hammer:
        Fill(p, 6, 5, 17, 9, 0x909090);
        Line(p, 11.5, 9, 11.5, 20, 2.5, Wood);
        break;
    case Sym::Cloud:
        Blend(p, 9, 13, 4, Ink);
        Blend(p, 15, 13, 4, Ink);
        Blend(p, 12, 10, 4, Ink);
        break;
    case Sym::Figure:
        Blend(p, 12, 6, 2.5, Ink);
        Line(p, 12, 9, 12, 15, 2, Ink);
        Line(p, 7, 11, 17, 11, 2, Ink);
        Line(p, 12, 15, 8, 20, 2, Ink);
        Line(p, 12, 15, 16, 20, 2, Ink);
        break;
    case Sym::Sort:
        for (int i = 0; i < 4; ++i)
            Fill(p, 5, 5 + i * 4, 7 + i * 4, 6 + i * 4, Ink);
        break;
    case Sym::Bell:
        Blend(p, 12, 11, 5.5, Gold);
        Fill(p, 6, 11, 18, 16, Gold);
        Blend(p, 12, 18, 1.5, Gold);
        break;
    }
}

// What a button shows: a pictogram, an arrow or a cross over it, and a label.
enum class Mark { None, Up, Down, Cross, Plus, Back, Question, Bang };

struct TButtonLook {
    Sym symbol;
    Mark mark;
    const char* label;  // up to three characters of the 3 x 5 font; big when alone
};

// Drawn after the pictogram, so the mark lies on top; the arrows and plus sit at the right or
// bottom, and the question mark and exclamation mark are font glyphs at scale 1 near the top
// right.
void DrawMark(TPicture& p, Mark m)
{
    switch (m) {
    case Mark::None: break;
    case Mark::Up: Arrow(p, 19, 21, 19, 12, 0x40FF40); break;
    case Mark::Down: Arrow(p, 19, 12, 19, 21, 0xFF8040); break;
    case Mark::Cross:
        Line(p, 4, 4, 20, 20, 2.5, Red);
        Line(p, 20, 4, 4, 20, 2.5, Red);
        break;
    case Mark::Plus:
        Line(p, 18, 13, 18, 21, 2.5, 0x40FF40);
        Line(p, 14, 17, 22, 17, 2.5, 0x40FF40);
        break;
    case Mark::Back: Arrow(p, 21, 18, 13, 18, 0x40FF40); break;
    case Mark::Question: Label(p, "?", 17, 3, 1, Gold); break;
    case Mark::Bang: Label(p, "!", 18, 3, 1, Gold); break;
    }
}

// What each action's button shows.
const std::map<std::string, TButtonLook>& Looks()
{
    using S = Sym;
    using M = Mark;
    // Keyed by the names the command table stringizes; an action missing here gets the fallback
    // look in ButtonPicture.
    static const std::map<std::string, TButtonLook> looks = {
        {"Equip", {S::Sword, M::Up, ""}}, {"Unequip", {S::Sword, M::Down, ""}},
        {"Read", {S::Sign, M::None, "RD"}}, {"Write", {S::Pen, M::None, ""}}, {"Erase", {S::Sign, M::Cross, ""}},
        {"Board", {S::Sign, M::Bang, ""}}, {"Get", {S::Bag, M::Up, ""}}, {"Put", {S::Bag, M::Down, ""}},
        {"Use", {S::Bag, M::None, "USE"}}, {"Sort", {S::Sort, M::None, ""}}, {"FloorItem", {S::Bag, M::Bang, ""}},
        {"Spells", {S::Book, M::None, ""}}, {"Pay", {S::Coin, M::None, ""}}, {"Hit", {S::Fist, M::None, ""}},
        {"Check", {S::Person, M::Question, ""}}, {"Skills", {S::Shield, M::None, ""}},
        {"WizardEye", {S::Globe, M::None, "WE"}}, {"PartyEye", {S::Eye, M::None, "P"}},
        {"EagleEye", {S::Eye, M::None, "E"}}, {"Identify", {S::Person, M::None, "ID"}},
        {"Search", {S::Magnifier, M::None, "S"}}, {"WizardLock", {S::Lock, M::None, ""}},
        {"Unlock", {S::OpenLock, M::None, ""}}, {"Detect", {S::Magnifier, M::Question, ""}},
        {"Create", {S::Star, M::Plus, ""}}, {"Analyze", {S::Book, M::Question, ""}},
        {"Forget", {S::Book, M::Cross, ""}}, {"Call", {S::Pin, M::None, ""}}, {"Return", {S::Pin, M::Back, ""}},
        {"Cast", {S::Wand, M::None, ""}}, {"Cast1", {S::Wand, M::None, "1"}}, {"Cast2", {S::Wand, M::None, "2"}},
        {"Cast3", {S::Wand, M::None, "3"}}, {"Cast4", {S::Wand, M::None, "4"}}, {"Cast5", {S::Wand, M::None, "5"}},
        {"Cast6", {S::Wand, M::None, "6"}}, {"Cast7", {S::Wand, M::None, "7"}},
        {"CastF1", {S::Wand, M::None, "F1"}}, {"CastF2", {S::Wand, M::None, "F2"}},
        {"CastF3", {S::Wand, M::None, "F3"}}, {"CastF4", {S::Wand, M::None, "F4"}},
        {"CastF5", {S::Wand, M::None, "F5"}}, {"CastF6", {S::Wand, M::None, "F6"}},
        {"CastF7", {S::Wand, M::None, "F7"}}, {"ShortcutF08", {S::Key, M::None, "F8"}},
        {"ShortcutF09", {S::Key, M::None, "F9"}}, {"ShortcutF10", {S::Key, M::None, "F10"}},
        {"ShortcutF11", {S::Key, M::None, "F11"}}, {"ShortcutF12", {S::Key, M::None, "F12"}},
        {"WizardLight", {S::Globe, M::None, "LV"}}, {"EagleEyeText", {S::Eye, M::None, "T"}},
        {"List", {S::Globe, M::None, "LS"}}, {"Destroy", {S::Hammer, M::None, ""}},
        {"ChargeSpell", {S::Gem, M::None, ""}}, {"Appear", {S::Figure, M::Up, ""}},
        {"Disappear", {S::Figure, M::Down, ""}}, {"M5x5", {S::Map, M::None, "5"}}, {"M7x7", {S::Map, M::None, "7"}},
        {"MTurn", {S::Turn, M::None, ""}}, {"MSolid", {S::North, M::None, "N"}},
        {"NewPrivWindow", {S::Envelope, M::None, ""}}, {"Loud", {S::Speaker, M::None, ""}},
        {"AllTabSend", {S::Tabs, M::None, "ALL"}}, {"Open", {S::Plug, M::Plus, ""}},
        {"Close", {S::Plug, M::Down, ""}}, {"ForceClose", {S::Plug, M::Cross, ""}},
        {"AllOpen", {S::Plug, M::Plus, "ALL"}}, {"AllClose", {S::Plug, M::Down, "ALL"}},
        {"AllForceClose", {S::Plug, M::Cross, "ALL"}}, {"CloseTab", {S::Tabs, M::Cross, ""}},
        {"Exit", {S::Door, M::None, ""}}, {"CreateCharacter", {S::Figure, M::Plus, ""}},
        {"LogDelete", {S::Page, M::Cross, ""}}, {"LogCut", {S::Scissors, M::None, ""}},
        {"LogCopy", {S::Clipboard, M::None, ""}}, {"LogCopyTag", {S::Clipboard, M::None, "<>"}},
        {"LogCopyNoTag", {S::Clipboard, M::None, "NT"}}, {"LogToInput", {S::Page, M::Down, ""}},
        {"LogSendLn", {S::Page, M::None, "SAY"}}, {"LogDispTag", {S::Page, M::None, "<>"}},
        {"LogTagDeleteAlways", {S::Page, M::None, "<>-"}}, {"LogTagDeleteCutCopy", {S::Scissors, M::None, "<>"}},
        {"LogTimeDelete", {S::Page, M::None, "TM"}}, {"LogNameDelete", {S::Page, M::None, "NM"}},
        {"LogTagCancel", {S::Page, M::None, "/*"}}, {"LogBufferSave", {S::Folder, M::None, "LOG"}},
        {"SSMap", {S::Camera, M::None, "M"}}, {"SSEagleEye", {S::Camera, M::None, "E"}},
        {"ReadConfigFile", {S::Gear, M::None, "RD"}}, {"EditConfigFile", {S::Gear, M::None, "ED"}},
        {"OpenConfigFolder", {S::Folder, M::None, "CF"}}, {"InitializeConfig", {S::Gear, M::Back, ""}},
        {"InitializeGraCache", {S::Map, M::Back, ""}}, {"EditTalkAdd", {S::Pen, M::Plus, ""}},
        {"LogAutoSave", {S::Folder, M::None, "AS"}}, {"LogScrollStop", {S::Page, M::None, "STP"}},
        {"PlayBGM", {S::Note, M::None, ""}}, {"KarvelUpdate", {S::Cloud, M::Down, ""}},
        {"KarvelUpdateCheck", {S::Cloud, M::Question, ""}}, {"NextTab", {S::Tabs, M::None, ">"}},
        {"PrevTab", {S::Tabs, M::None, "<"}}, {"OpenFolder", {S::Folder, M::None, ""}},
        {"AltG", {S::Speaker, M::None, "G"}}, {"SafetyButton", {S::Bell, M::None, ""}},
        {"ShowDatabase", {S::Book, M::None, "DB"}}, {"VersionInfo", {S::Page, M::None, "VER"}},
        {"MEdit", {S::Pen, M::None, "ME"}}, {"DispMap", {S::Map, M::None, ""}},
    };
    return looks;
}

// The action's pictogram on a rounded square in its group's colour, with its mark and label.
TPicture ButtonPicture(const std::string& name, int number)
{
    // The picture starts in the mask colour. The two overlapping dark fills leave the outer border
    // and the four corner pixels such as (1, 1) in it, which rounds the square; the group colour
    // then fills 2 to 21, leaving a one-pixel dark edge.
    TPicture p(24, 24, MaskColour);
    Fill(p, 2, 1, 21, 22, 0x202020);
    Fill(p, 1, 2, 22, 21, 0x202020);
    Fill(p, 2, 2, 21, 21, GroupColour(number));
    const auto found = Looks().find(name);
    // An unknown action gets no pictogram and the label "?".
    const TButtonLook look = found == Looks().end() ? TButtonLook{Sym::None, Mark::None, "?"} : found->second;
    const std::string label = look.label;
    // A numbered spell or key also gets a colour of its own, so that neighbours tell apart at a
    // glance and not only by their digits.
    static const std::uint32_t numbered[] = {0xFFFFFF, 0xFF5050, 0xFFA030, 0xFFF040, 0x60F060,
                                             0x40E0FF, 0x6080FF, 0xD070FF, 0xFF80C0, 0xC0C0C0};
    const char last = label.empty() ? ' ' : label.back();
    // The accent comes from the label's last character when it is a digit: "F3" gives numbered[3],
    // 0xFFF040; "F10" gives numbered[0], white; "RD" or an empty label gives gold.
    const std::uint32_t accent = last >= '0' && last <= '9' ? numbered[last - '0'] : Gold;
    Draw(p, look.symbol, accent);
    DrawMark(p, look.mark);
    // Without a pictogram the label is centred at scale 2 ("?" is 6 wide, so x = 12 − 3 = 9);
    // labels of up to two characters are drawn at scale 2 from (2, 2); three-character labels such
    // as "ALL" are drawn at scale 1 from (2, 17).
    if (look.symbol == Sym::None)
        Label(p, label, 12 - LabelWidth(label, 2) / 2, 7, 2, Ink);
    else if (label.size() <= 2)
        Label(p, label, 2, 2, 2, Gold);  // big, in the top left corner
    else
        Label(p, label, 2, 17, 1, Gold);
    return p;
}

} // namespace

void WriteButtons(const std::string& skinFolder)
{
    // Everything is written under the skin's Buttons folder.
    const std::filesystem::path folder = std::filesystem::path(skinFolder) / "Buttons";
    // The size lines (the map skin's, when it wrote them first), then one line per action.
    std::string index = "width=24\r\nheight=24\r\n";
    // When an Index.txt already exists, its size lines are kept: the first six characters of each
    // line are lower-cased, so "Width=32" matches. Every other line of the old file is dropped,
    // because the index is rebuilt from the command table below.
    if (std::ifstream existing{folder / "Index.txt", std::ios::binary}) {
        const std::string text{std::istreambuf_iterator<char>(existing), std::istreambuf_iterator<char>()};
        std::string sizes;
        Platform::ForEachLine(text, [&sizes](std::string_view line) {
            std::string key(line.substr(0, 6));
            for (char& c : key)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (key.rfind("width", 0) == 0 || key.rfind("height", 0) == 0)
                sizes.append(line).append("\r\n");
        });
        // If the old file had no size lines, the 24 × 24 defaults stay.
        if (!sizes.empty())
            index = sizes;
    }
    // Each entry of the command table writes its picture and one "Name=Name.bmp" line, in table
    // order; a name listed twice would be written twice.
    for (const TButtonName& button : ButtonNames()) {
        const std::string file = std::string(button.name) + ".bmp";
        WriteFile(folder / file, EncodeBmp(ButtonPicture(button.name, button.number)));
        index += std::string(button.name) + "=" + file + "\r\n";
    }
    // An existing NoImage.bmp is kept; the default one is written only when the file is absent.
    if (!std::filesystem::exists(folder / "NoImage.bmp"))
        WriteFile(folder / "NoImage.bmp", EncodeBmp(NoImagePicture()));
    // Written last, after every picture it names.
    WriteFile(folder / "Index.txt", index);
}

} // namespace SkinGen
