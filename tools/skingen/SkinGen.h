// The generator of the client's default skin: our own pictures and texts, drawn at build time
// into the program folder's Skins\<name>\ (and by tests into a folder of their own).
//
//   Style/Log.css   the log view's style sheet, within what our HTML view reads
//   Style/Menu.txt  the main menu's captions (code page 932; the format the main window reads)
//   Icons/Tab.bmp   the four 12 x 12 tab icons side by side, teal (0x008080) as the mask colour:
//                   connected, new text, not connected, damage
//   Buttons/        the 24 x 24 tool-button pictures, Index.txt and NoImage.bmp
//   Title.bmp       the 100 x 100 title picture shown while no tab is open
//
// Pictures are uncompressed 24-bit Windows bitmaps.
#pragma once

#include <cstdint>
#include <string>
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

// The bytes of a 24-bit bitmap file of the picture.
std::string EncodeBmp(const TPicture& picture);

TPicture TabIcons();
TPicture TitlePicture();
std::string LogCss();
// UTF-8; the generator writes it in code page 932.
std::string MenuTextUtf8();

// Buttons/: one tool-button picture per action, Index.txt naming them, NoImage.bmp.
void WriteButtons(const std::string& skinFolder);

// Writes the whole skin into `folder` (a native path; created when missing). Throws
// std::runtime_error when a file cannot be written.
void WriteSkin(const std::string& folder);

} // namespace SkinGen
