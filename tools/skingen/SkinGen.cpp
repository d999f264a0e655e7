/*
 * Draws the default skin's pictures and texts in memory and writes them out as files. TPicture
 * holds the pixels. Disc, Annulus and Stroke paint a shape by testing each pixel's centre against
 * it, so a later call overwrites an earlier one, and layering builds outlines, fills and
 * highlights. TabIcons and TitlePicture compose such shapes, and EncodeBmp turns a picture into
 * bitmap bytes using Put16 and Put32. WriteSkin sends every file through WriteFile, whose
 * exception ends the run with the earlier files left on disk.
 */
#include "tools/skingen/SkinGen.h"

#include "platform/Cp932.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace SkinGen {

// Keeps only the low 16 bits, low byte first: 0x1234 appends 0x34 then 0x12.
void Put16(std::string& out, unsigned value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// The low half goes first, so 0x00012345 appends the bytes 45 23 01 00.
void Put32(std::string& out, std::uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

namespace {

// Blends two 0xRRGGBB colours channel by channel, each rounded and clamped to 0–255, so the top
// byte of the result is always zero. A t of 0 gives a and 1 gives b; at 0.5 the red channels 0x14
// and 0x3C give 0x28.
std::uint32_t Mix(std::uint32_t a, std::uint32_t b, double t)
{
    auto channel = [&](int shift) {
        const double x = ((a >> shift) & 0xFF) * (1 - t) + ((b >> shift) & 0xFF) * t;
        return static_cast<std::uint32_t>(std::clamp(std::lround(x), 0L, 255L)) << shift;
    };
    return channel(16) | channel(8) | channel(0);
}

// Fills the disc of radius r around (cx, cy), sampling each pixel's centre.
void Disc(TPicture& p, double cx, double cy, double r, std::uint32_t rgb)
{
    // Tests every pixel of the picture, so the cost is width times height whatever r is, and any
    // part of the disc outside the picture is simply not reached.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r)
                p.Set(x, y, rgb);
}

// The ring between radii r0 and r1.
void Annulus(TPicture& p, double cx, double cy, double r0, double r1, std::uint32_t rgb)
{
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // Both bounds are inclusive, so two rings that share a radius overlap on that circle
            // and the later call wins there.
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (d >= r0 && d <= r1)
                p.Set(x, y, rgb);
        }
}

// A stroke of the given width from (x0, y0) to (x1, y1).
void Stroke(TPicture& p, double x0, double y0, double x1, double y1, double width, std::uint32_t rgb)
{
    const double dx = x1 - x0, dy = y1 - y0;
    // This is the squared length of the segment. When both ends coincide it is zero, and the next
    // lines then draw a disc of diameter width around (x0, y0).
    const double length2 = dx * dx + dy * dy;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            // Projects the pixel centre onto the segment and clamps the parameter to 0–1, so the
            // nearest point never lies beyond an end and the stroke gets round caps.
            const double t = length2 > 0 ? std::clamp(((px - x0) * dx + (py - y0) * dy) / length2, 0.0, 1.0) : 0.0;
            if (std::hypot(px - (x0 + t * dx), py - (y0 + t * dy)) <= width / 2)
                p.Set(x, y, rgb);
        }
}

// Icon `index` of the strip drawn into its 12 x 12 cell.
void DrawTabIcon(TPicture& strip, int index)
{
    // A separate 12 x 12 cell lets the shapes use coordinates local to the icon. Pixels that no
    // shape reaches stay MaskColour and mark transparency.
    TPicture cell(TabIconSize, TabIconSize, MaskColour);
    // c is 6, so on the middle rows a radius-5 disc covers pixels 1 to 10.
    const double c = TabIconSize / 2.0;
    // Index 3 and any other value fall to the default case. Each lamp is drawn darkest first, so
    // the smaller disc leaves a rim about one pixel wide of the outer colour.
    switch (index) {
    case 0:  // connected: a green lamp
        Disc(cell, c, c, 5.0, 0x1B5E20);
        Disc(cell, c, c, 4.0, 0x43A047);
        Disc(cell, c - 1.3, c - 1.3, 1.3, 0xC8E6C9);
        break;
    case 1:  // new text: an amber lamp with a dot
        Disc(cell, c, c, 5.0, 0x8D5A00);
        Disc(cell, c, c, 4.0, 0xFFB300);
        Disc(cell, c, c, 1.5, 0x5D4037);
        break;
    case 2:  // not connected: a grey ring
        Annulus(cell, c, c, 3.0, 5.0, 0x757575);
        break;
    default:  // damage: a red lamp with a white cross
        Disc(cell, c, c, 5.0, 0x7F0000);
        Disc(cell, c, c, 4.0, 0xE53935);
        // The two strokes run corner to corner of the square from 4 to 8 and cross at the centre
        // (6, 6).
        Stroke(cell, 4.0, 4.0, 8.0, 8.0, 1.4, 0xFFFFFF);
        Stroke(cell, 8.0, 4.0, 4.0, 8.0, 1.4, 0xFFFFFF);
        break;
    }
    // Copies the cell to x offset index * 12 in the strip, so icon 2 fills columns 24–35. Set
    // drops any pixel beyond the strip's width.
    for (int y = 0; y < TabIconSize; ++y)
        for (int x = 0; x < TabIconSize; ++x)
            strip.Set(index * TabIconSize + x, y, cell.At(x, y));
}

} // namespace

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    // Without an error code, create_directories throws std::filesystem::filesystem_error, itself a
    // std::runtime_error, when the folders cannot be made.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check lets a failed final flush set the stream's fail state, so that
    // failure is reported too.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string EncodeBmp(const TPicture& picture)
{
    // Each bitmap row is padded to a multiple of 4 bytes: width 5 needs 15 bytes and takes 16,
    // while width 100 takes exactly 300.
    const int rowBytes = (picture.width * 3 + 3) / 4 * 4;
    const std::uint32_t imageSize = static_cast<std::uint32_t>(rowBytes) * picture.height;
    std::string out;
    out += "BM";
    // 54 is the 14-byte file header plus the 40-byte info header, and the pixel data starts right
    // after them.
    Put32(out, 54 + imageSize);
    Put32(out, 0);
    Put32(out, 54);
    Put32(out, 40);  // BITMAPINFOHEADER
    Put32(out, static_cast<std::uint32_t>(picture.width));
    Put32(out, static_cast<std::uint32_t>(picture.height));  // bottom-up
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, 0);  // BI_RGB
    Put32(out, imageSize);
    // These are the horizontal and vertical resolution in pixels per metre. The two zeros after
    // them mean no palette and all colours important.
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    // Rows go out last first because a positive height means bottom-up, and each pixel is written
    // as blue, green, red.
    for (int y = picture.height - 1; y >= 0; --y) {
        std::string row;
        for (int x = 0; x < picture.width; ++x) {
            const std::uint32_t rgb = picture.At(x, y);
            row += static_cast<char>(rgb & 0xFF);
            row += static_cast<char>((rgb >> 8) & 0xFF);
            row += static_cast<char>((rgb >> 16) & 0xFF);
        }
        // Pads the row with zero bytes up to rowBytes.
        row.resize(static_cast<std::size_t>(rowBytes), '\0');
        out += row;
    }
    return out;
}

TPicture TabIcons()
{
    // A 48 x 12 strip filled with MaskColour, whose 12-pixel cells DrawTabIcon overwrites one by
    // one.
    TPicture strip(TabIconSize * TabIconCount, TabIconSize, MaskColour);
    for (int i = 0; i < TabIconCount; ++i)
        DrawTabIcon(strip, i);
    return strip;
}

TPicture TitlePicture()
{
    // The gradient below overwrites the fill of 0 entirely. Its t = (y + 0.3x) / 130 runs from 0
    // at the top left to about 0.99 at (99, 99), so the blend stays just short of 0x3C2A5A.
    TPicture p(100, 100, 0);
    // A night sky from deep blue to violet.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            p.Set(x, y, Mix(0x14213D, 0x3C2A5A, (y + x * 0.3) / 130.0));
    // A few stars.
    const int stars[][2] = {{12, 14}, {83, 9}, {90, 37}, {8, 71}, {27, 88}, {71, 90}, {55, 6}, {93, 66}};
    // Each star is a bright pixel with dimmer ones to its right and below it.
    for (const auto& s : stars) {
        p.Set(s[0], s[1], 0xFFF6D5);
        p.Set(s[0] + 1, s[1], 0xB8B0A0);
        p.Set(s[0], s[1] + 1, 0xB8B0A0);
    }
    // A gold ring and a K inside it.
    Annulus(p, 50, 50, 33, 37, 0xC9A23F);
    // Drawn after the wider ring, so radius 37 takes this darker colour and the ring gains an
    // outer rim 1.2 pixels wide.
    Annulus(p, 50, 50, 37, 38.2, 0x7A5C1C);
    const std::uint32_t gold = 0xE8C25A;
    // The K's stem at x 38. The two arms start just right of it and run up to (64, 28) and down to
    // (65, 72).
    Stroke(p, 38, 28, 38, 72, 7, gold);
    Stroke(p, 40, 52, 64, 28, 6.5, gold);
    Stroke(p, 45, 47, 65, 72, 6.5, gold);
    // A bright edge on the strokes' upper left.
    Stroke(p, 36.5, 29, 36.5, 71, 1.2, 0xFFF0C0);
    return p;
}

std::string LogCss()
{
    return "/* Karvel default skin: the log view. */\n"
           "body { background-color: #fbf8f1; color: #222222; font-size: 14px;"
           " margin: 4px; }\n"
           "a:link { color: #1565c0; }\n"
           "\n"
           "/* the client's own lines */\n"
           ".class_time { color: #8c8c8c; font-size: smaller; }\n"
           ".class_name { color: #1a4f8a; font-weight: bold; }\n"
           ".class_system_ok { color: #2e7d32; }\n"
           ".class_system_ng { color: #c62828; font-weight: bold; }\n"
           "\n"
           "/* one-letter colours of the server's markup */\n"
           ".color_r_ { color: #c62828; }\n"
           ".color_b_ { color: #1565c0; }\n"
           ".color_g_ { color: #2e7d32; }\n"
           ".color_y_ { color: #a17f00; }\n"
           ".color_c_ { color: #00838f; }\n"
           ".color_m_, .color_p_ { color: #8e24aa; }\n"
           ".color_o_ { color: #e65100; }\n"
           ".color_w_ { color: #9e9e9e; }\n"
           "\n"
           "/* named colours that would not show on this background */\n"
           ".c_white, .cl_white, .color_white { color: #9e9e9e; }\n"
           ".c_cyan, .cl_cyan, .color_cyan { color: #00838f; }\n"
           ".c_yellow, .cl_yellow, .color_yellow { color: #a17f00; }\n"
           ".c_777, .cl_777, .color_777 { color: #777777; }\n"
           ".c__hp, .cl__hp, .color__hp { color: #2e7d32; }\n"
           ".c__mp, .cl__mp, .color__mp { color: #1565c0; }\n"
           ".c_-hp, .cl_-hp, .color_-hp { color: #c62828; }\n"
           ".c_-mp, .cl_-mp, .color_-mp { color: #6a1b9a; }\n"
           "\n"
           "/* sizes */\n"
           ".size__1 { font-size: larger; }\n"
           ".size__2 { font-size: x-large; }\n"
           ".size__3 { font-size: xx-large; }\n"
           ".size_large { font-size: large; }\n"
           ".size_small, .size_-1 { font-size: smaller; }\n";
}

std::string MenuTextUtf8()
{
    // Lines end in CRLF. WriteSkin, not this function, turns the Japanese captions into code page
    // 932.
    return "; Karvel の既定スキン: メインメニューの見出し\r\n"
           "; 上から順に一行が一つのメニューです。\";\" で始まる行は注釈です。\r\n"
           "; \"off\" の行はそのメニューを隠し、\"名前,見出し\" の行は見出しを替えます。\r\n"
           "file,ファイル(&F)\r\n"
           "character,キャラクター(&C)\r\n"
           "control,操作(&O)\r\n"
           "action,行動(&A)\r\n"
           "magic,魔法(&M)\r\n"
           "disp,表示(&D)\r\n"
           "tool,ツール(&T)\r\n"
           "debug,\" \"\r\n"
           "master,超魔法(&S)\r\n";
}

// Takes the skin root as a path, whereas WriteButtons takes the folder string.
void WriteMapSkin(const std::filesystem::path& root);

void WriteSkin(const std::string& folder)
{
    // The first failing WriteFile throws out of WriteSkin, so the files written before it stay and
    // the later ones are not written.
    const std::filesystem::path root(folder);
    // The style sheet's bytes are written unchanged, while Menu.txt is converted to code page 932
    // first.
    WriteFile(root / "Style" / "Log.css", LogCss());
    WriteFile(root / "Style" / "Menu.txt", Platform::Cp932::FromUtf8OrThrow(MenuTextUtf8()));
    WriteFile(root / "Icons" / "Tab.bmp", EncodeBmp(TabIcons()));
    WriteFile(root / "Title.bmp", EncodeBmp(TitlePicture()));
    WriteMapSkin(root);
    WriteButtons(folder);  // after the map skin: its index names every action's picture
}

} // namespace SkinGen
