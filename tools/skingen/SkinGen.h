// The generator of the client's default skin: our own pictures and texts, drawn at build time
// into the program folder's Skins\<name>\ (and by tests into a folder of their own).
//
//   Style/Log.css   the log view's style sheet, within what our HTML view reads
//   Style/Menu.txt  the main menu's captions (code page 932; the format the main window reads)
//   Icons/Tab.bmp   the four 12 x 12 tab icons side by side, teal (0x008080) as the mask colour:
//                   connected, new text, not connected, damage
//   Title.bmp       the 100 x 100 title picture shown while no tab is open
//   chip/Default.bmp the 32 default map chips (pictures left, masks right, two rows each)
//   Chara/          Index.txt (the 14 figure types, code page 932) and their 14 sprites
//   Images/         compass, status panel, HP/MP panel and bars, item and condition icons
//   Cursor/         the ten direction cursors of the map window
//   Buttons/        the 24 x 24 tool-button pictures, Index.txt naming them, and NoImage.bmp
//
// A second mode draws a small data set of map-chip sheets, figures and an alias file into a
// program folder, for the demo world.
//
// Pictures are uncompressed 24-bit Windows bitmaps; cursors are 32 x 32 Windows cursor files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace SkinGen {

// A picture in memory: rows top to bottom, 0xRRGGBB per pixel.
struct TPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    TPicture(int w, int h, std::uint32_t fill) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    void Set(int x, int y, std::uint32_t rgb)
    {
        if (x >= 0 && y >= 0 && x < width && y < height)
            pixels[static_cast<std::size_t>(y) * width + x] = rgb;
    }
};

constexpr std::uint32_t MaskColour = 0x008080;  // teal
constexpr int TabIconSize = 12;
constexpr int TabIconCount = 4;

// Appends a little-endian 16- or 32-bit number, as bitmap and cursor files store them.
void Put16(std::string& out, unsigned value);
void Put32(std::string& out, std::uint32_t value);

// The bytes of a 24-bit bitmap file of the picture.
std::string EncodeBmp(const TPicture& picture);

TPicture TabIcons();
TPicture TitlePicture();
std::string LogCss();
// UTF-8; the generator writes it in code page 932.
std::string MenuTextUtf8();

// ---- map pictures ----
constexpr int ChipWidth = 32;
constexpr int ChipHeight = 48;
constexpr int ChipCount = 32;
constexpr int SpriteWidth = 96;
constexpr int SpriteHeight = 128;
constexpr std::uint32_t White = 0xFFFFFF;
constexpr std::uint32_t Black = 0x000000;

// One chip: its 32 x 48 picture and mask (white where opaque). Where the mask is black the
// picture is white, as the drawing rule wants.
struct TChip {
    TPicture picture{ChipWidth, ChipHeight, White};
    TPicture mask{ChipWidth, ChipHeight, Black};
    // Sets an opaque pixel.
    void Paint(int x, int y, std::uint32_t rgb)
    {
        picture.Set(x, y, rgb);
        mask.Set(x, y, White);
    }
};

// A 1024 x 96 chip sheet of 32 chips: chips 0-15 in the upper row, 16-31 in the lower, the
// pictures in the left half and their masks at the same places in the right half.
TPicture ChipSheet(const std::vector<TChip>& chips);
// The default sheet; `variant` 0 is the skin's, 1 and 2 the demo data's sets.
std::vector<TChip> DefaultChips(int variant = 0);
// A sheet for probes: every quarter of a chip's ground square is a flat colour that names the
// chip and the quarter (CodedColour), the 16 rows above it are transparent, except chip 3's
// and chip 20's, which are opaque in CodedColour(chip, 4).
TPicture CodedChipSheet();
std::uint32_t CodedColour(int chip, int quarter);

// What a sprite shows.
enum class SpriteShape { Person, Signboard, Lantern, Object, Beast, Spirit };

// A 96 x 128 sprite on the transparent colour: four rows of facings (back, right, front, left),
// each of two half-width and two full-width cells; the two cells of a width are the two
// animation frames. The facings differ (a face, hair, a profile; a signboard's writing and its
// planks) and so do the frames (steps and swinging arms, a flickering flame, a lifted paper).
// The colours make figures of one shape tell apart.
TPicture Sprite(SpriteShape shape, std::uint32_t body, std::uint32_t accent);
// A person.
TPicture Sprite(std::uint32_t body, std::uint32_t accent);

// The Index.txt keys (UTF-8) of the 14 figure types and the file each names.
std::vector<std::pair<std::string, std::string>> CharaIndexUtf8();

TPicture DirectionPicture();      // 400 x 50, eight cells on white
TPicture HpMpPanelPicture();      // 20 x 50 on the transparent colour
TPicture StatusPicture();         // 200 x 50: cell 0 normal, cell 1 with both buttons pressed
TPicture ItemsPicture();          // 1024 x 64: 32 icons, their masks below
TPicture StatusBarImagePicture(); // 162 x 18: 9 condition cells
TPicture HpMpBarPicture();        // 400 x 31: two rows of four bars, 16 pixels apart
TPicture NoImagePicture();        // 24 x 24

// A 32 x 32 Windows cursor file of the picture (0 pixels transparent where `mask` says) with
// its hot spot.
std::string EncodeCursor(const TPicture& picture, const TPicture& opaque, int hotX, int hotY);
// The ten cursor files by name.
std::vector<std::pair<std::string, std::string>> Cursors();

// Buttons/: one tool-button picture per action and Index.txt naming them (with the size lines);
// NoImage.bmp comes with the map skin.
void WriteButtons(const std::string& skinFolder);
// Writes the file whole, creating its folders; throws std::runtime_error when it cannot.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// Writes the whole skin into `folder` (a native path; created when missing). Throws
// std::runtime_error when a file cannot be written.
void WriteSkin(const std::string& folder);

// The demo data set, below a program folder (native path): chip/Village.bmp, chip/Grove.bmp,
// chara/Villager.bmp, chara/Traveller.bmp, chara/Signboard.bmp, chara/Lantern.bmp and
// chara/demo.ali.
void WriteDemoData(const std::string& programFolder);

} // namespace SkinGen
