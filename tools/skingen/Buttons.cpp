// The tool-button pictures of the default skin: one 24 x 24 picture per action of the command
// table, and Buttons/Index.txt naming them after the size lines.
#include "tools/skingen/SkinGen.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace SkinGen {

namespace {

struct TButtonName {
    int number;
    const char* name;
};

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

void Blend(TPicture& p, double cx, double cy, double r, std::uint32_t rgb)
{
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r)
                p.Set(x, y, rgb);
}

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

// A disc in the group's colour with a white hand pointing by the action's number and a dot
// for its place within a group of eight, so that neighbours differ.
TPicture ButtonPicture(int number)
{
    TPicture p(24, 24, MaskColour);
    Blend(p, 12, 12, 11, 0x202020);
    Blend(p, 12, 12, 10, GroupColour(number));
    const double angle = number * 0.785398 * 1.5;
    Line(p, 12, 12, 12 + 8 * std::sin(angle), 12 - 8 * std::cos(angle), 2.5, 0xffffff);
    const int dot = number % 8;
    Blend(p, 6 + (dot % 4) * 4, dot < 4 ? 5 : 19, 1.6, 0xffe040);
    return p;
}

void Write(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

void WriteButtons(const std::string& skinFolder)
{
    const std::filesystem::path folder = std::filesystem::path(skinFolder) / "Buttons";
    // The size lines (the map skin's, when it wrote them first), then one line per action.
    std::string index = "width=24\r\nheight=24\r\n";
    if (std::ifstream existing{folder / "Index.txt", std::ios::binary}) {
        std::string line, sizes;
        while (std::getline(existing, line)) {
            std::string key = line.substr(0, 6);
            for (char& c : key)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (key.rfind("width", 0) == 0 || key.rfind("height", 0) == 0)
                sizes += line + "\n";
        }
        if (!sizes.empty())
            index = sizes;
    }
    for (const TButtonName& button : ButtonNames()) {
        const std::string file = std::string(button.name) + ".bmp";
        Write(folder / file, EncodeBmp(ButtonPicture(button.number)));
        index += std::string(button.name) + "=" + file + "\r\n";
    }
    if (!std::filesystem::exists(folder / "NoImage.bmp"))
        Write(folder / "NoImage.bmp", EncodeBmp(NoImagePicture()));
    Write(folder / "Index.txt", index);
}

} // namespace SkinGen
