// The map's pictures of the default skin and the demo data set: chips, sprites, the status
// panel's pictures, icons and cursors. All of it is drawn here, pixel by pixel.
#include "tools/skingen/SkinGen.h"

#include "platform/Cp932.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace SkinGen {

namespace {

constexpr double kPi = 3.14159265358979323846;

std::uint32_t Shade(std::uint32_t rgb, double factor)
{
    auto channel = [&](int shift) {
        const double v = ((rgb >> shift) & 0xFF) * factor;
        return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L)) << shift;
    };
    return channel(16) | channel(8) | channel(0);
}

// Calls paint(x, y) for every pixel of the rectangle.
template <class F>
void ForRect(int x0, int y0, int w, int h, F&& paint)
{
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            paint(x, y);
}

void FillRect(TPicture& p, int x0, int y0, int w, int h, std::uint32_t rgb)
{
    ForRect(x0, y0, w, h, [&](int x, int y) { p.Set(x, y, rgb); });
}

void FillDisc(TPicture& p, double cx, double cy, double r, std::uint32_t rgb)
{
    ForRect(static_cast<int>(cx - r - 1), static_cast<int>(cy - r - 1), static_cast<int>(2 * r + 3),
            static_cast<int>(2 * r + 3), [&](int x, int y) {
                if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r)
                    p.Set(x, y, rgb);
            });
}

bool InPolygon(const std::vector<std::pair<double, double>>& poly, double px, double py)
{
    bool inside = false;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const auto [xi, yi] = poly[i];
        const auto [xj, yj] = poly[j];
        if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside;
}

void FillPolygon(TPicture& p, const std::vector<std::pair<double, double>>& poly, std::uint32_t rgb)
{
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (InPolygon(poly, x + 0.5, y + 0.5))
                p.Set(x, y, rgb);
}

// An arrow from the centre of a w x h box pointing at `angle` (0 = up, clockwise).
std::vector<std::pair<double, double>> Arrow(double cx, double cy, double length, double angle)
{
    const std::vector<std::pair<double, double>> shape = {
        {0, -length}, {length * 0.55, -length * 0.1}, {length * 0.2, -length * 0.1}, {length * 0.2, length * 0.8},
        {-length * 0.2, length * 0.8}, {-length * 0.2, -length * 0.1}, {-length * 0.55, -length * 0.1}};
    std::vector<std::pair<double, double>> out;
    const double c = std::cos(angle), s = std::sin(angle);
    for (const auto& [x, y] : shape)
        out.emplace_back(cx + x * c - y * s, cy + x * s + y * c);
    return out;
}

// ---- chips ----

// The 32 x 32 ground square of a chip (y 16 to 47), opaque.
template <class F>
void Ground(TChip& chip, F&& colourAt)
{
    ForRect(0, 16, 32, 32, [&](int x, int y) { chip.Paint(x, y, colourAt(x, y - 16)); });
}

struct TPalette {
    std::uint32_t grass, grassDark, floor, floorLine, water, waterLight, sand, wall, wallLine, wood;
};

TPalette PaletteOf(int variant)
{
    switch (variant) {
    case 1:  // the village: bright grass, warm stone
        return {0x6FA04A, 0x5A8A3A, 0xC8AE82, 0x9C8560, 0x3A7CC4, 0x9CC8F0, 0xE2CC8E, 0xA0522D, 0x6E3A1E, 0x8B5A2B};
    case 2:  // the grove: dark moss, grey stone
        return {0x3E6B2E, 0x2F5423, 0x9A9A8C, 0x6E6E62, 0x24597F, 0x7FB0D0, 0xC9B77A, 0x5F6A6A, 0x3A4242, 0x6B4A2B};
    default:
        return {0x4C8C3A, 0x3F7630, 0xB8A07A, 0x8E7A58, 0x2F6FB5, 0x8FC3EE, 0xDCC587, 0x8D4A2A, 0x5E2F18, 0x7A4E25};
    }
}

TChip Plain(std::uint32_t base, std::uint32_t dot, int step)
{
    TChip chip;
    Ground(chip, [&](int x, int y) { return ((x * 7 + y * 13) % step == 0) ? dot : base; });
    return chip;
}

TChip Floor(const TPalette& c)
{
    TChip chip;
    Ground(chip, [&](int x, int y) { return (x % 16 == 0 || y % 16 == 0) ? c.floorLine : c.floor; });
    return chip;
}

TChip Water(const TPalette& c, int phase)
{
    TChip chip;
    Ground(chip, [&](int x, int y) {
        const int wave = static_cast<int>(std::lround(2 * std::sin((x + phase * 8) * kPi / 8)));
        return ((y + wave) % 8 == 0) ? c.waterLight : c.water;
    });
    return chip;
}

// A block that stands up: opaque over the whole 48 rows.
TChip Tall(std::uint32_t face, std::uint32_t line, int top)
{
    TChip chip;
    ForRect(0, top, 32, 48 - top, [&](int x, int y) {
        const bool mortar = (y - top) % 8 == 0 || ((x + ((y - top) / 8) * 8) % 16 == 0);
        chip.Paint(x, y, mortar ? line : face);
    });
    return chip;
}

// Sand strips of a shore chip. `frame` 1 uses a paler sand.
TChip Shore(const TPalette& c, int kind, int frame)
{
    TChip chip;
    const std::uint32_t sand = frame ? Shade(c.sand, 1.08) : c.sand;
    const int w = 5;
    // Quarters at (16 * (q % 2), 16 + 16 * (q / 2)); each paints the sand of its role.
    auto quarter = [&](int q, bool left, bool right, bool top, bool bottom, int corner) {
        const int qx = 16 * (q % 2), qy = 16 + 16 * (q / 2);
        ForRect(qx, qy, 16, 16, [&](int x, int y) {
            const int lx = x - qx, ly = y - qy;
            bool on = (left && lx < w) || (right && lx >= 16 - w) || (top && ly < w) || (bottom && ly >= 16 - w);
            // corner: 0 none, 1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right blob
            if (corner == 1) on = lx < w && ly < w;
            if (corner == 2) on = lx >= 16 - w && ly < w;
            if (corner == 3) on = lx < w && ly >= 16 - w;
            if (corner == 4) on = lx >= 16 - w && ly >= 16 - w;
            if (on)
                chip.Paint(x, y, ((lx + ly) % 5 == 0) ? Shade(sand, 0.85) : sand);
        });
    };
    if (kind == 0) {  // straight edges: 0 west, 1 east, 2 north, 3 south
        quarter(0, true, false, false, false, 0);
        quarter(1, false, true, false, false, 0);
        quarter(2, false, false, true, false, 0);
        quarter(3, false, false, false, true, 0);
    } else if (kind == 1) {  // outer corners, each at its own place
        quarter(0, true, false, true, false, 0);
        quarter(1, false, true, true, false, 0);
        quarter(2, true, false, false, true, 0);
        quarter(3, false, true, false, true, 0);
    } else {  // inner corners: quarter 3 is drawn top-left, 2 top-right, 1 bottom-left, 0 bottom-right
        quarter(3, false, false, false, false, 1);
        quarter(2, false, false, false, false, 2);
        quarter(1, false, false, false, false, 3);
        quarter(0, false, false, false, false, 4);
    }
    return chip;
}

TChip Tree(const TPalette& c)
{
    TChip chip;
    ForRect(13, 28, 6, 17, [&](int x, int y) { chip.Paint(x, y, c.wood); });
    TPicture crown(32, 48, White);
    FillDisc(crown, 16, 17, 13, Shade(c.grassDark, 0.8));
    FillDisc(crown, 13, 14, 7, c.grassDark);
    ForRect(0, 0, 32, 48, [&](int x, int y) {
        if (crown.At(x, y) != White)
            chip.Paint(x, y, crown.At(x, y));
    });
    return chip;
}

} // namespace

std::vector<TChip> DefaultChips(int variant)
{
    const TPalette c = PaletteOf(variant);
    std::vector<TChip> chips(ChipCount);
    chips[0] = Plain(c.grass, c.grassDark, 11);
    chips[1] = Floor(c);
    chips[2] = Plain(c.grass, 0xE8D040, 9);  // flowers
    chips[3] = Tree(c);
    chips[4] = Water(c, 0);
    chips[5] = Floor(c);  // a bed on the floor
    ForRect(4, 20, 24, 24, [&](int x, int y) { chips[5].Paint(x, y, y < 27 ? 0xF4F4F4 : 0xB03A48); });
    chips[6] = Tall(0x8A8A8A, 0x5A5A5A, 10);   // a stone block
    chips[7] = Tall(c.wall, c.wallLine, 0);    // brick wall
    chips[8] = Plain(c.grass, c.grassDark, 11);  // a fence
    for (const int post : {3, 15, 27})
        ForRect(post, 8, 3, 36, [&](int x, int y) { chips[8].Paint(x, y, c.wood); });
    ForRect(0, 16, 32, 3, [&](int x, int y) { chips[8].Paint(x, y, c.wood); });
    chips[9] = Tall(0xD8D0C0, 0xA89F8A, 4);  // a pillar
    chips[10] = Plain(c.wood, Shade(c.wood, 0.7), 4);  // bridge planks
    chips[11] = Tall(c.wall, c.wallLine, 0);  // a door in the wall
    ForRect(8, 14, 16, 34, [&](int x, int y) { chips[11].Paint(x, y, y == 30 && x == 20 ? 0xE0C040 : c.wood); });
    chips[12] = Tall(Shade(c.wood, 1.2), c.wood, 12);  // a counter
    chips[13] = Tall(c.wall, c.wallLine, 0);  // a thin wall
    chips[14] = Floor(c);  // a marked tile
    for (int i = 4; i < 28; ++i) {
        chips[14].Paint(i, 16 + i, 0x602020);
        chips[14].Paint(31 - i, 16 + i, 0x602020);
    }
    chips[15] = Plain(c.grassDark, Shade(c.grassDark, 0.7), 5);  // a bush, a little taller
    ForRect(2, 10, 28, 6, [&](int x, int y) { chips[15].Paint(x, y, c.grassDark); });
    chips[16] = Floor(c);  // stairs down
    for (int step = 0; step < 4; ++step)
        ForRect(0, 16 + step * 8, 32, 2, [&](int x, int y) { chips[16].Paint(x, y, Shade(c.floorLine, 0.6)); });
    chips[17] = Floor(c);  // stairs up
    for (int step = 0; step < 4; ++step)
        ForRect(0, 22 + step * 8, 32, 2, [&](int x, int y) { chips[17].Paint(x, y, 0xF0E8D8); });
    // 18: the overlay of open ground: a dark rim round the cell.
    ForRect(0, 16, 32, 32, [&](int x, int y) {
        if (x < 2 || x > 29 || y < 18 || y > 45)
            chips[18].Paint(x, y, 0x303030);
    });
    // 19: a red diamond (the eagle-eye's mark).
    ForRect(0, 16, 32, 32, [&](int x, int y) {
        if (std::abs(x - 16) + std::abs(y - 32) < 10)
            chips[19].Paint(x, y, 0xD02020);
    });
    // 20: the overlay of walls: a roof cap over the top of the cell.
    ForRect(0, 0, 32, 24, [&](int x, int y) { chips[20].Paint(x, y, y < 4 ? Shade(c.wallLine, 0.7) : c.wallLine); });
    chips[21] = Plain(0x9B7653, 0x7E5F42, 6);  // dirt
    chips[22] = Plain(c.sand, Shade(c.sand, 0.85), 7);  // sand
    chips[23] = Shore(c, 0, 0);
    chips[24] = Shore(c, 1, 0);
    chips[25] = Shore(c, 2, 0);
    chips[26] = Plain(0xC04010, 0xF08020, 5);  // embers
    chips[27] = Water(c, 1);
    chips[28] = Shore(c, 0, 1);
    chips[29] = Shore(c, 1, 1);
    chips[30] = Shore(c, 2, 1);
    chips[31] = Plain(0x101010, 0x202020, 3);  // not seen yet
    return chips;
}

TPicture ChipSheet(const std::vector<TChip>& chips)
{
    TPicture sheet(1024, 96, Black);
    for (int i = 0; i < ChipCount && i < static_cast<int>(chips.size()); ++i) {
        const int x0 = (i % 16) * ChipWidth, y0 = (i / 16) * ChipHeight;
        for (int y = 0; y < ChipHeight; ++y)
            for (int x = 0; x < ChipWidth; ++x) {
                const bool opaque = chips[i].mask.At(x, y) == White;
                sheet.Set(x0 + x, y0 + y, opaque ? chips[i].picture.At(x, y) : White);
                sheet.Set(512 + x0 + x, y0 + y, opaque ? White : Black);
            }
    }
    return sheet;
}

std::uint32_t CodedColour(int chip, int quarter)
{
    // Red names the chip, green the quarter (4: the rows above the ground), blue a constant.
    return (static_cast<std::uint32_t>(8 * chip + 1) << 16) | (static_cast<std::uint32_t>(40 * quarter + 20) << 8) | 0x55;
}

TPicture CodedChipSheet()
{
    std::vector<TChip> chips(ChipCount);
    for (int i = 0; i < ChipCount; ++i) {
        ForRect(0, 16, 32, 32, [&](int x, int y) { chips[i].Paint(x, y, CodedColour(i, (x / 16) + 2 * ((y - 16) / 16))); });
        if (i == 3 || i == 20)
            ForRect(0, 0, 32, 16, [&](int x, int y) { chips[i].Paint(x, y, CodedColour(i, 4)); });
    }
    // Chip 3 and the overlays are drawn over other chips: keep their ground transparent but a
    // centre block, so that what lies under them shows round it.
    for (const int over : {3, 18, 20}) {
        ForRect(0, 16, 32, 32, [&](int x, int y) {
            if (x < 8 || x >= 24 || y < 24 || y >= 40) {
                chips[over].picture.Set(x, y, White);
                chips[over].mask.Set(x, y, Black);
            }
        });
    }
    return ChipSheet(chips);
}

// ---- sprites ----

namespace {

// Drawing in one 32 x 32 cell of a sprite in the cell's own coordinates; a half-width cell
// squeezes them sideways.
struct TCellPen {
    TPicture& p;
    int x0;
    int y0;
    double sx;

    void Rect(double x, double y, double w, double h, std::uint32_t rgb) const
    {
        const int left = x0 + static_cast<int>(std::floor(x * sx)), right = x0 + static_cast<int>(std::ceil((x + w) * sx));
        for (int py = static_cast<int>(y); py < static_cast<int>(y + h); ++py)
            for (int px = left; px < std::max(right, left + 1); ++px)
                if (py >= 0 && py < 32)
                    p.Set(px, y0 + py, rgb);
    }
    void Disc(double cx, double cy, double r, std::uint32_t rgb) const
    {
        for (int py = 0; py < 32; ++py)
            for (int lx = 0; lx < 32; ++lx)
                if (std::hypot(lx + 0.5 - cx, py + 0.5 - cy) <= r)
                    p.Set(x0 + static_cast<int>(lx * sx), y0 + py, rgb);
    }
    void Dot(double x, double y, std::uint32_t rgb) const { Rect(x, y, 1.5, 1.5, rgb); }
};

// A person: hair at the back, a face at the front, a profile with one eye and the nose to the
// side it looks to; the two frames swap the legs and swing the arms.
void DrawPerson(const TCellPen& c, int facing, int frame, std::uint32_t body, std::uint32_t accent)
{
    const std::uint32_t skin = 0xF0C8A0, hair = Shade(accent, 0.55), eye = 0x202020, legs = Shade(body, 0.55);
    const int step = frame ? 3 : 0;
    // legs: apart in one frame, together and shifted in the other
    if (facing == 0 || facing == 2) {
        c.Rect(11, 24, 4, frame ? 5 : 8, legs);
        c.Rect(17, 24, 4, frame ? 8 : 5, legs);
    } else {
        const double dir = facing == 1 ? 1 : -1;
        c.Rect(14 + dir * step, 24, 4, 8, legs);
        c.Rect(14 - dir * step, 24, 4, 7, Shade(legs, 0.8));
    }
    // body with a belt
    c.Rect(10, 13, 12, 12, body);
    c.Rect(10, 19, 12, 2, accent);
    // arms
    if (facing == 0 || facing == 2) {
        c.Rect(7, frame ? 13 : 15, 3, 8, Shade(body, 0.8));
        c.Rect(22, frame ? 15 : 13, 3, 8, Shade(body, 0.8));
    } else {
        const double dir = facing == 1 ? 1 : -1;
        c.Rect(15 + dir * (frame ? 5 : 1), 15, 3, 7, Shade(body, 0.8));
    }
    // head
    c.Disc(16, 8, 6, facing == 0 ? hair : skin);
    if (facing == 0) {
        c.Rect(11, 10, 10, 3, hair);
    } else if (facing == 2) {
        c.Rect(10, 2, 12, 3, hair);
        c.Dot(13, 8, eye);
        c.Dot(18, 8, eye);
        c.Rect(14.5, 11, 3, 1, 0xB04040);
    } else {
        const double dir = facing == 1 ? 1 : -1;
        c.Rect(facing == 1 ? 10 : 14, 2, 8, 3, hair);
        c.Rect(facing == 1 ? 10 : 19, 4, 3, 6, hair);
        c.Dot(16 + dir * 3, 7, eye);
        c.Rect(16 + dir * 6 - (dir < 0 ? 1 : 0), 9, 2, 2, skin);  // the nose
    }
}

// A signboard on its post: writing on the front, planks at the back, a thin edge from the
// sides; a paper pinned to it lifts in the wind in the second frame.
void DrawSignboard(const TCellPen& c, int facing, int frame, std::uint32_t body, std::uint32_t accent)
{
    const std::uint32_t post = Shade(body, 0.6);
    c.Rect(14, 14, 4, 18, post);
    if (facing == 1 || facing == 3) {
        c.Rect(13, 3, 6, 14, body);
        c.Rect(facing == 1 ? 17 : 13, 3, 2, 14, Shade(body, 0.7));
        c.Rect(facing == 1 ? 19 : 11, frame ? 4 : 6, 2, 6, accent);  // the paper's edge
        return;
    }
    c.Rect(3, 3, 26, 14, body);
    c.Rect(3, 3, 26, 1, Shade(body, 0.6));
    c.Rect(3, 16, 26, 1, Shade(body, 0.6));
    if (facing == 2) {
        for (int row = 0; row < 3; ++row)
            c.Rect(6, 6 + row * 3.5, row == 2 ? 12 : 20, 1.5, 0x302010);
        c.Rect(22, frame ? 4 : 6, 5, 6, accent);
        if (frame)
            c.Rect(26, 3, 2, 2, accent);
    } else {
        for (int row = 1; row < 3; ++row)
            c.Rect(3, 3 + row * 4.5, 26, 1, Shade(body, 0.75));
        c.Rect(14, 5, 4, 3, post);  // the back of the post's top
        c.Rect(4, frame ? 1 : 2, 5, frame ? 2 : 1, accent);  // the paper's top edge over the board
    }
}

// A lantern on a pole; its flame flickers between the frames, and its window shows on the
// side that faces the viewer.
void DrawLantern(const TCellPen& c, int facing, int frame, std::uint32_t body, std::uint32_t accent)
{
    const std::uint32_t pole = 0x4A3020, frameColour = Shade(body, 0.45);
    c.Rect(15, 16, 3, 16, pole);
    c.Rect(11, 29, 11, 3, pole);
    c.Rect(10, 3, 13, 2, frameColour);   // roof
    c.Rect(11, 5, 11, 11, frameColour);  // box
    const std::uint32_t glow = frame ? accent : Shade(body, 1.2);
    if (facing == 0) {
        c.Rect(13, 7, 7, 7, Shade(frameColour, 0.7));  // the back is shut
        c.Rect(15, 9, 3, 3, glow);
        return;
    }
    const double left = facing == 1 ? 15 : facing == 3 ? 12 : 13;
    c.Rect(left, 7, facing == 2 ? 7 : 6, 7, glow);
    // the flame: tall and narrow, then low and wide
    c.Rect(left + 2, frame ? 8 : 9, frame ? 2 : 3, frame ? 5 : 3, frame ? 0xFFF0A0 : 0xFF6010);
}

// An object: a pot on the ground, its handle turned with the facing; a glint moves across it
// between the frames.
void DrawObject(const TCellPen& c, int facing, int frame, std::uint32_t body, std::uint32_t accent)
{
    c.Disc(16, 22, 8, body);
    c.Rect(11, 12, 10, 4, Shade(body, 0.8));
    c.Rect(10, 11, 12, 2, accent);
    if (facing == 1)
        c.Rect(23, 17, 3, 6, accent);
    else if (facing == 3)
        c.Rect(6, 17, 3, 6, accent);
    else if (facing == 2)
        c.Rect(14, 20, 4, 4, Shade(body, 0.6));
    c.Dot(frame ? 19 : 12, frame ? 18 : 20, 0xFFFFFF);
}

// A beast on four legs, seen from behind, the side or the front; it trots in two frames.
void DrawBeast(const TCellPen& c, int facing, int frame, std::uint32_t body, std::uint32_t accent)
{
    const std::uint32_t legs = Shade(body, 0.6);
    if (facing == 1 || facing == 3) {
        const double dir = facing == 1 ? 1 : -1;
        c.Rect(6, 14, 20, 9, body);
        for (int i = 0; i < 2; ++i) {
            c.Rect(8 + i * 12 + (frame ? 2 : 0), 23, 3, 8, legs);
            c.Rect(10 + i * 12 - (frame ? 2 : 0), 23, 3, 7, Shade(legs, 0.8));
        }
        c.Disc(16 + dir * 11, 12, 5, body);
        c.Dot(16 + dir * 13, 11, 0x202020);
        c.Rect(16 - dir * 12 - 1, 13 - (frame ? 2 : 0), 3, 3, accent);  // tail
    } else {
        c.Rect(9, 12, 14, 13, body);
        c.Rect(10, 25, 3, frame ? 6 : 7, legs);
        c.Rect(19, 25, 3, frame ? 7 : 6, legs);
        c.Disc(16, 10, 6, facing == 0 ? Shade(body, 0.8) : body);
        c.Rect(10, 3, 3, 4, accent);
        c.Rect(19, 3, 3, 4, accent);
        if (facing == 2) {
            c.Dot(13, 9, 0x202020);
            c.Dot(18, 9, 0x202020);
        } else {
            c.Rect(15, 20 + (frame ? 2 : 0), 2, 5, accent);  // tail
        }
    }
}

// A floating spirit or a spell's spark: a glow that pulses, with eyes on the side it faces.
void DrawSpirit(const TCellPen& c, int facing, int frame, std::uint32_t body, std::uint32_t accent)
{
    const double r = frame ? 9 : 7;
    const double lift = frame ? 2 : 0;
    c.Disc(16, 15 - lift, r, body);
    c.Disc(16, 15 - lift, r - 3, facing == 0 ? Shade(body, 0.8) : Shade(body, 1.3));
    // its strands trail behind it
    const double trail = facing == 1 ? -3 : facing == 3 ? 3 : 0;
    for (int i = 0; i < 3; ++i)
        c.Rect(10 + i * 5 + trail, 23 - lift, 2, frame ? 6 : 8, accent);
    if (facing == 2) {
        c.Rect(12, 12 - lift, 2, 2, 0x202020);
        c.Rect(18, 12 - lift, 2, 2, 0x202020);
        c.Rect(15, 16 - lift, 2, 1, 0x202020);
    } else if (facing != 0) {
        c.Rect(facing == 1 ? 19 : 11, 12 - lift, 2, 2, 0x202020);
    }
}

} // namespace

TPicture Sprite(SpriteShape shape, std::uint32_t body, std::uint32_t accent)
{
    TPicture p(SpriteWidth, SpriteHeight, MaskColour);
    for (int facing = 0; facing < 4; ++facing) {  // back, right, front, left
        for (int cell = 0; cell < 4; ++cell) {
            const bool half = cell < 2;
            const TCellPen pen{p, half ? cell * 16 : 32 + (cell - 2) * 32, facing * 32, half ? 0.5 : 1.0};
            const int frame = cell % 2;
            switch (shape) {
            case SpriteShape::Person: DrawPerson(pen, facing, frame, body, accent); break;
            case SpriteShape::Signboard: DrawSignboard(pen, facing, frame, body, accent); break;
            case SpriteShape::Lantern: DrawLantern(pen, facing, frame, body, accent); break;
            case SpriteShape::Object: DrawObject(pen, facing, frame, body, accent); break;
            case SpriteShape::Beast: DrawBeast(pen, facing, frame, body, accent); break;
            case SpriteShape::Spirit: DrawSpirit(pen, facing, frame, body, accent); break;
            }
        }
    }
    return p;
}

TPicture Sprite(std::uint32_t body, std::uint32_t accent)
{
    return Sprite(SpriteShape::Person, body, accent);
}

std::vector<std::pair<std::string, std::string>> CharaIndexUtf8()
{
    return {{"人・銅像", "Human.bmp"},           {"知的生物", "Folk.bmp"},         {"獣", "Beast.bmp"},
            {"狂戦士", "Berserker.bmp"},          {"魔法生物", "MagicBeing.bmp"},   {"アンデッド", "Undead.bmp"},
            {"精神体", "Spirit.bmp"},             {"イレイザー", "Eraser.bmp"},     {"setcg使用キャラ", "SetCg.bmp"},
            {"生物", "Creature.bmp"},             {"看板", "Signboard.bmp"},        {"魔法エフェクト", "Effect.bmp"},
            {"アニメオブジェ", "AnimObject.bmp"}, {"アニメなしオブジェ", "Object.bmp"}};
}

namespace {

// The shape of each of the 14 figure types, in the index's order.
SpriteShape SpriteShapeOf(int index)
{
    static const SpriteShape shapes[] = {
        SpriteShape::Person, SpriteShape::Person, SpriteShape::Beast,     SpriteShape::Person, SpriteShape::Spirit,
        SpriteShape::Person, SpriteShape::Spirit, SpriteShape::Spirit,    SpriteShape::Person, SpriteShape::Beast,
        SpriteShape::Signboard, SpriteShape::Spirit, SpriteShape::Lantern, SpriteShape::Object};
    return shapes[index % 14];
}

std::pair<std::uint32_t, std::uint32_t> SpriteColours(int index)
{
    static const std::uint32_t bodies[] = {0x3060C0, 0x40A060, 0x8B5A2B, 0xC03030, 0x9040C0, 0x707070, 0xA0D0F0,
                                           0x202020, 0xD09020, 0x60A0A0, 0xB08050, 0xF060A0, 0x50C0C0, 0x909060};
    static const std::uint32_t accents[] = {0xF0E040, 0xF0F0F0, 0x503010, 0x301010, 0xF0C0F0, 0x40F040, 0x2050A0,
                                            0xF02020, 0x203080, 0x305050, 0x503010, 0xFFFFFF, 0x104040, 0x404020};
    return {bodies[index % 14], accents[index % 14]};
}

} // namespace

// ---- status panel pictures ----

TPicture DirectionPicture()
{
    TPicture p(400, 50, White);
    for (int cell = 0; cell < 8; ++cell) {
        TPicture c(50, 50, White);
        FillDisc(c, 25, 25, 23, 0x4A4A4A);
        FillDisc(c, 25, 25, 20, 0xE8E0C8);
        FillPolygon(c, Arrow(25, 25, 17, cell * kPi / 4), 0xC02828);
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 50; ++x)
                p.Set(cell * 50 + x, y, c.At(x, y));
    }
    return p;
}

TPicture HpMpPanelPicture()
{
    TPicture p(20, 50, MaskColour);
    FillRect(p, 1, 6, 18, 19, 0x3A3A46);
    FillRect(p, 1, 29, 18, 19, 0x3A3A46);
    // "H" and "M" in two-pixel strokes
    FillRect(p, 5, 10, 2, 11, 0xF05050);
    FillRect(p, 13, 10, 2, 11, 0xF05050);
    FillRect(p, 5, 15, 10, 2, 0xF05050);
    FillRect(p, 4, 33, 2, 11, 0x5080F0);
    FillRect(p, 14, 33, 2, 11, 0x5080F0);
    for (int i = 0; i < 5; ++i) {
        FillRect(p, 6 + i, 34 + i, 1, 2, 0x5080F0);
        FillRect(p, 13 - i, 34 + i, 1, 2, 0x5080F0);
    }
    return p;
}

TPicture StatusPicture()
{
    TPicture p(200, 50, MaskColour);
    for (int cell = 0; cell < 2; ++cell) {
        const int x0 = cell * 100;
        FillRect(p, x0, 0, 100, 33, 0x2E2E3A);
        FillRect(p, x0 + 1, 1, 98, 31, 0x44445A);
        for (const int bx : {0, 25}) {
            const bool pressed = cell == 1;
            FillRect(p, x0 + bx, 35, 24, 15, pressed ? 0x3A3A3A : 0xD8D8D8);
            FillRect(p, x0 + bx + 1, 36, 22, 13, pressed ? 0x707070 : 0xB0B0C0);
            FillRect(p, x0 + bx + (pressed ? 8 : 7), pressed ? 41 : 40, 8, 3, bx == 0 ? 0x2050C0 : 0xC05020);
        }
    }
    return p;
}

TPicture ItemsPicture()
{
    TPicture p(1024, 64, White);
    static const std::uint32_t colours[] = {0xE04040, 0x40A0E0, 0x40C040, 0xE0C040, 0xC040C0, 0x40C0C0, 0xE08040, 0x8080E0};
    for (int icon = 0; icon < 32; ++icon) {
        TPicture c(32, 32, White);
        const std::uint32_t colour = colours[icon % 8];
        switch (icon / 8) {
        case 0:  // markers: a flag
            FillRect(c, 8, 4, 2, 24, 0x303030);
            FillPolygon(c, {{10, 4}, {26, 9}, {10, 14}}, colour);
            break;
        case 1:  // state icons: a disc with a dot
            FillDisc(c, 16, 16, 9, colour);
            FillDisc(c, 16, 16, 3, 0x202020);
            break;
        case 2:  // a diamond
            FillPolygon(c, {{16, 4}, {28, 16}, {16, 28}, {4, 16}}, colour);
            break;
        default:  // a star of two squares
            FillRect(c, 9, 9, 14, 14, colour);
            FillPolygon(c, {{16, 5}, {27, 16}, {16, 27}, {5, 16}}, Shade(colour, 0.8));
            break;
        }
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const bool opaque = c.At(x, y) != White;
                p.Set(icon * 32 + x, y, opaque ? c.At(x, y) : White);
                p.Set(icon * 32 + x, 32 + y, opaque ? White : Black);
            }
    }
    return p;
}

TPicture StatusBarImagePicture()
{
    TPicture p(162, 18, 0xD4D0C8);
    static const std::uint32_t conditions[] = {0x8040C0, 0x40A040, 0xC0A020, 0x2080C0, 0xC03030};
    for (int cell = 0; cell < 5; ++cell)
        FillDisc(p, cell * 18 + 9, 9, 7, conditions[cell]);
    // 5 and 6: the Safety panel, 7 and 8 the same held down.
    for (int cell = 5; cell < 9; ++cell) {
        const bool pressed = cell >= 7;
        FillRect(p, cell * 18, 1, 18, 16, pressed ? 0x808080 : 0xF0F0F0);
        FillRect(p, cell * 18 + 1, 2, 16, 14, pressed ? 0xA0A0A0 : 0xD4D0C8);
    }
    FillPolygon(p, {{93, 4}, {101, 4}, {101, 10}, {97, 14}, {93, 10}}, 0x3070D0);    // a shield in cell 5
    FillPolygon(p, {{129, 5}, {137, 5}, {137, 11}, {133, 15}, {129, 11}}, 0x2050A0); // cell 7
    return p;
}

TPicture HpMpBarPicture()
{
    TPicture p(400, 31, Black);
    static const std::uint32_t bars[] = {0xD03030, 0xF09030, 0x402020, 0x9030C0,
                                         0x3050D0, 0x60C0F0, 0x202040, 0x30A0A0};
    for (int cell = 0; cell < 8; ++cell) {
        const int x0 = (cell % 4) * 100, y0 = (cell / 4) * 16;
        ForRect(x0, y0, 100, 15, [&](int x, int y) {
            const double light = 1.25 - 0.5 * (y - y0) / 14.0;
            p.Set(x, y, Shade(bars[cell], light));
        });
    }
    return p;
}

TPicture NoImagePicture()
{
    TPicture p(24, 24, 0xC0C0C0);
    FillRect(p, 1, 1, 22, 22, 0xE8E8E8);
    for (int i = 4; i < 20; ++i) {
        p.Set(i, i, 0xA02020);
        p.Set(23 - i, i, 0xA02020);
    }
    return p;
}

// ---- cursors ----

std::string EncodeCursor(const TPicture& picture, const TPicture& opaque, int hotX, int hotY)
{
    const int size = 32;
    std::string image;
    Put32(image, 40);
    Put32(image, size);
    Put32(image, size * 2);  // colour and mask
    Put16(image, 1);
    Put16(image, 32);
    Put32(image, 0);
    Put32(image, size * size * 4 + size * 4);
    Put32(image, 0);
    Put32(image, 0);
    Put32(image, 0);
    Put32(image, 0);
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x) {
            const bool on = opaque.At(x, y) == White;
            const std::uint32_t rgb = on ? picture.At(x, y) : 0;
            Put32(image, (on ? 0xFF000000u : 0u) | rgb);  // BGRA in little-endian order
        }
    for (int y = size - 1; y >= 0; --y) {
        std::uint32_t bits = 0;
        for (int x = 0; x < size; ++x)
            if (opaque.At(x, y) != White)
                bits |= 0x80000000u >> x;
        image += static_cast<char>(bits >> 24);
        image += static_cast<char>(bits >> 16);
        image += static_cast<char>(bits >> 8);
        image += static_cast<char>(bits);
    }
    std::string out;
    Put16(out, 0);
    Put16(out, 2);  // a cursor
    Put16(out, 1);
    out += static_cast<char>(size);
    out += static_cast<char>(size);
    out += '\0';
    out += '\0';
    Put16(out, static_cast<unsigned>(hotX));
    Put16(out, static_cast<unsigned>(hotY));
    Put32(out, static_cast<std::uint32_t>(image.size()));
    Put32(out, 22);
    return out + image;
}

namespace {

// The opaque pixel of the outline that lies farthest in the direction (dx, dy), among the
// columns xMin to xMax: the tip an arrow points with.
std::pair<int, int> TipOf(const TPicture& outline, double dx, double dy, int xMin = 0, int xMax = 31)
{
    std::pair<int, int> best{16, 16};
    double bestReach = -1e9;
    for (int y = 0; y < outline.height; ++y)
        for (int x = xMin; x <= xMax; ++x) {
            const double reach = (x + 0.5 - 16) * dx + (y + 0.5 - 16) * dy;
            if (outline.At(x, y) == White && reach > bestReach) {
                bestReach = reach;
                best = {x, y};
            }
        }
    return best;
}

} // namespace

std::vector<std::pair<std::string, std::string>> Cursors()
{
    // Step directions as angles (0 up, clockwise), in the file order of the map window.
    struct TArrow {
        const char* name;
        double angle;
    };
    static const TArrow arrows[] = {{"MouseDown.cur", kPi},           {"MouseLeft.cur", 1.5 * kPi},
                                    {"MouseRight.cur", 0.5 * kPi},    {"MouseUp.cur", 0},
                                    {"MouseDownLeft.cur", 1.25 * kPi}, {"MouseDownRight.cur", 0.75 * kPi},
                                    {"MouseUpLeft.cur", 1.75 * kPi},   {"MouseUpRight.cur", 0.25 * kPi}};
    std::vector<std::pair<std::string, std::string>> out;
    for (const TArrow& a : arrows) {
        TPicture outline(32, 32, Black), colour(32, 32, Black);
        FillPolygon(outline, Arrow(16, 16, 15, a.angle), White);
        FillPolygon(colour, Arrow(16, 16, 12.5, a.angle), 0xFFFFFF);
        TPicture picture(32, 32, 0x000000);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                picture.Set(x, y, colour.At(x, y) == White ? 0xFFFFFF : 0x000000);
        const auto [hotX, hotY] = TipOf(outline, std::sin(a.angle), -std::cos(a.angle));
        out.emplace_back(a.name, EncodeCursor(picture, outline, hotX, hotY));
    }
    // The turn corners: a curved arrow turning right or left.
    for (const bool right : {true, false}) {
        TPicture outline(32, 32, Black), picture(32, 32, 0);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const double d = std::hypot(x + 0.5 - 16, y + 0.5 - 18);
                const double angle = std::atan2(y + 0.5 - 18, x + 0.5 - 16);
                if (d >= 7 && d <= 12 && angle < 0.3) {
                    const int mx = right ? x : 31 - x;
                    outline.Set(mx, y, White);
                    picture.Set(mx, y, (d >= 8 && d <= 11) ? 0xFFFFFF : 0);
                }
            }
        const std::vector<std::pair<double, double>> head = right
            ? std::vector<std::pair<double, double>>{{22, 19}, {31, 19}, {26.5, 26}}
            : std::vector<std::pair<double, double>>{{10, 19}, {1, 19}, {5.5, 26}};
        FillPolygon(outline, head, White);
        const auto [hotX, hotY] = right ? TipOf(outline, 0, 1, 20, 31) : TipOf(outline, 0, 1, 0, 11);
        out.emplace_back(right ? "MouseTurnRight.cur" : "MouseTurnLeft.cur",
                         EncodeCursor(picture, outline, hotX, hotY));
    }
    return out;
}

// ---- writing ----

void WriteMapSkin(const std::filesystem::path& root)
{
    WriteFile(root / "chip" / "Default.bmp", EncodeBmp(ChipSheet(DefaultChips(0))));
    std::string index;
    const auto charaIndex = CharaIndexUtf8();
    for (std::size_t i = 0; i < charaIndex.size(); ++i) {
        const auto& [key, file] = charaIndex[i];
        index += key + "=" + file + "\r\n";
        const auto [body, accent] = SpriteColours(static_cast<int>(i));
        WriteFile(root / "Chara" / file, EncodeBmp(Sprite(SpriteShapeOf(static_cast<int>(i)), body, accent)));
    }
    WriteFile(root / "Chara" / "Index.txt", Platform::Cp932::FromUtf8OrThrow(index));
    WriteFile(root / "Images" / "Direction.bmp", EncodeBmp(DirectionPicture()));
    WriteFile(root / "Images" / "HpMpPanel.bmp", EncodeBmp(HpMpPanelPicture()));
    WriteFile(root / "Images" / "Status.bmp", EncodeBmp(StatusPicture()));
    WriteFile(root / "Images" / "Items.bmp", EncodeBmp(ItemsPicture()));
    WriteFile(root / "Images" / "StatusBarImage.bmp", EncodeBmp(StatusBarImagePicture()));
    WriteFile(root / "Images" / "HpMpBar.bmp", EncodeBmp(HpMpBarPicture()));
    for (const auto& [name, bytes] : Cursors())
        WriteFile(root / "Cursor" / name, bytes);
    if (!std::filesystem::exists(root / "Buttons" / "Index.txt"))
        WriteFile(root / "Buttons" / "Index.txt", "width=24\r\nheight=24\r\n");
    if (!std::filesystem::exists(root / "Buttons" / "NoImage.bmp"))
        WriteFile(root / "Buttons" / "NoImage.bmp", EncodeBmp(NoImagePicture()));
}

void WriteDemoData(const std::string& programFolder)
{
    const std::filesystem::path root(programFolder);
    WriteFile(root / "chip" / "Village.bmp", EncodeBmp(ChipSheet(DefaultChips(1))));
    WriteFile(root / "chip" / "Grove.bmp", EncodeBmp(ChipSheet(DefaultChips(2))));
    WriteFile(root / "chara" / "Villager.bmp", EncodeBmp(Sprite(0x2E8B57, 0xF5DEB3)));
    WriteFile(root / "chara" / "Traveller.bmp", EncodeBmp(Sprite(0x4169E1, 0xFFD700)));
    WriteFile(root / "chara" / "Signboard.bmp", EncodeBmp(Sprite(SpriteShape::Signboard, 0xA0522D, 0xFFF8DC)));
    WriteFile(root / "chara" / "Lantern.bmp", EncodeBmp(Sprite(SpriteShape::Lantern, 0xFF8C00, 0xFFFFE0)));
    // picture name, a blank, the figure's name (which may hold blanks)
    WriteFile(root / "chara" / "demo.ali",
              Platform::Cp932::FromUtf8OrThrow("Villager 村人\r\nVillager 村の長老\r\nLantern 灯り 篭\r\n"));
}

} // namespace SkinGen
