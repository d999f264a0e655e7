// Map model fixtures: a program folder whose default chip sheet is the coded one (every
// quarter of a chip a colour that names chip and quarter), the skin images installed, the
// picture caches in GraCacheLock, and builders of the server's map records.
#pragma once

#include "client/map/GraCache.h"
#include "client/map/ImageStore.h"
#include "client/map/MakeMap.h"
#include "tests/client/map/MapTestSupport.h"

#include <QPainter>

#include <cstdio>
#include <string>

namespace MapTest {

inline std::string Pad(std::string text, std::size_t width)
{
    text.resize(width, ' ');
    return text;
}

inline std::string Hex(unsigned value, int digits)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
    return buffer;
}

// "#m57 O ..." of 74 characters.
struct Obj {
    int kind = 0xC, id = 1, column = 3, row = 3;
    char facing = 'F';
    std::string name = "Someone";
    int state = 0;
    std::string text = "";
    char spriteKind = '*';
    int type = 0x01;

    std::string Line() const
    {
        return "#m57 O " + Hex(static_cast<unsigned>(kind), 1) + Hex(static_cast<unsigned>(id), 4) + " " +
               std::to_string(column) + " " + std::to_string(row) + " " + facing + " " + Pad(name, 31) + " " +
               Hex(static_cast<unsigned>(state), 2) + " " + Pad(text, 15) + " " + spriteKind + " " +
               Hex(static_cast<unsigned>(type), 2);
    }
};

// A 7 x 7 grid record: `cells` holds 49 map characters row by row; attributes 0x80 unless given.
inline std::string GridLine(const std::string& cells, char direction = 'N', const std::string& attributes = "")
{
    std::string grid;
    for (std::size_t i = 0; i < 49; ++i) {
        grid += cells[i];
        grid += i < attributes.size() ? attributes[i] : '\x80';
    }
    return std::string("#m57 M ") + direction + " 0000ABCD " + grid;
}

inline std::string Cells(char fill) { return std::string(49, fill); }
inline std::string With(std::string cells, int row, int column, char c)
{
    cells[static_cast<std::size_t>(7 * row + column)] = c;
    return cells;
}

class MapFixture : public testing::Test {
protected:
    void SetUp() override
    {
        root_.WriteBmp("Skins/Default/chip/Default.bmp", SkinGen::CodedChipSheet());
        Qor::ImageStore.reset(new Qor::classImageStore(root_.Skin()));
        Qor::GraCacheLock.Reset(new Qor::classGraCache(root_.Program(), root_.Skin()));
        map_.SetSettings(settings_);
    }
    void TearDown() override
    {
        Qor::GraCacheLock.Reset(nullptr);
        Qor::ImageStore.reset();
        TakeMessages();
    }

    void Settings(const Qor::classMakeMap::TRenderSettings& settings)
    {
        settings_ = settings;
        map_.SetSettings(settings_);
    }
    // A sprite of one colour under chara/<name>.bmp.
    void Sprite(const std::string& name, std::uint32_t rgb)
    {
        root_.WriteBmp("chara/" + name + ".bmp", Flat(SkinGen::SpriteWidth, SkinGen::SpriteHeight, rgb));
    }
    QRgb At(int x, int y) const { return Rgb(map_.Bitmap, x, y); }
    // The ground colour of quarter q of a chip in the coded sheet.
    static QRgb Coded(int chip, int q) { return SkinGen::CodedColour(chip, q); }

    // An item icon over black and over white: its opaque pixels are the same in both.
    static QImage IconOver(int icon, QRgb background)
    {
        QImage image(32, 32, QImage::Format_RGB32);
        image.fill(QColor::fromRgb(background));
        Qor::ImageStore->Items().Draw(image, 0, 0, icon);
        return image;
    }

    MapTest::ProgramFolder root_;
    Qor::classMakeMap::TRenderSettings settings_;
    Qor::classMakeMap map_{nullptr};
};

} // namespace MapTest
