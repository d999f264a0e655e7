// The picture files of the skin and of the data folders on any bytes. The first byte's two
// low bits choose the road (its next bits choose the skin picture of road 3); the rest is the
// file: 0 a figure's picture in chara\ drawn in every facing and frame, 1 a map-chip sheet in
// chip\ selected as a map set and drawn, 2 an alias file of chara\ read again and its figures
// drawn, 3 one of the six pictures of a skin's Images\ loaded into the image store and its
// cells drawn. Every road also reads the file as a bitmap: a picture that reads is within the
// size limits and in the format the drawing expects.
#include "client/map/GraCache.h"
#include "client/map/ImageStore.h"
#include "client/map/PictureFile.h"
#include "foundation/Constants.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tools/skingen/SkinGen.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <filesystem>
#include <fstream>

// Fontconfig keeps a cache of its own for the life of the process; LeakSanitizer sees it at exit.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

struct World {
    World()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "Pictures_fuzz";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);  // lives as long as the process
        native = Fuzz::Environment::Get().Folder();
        SkinGen::WriteSkin(native + "Skins/Default");
        SkinGen::WriteSkin(native + "Skins/Fuzz");
        std::filesystem::create_directories(native + "chara");
        std::filesystem::create_directories(native + "chip");
        program = Platform::Fs::FromNative(native);
        const std::string skin = program + "Skins\\Default\\";
        Qor::ImageStore.reset(new Qor::classImageStore(skin));
        Qor::GraCacheLock.Reset(new Qor::classGraCache(program, skin));
    }
    std::string native;
    std::string program;
    unsigned serial = 0;
};

void Write(const std::string& native, std::string_view bytes)
{
    std::ofstream out(native, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void DrawFigure(Qor::classGraCache& caches, QPainter& canvas, const std::string& name, const std::string& text)
{
    Qor::classGraCacheCharaGra::TCharaGraData figure;
    figure.Name = name;
    figure.Text = text;
    for (const char facing : {'B', 'F', 'L', 'R'})
        for (const char kind : {'#', '*'}) {
            figure.Facing = facing;
            figure.SpriteKind = kind;
            for (const int type : {0x01, 0x40, 0x81}) {
                figure.Type = type;
                (void)caches.CharaGra->FindCell(figure);
                for (int frame = 0; frame < 2; ++frame)
                    caches.CharaGra->DrawObject(canvas, figure, frame, 32, 48, frame * 8, 32 + 16 * frame, 32);
            }
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World* world = new World;  // lives as long as the process
    if (size < 1)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string name = "f" + std::to_string(++world->serial);

    // The bytes as a bitmap file.
    Write(world->native + "picture.bmp", bytes);
    QImage picture;
    if (Qor::ReadPicture(world->program + "picture.bmp", picture) == Qor::TPictureRead::Ok
        && (picture.isNull() || picture.width() > Qor::kMaxPictureSide || picture.height() > Qor::kMaxPictureSide
            || picture.format() != QImage::Format_RGB32))
        Fuzz::Violated("a picture read beyond its limits or in another format");

    QImage map(224, 240, QImage::Format_RGB32);
    QPainter canvas(&map);
    classLockObjectKey<Qor::classGraCache> caches(Qor::GraCacheLock);
    switch (data[0] & 3) {
    case 0: {
        const std::string file = world->native + "chara/" + name + ".bmp";
        Write(file, bytes);
        DrawFigure(*caches, canvas, name, "");
        std::filesystem::remove(file);
        break;
    }
    case 1: {
        const std::string file = world->native + "chip/" + name + ".bmp";
        Write(file, bytes);
        caches->MapChip->SelectSets(std::array<std::string, 4>{name, "", name, "missing"});
        for (int set = 0; set < 4; ++set)
            for (const char mapChar : {'?', '_', 'o', '#', '.', 'x', '\x80'}) {
                caches->MapChip->DrawCell(canvas, mapChar, set, 0, 0, set & 1);
                caches->MapChip->DrawOverlay(canvas, mapChar, set, 32, 0);
            }
        for (int chip = -1; chip <= 32; ++chip)
            for (int quarter = 0; quarter < 4; ++quarter)
                caches->MapChip->DrawQuarter(canvas, chip, quarter, 0, 64, 0, quarter);
        std::filesystem::remove(file);
        break;
    }
    case 2: {
        const std::string file = world->native + "chara/fuzz.ali";
        Write(file, bytes);
        if (!caches->CharaGra->Reset().empty())
            Fuzz::Violated("an alias file that made the defaults fail");
        for (std::string line : Fuzz::Split(bytes, '\n')) {
            const std::size_t blank = line.find_first_of(" \t");
            if (blank == std::string::npos)
                continue;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const std::string figure = line.substr(blank + 1);
            (void)caches->CharaGra->Alias(figure);
            DrawFigure(*caches, canvas, figure, line.substr(0, blank));
        }
        std::filesystem::remove(file);
        caches->CharaGra->Reset();
        break;
    }
    case 3: {
        static const std::string* const kFiles[] = {&SkinDirectionFile, &SkinHpMpPanelFile, &SkinStatusFile,
                                                    &SkinItemsFile,     &SkinStatusBarImageFile, &SkinHpMpBarFile};
        const std::string& file = *kFiles[(data[0] >> 2) % 6];
        const std::string target = world->native + "Skins/Fuzz/Images/" + file;
        const std::string keep = target + ".keep";
        std::filesystem::rename(target, keep);
        Write(target, bytes);
        {
            Qor::classImageStore store(world->program + "Skins\\Fuzz\\");
            for (const classBitBltList* list : {&store.Direction(), &store.HpMpPanel(), &store.HpMpBar(),
                                                &store.Status(), &store.Items(), &store.StatusBarImage()})
                for (int cell = -1; cell <= list->CellCount(); ++cell) {
                    list->Draw(map, 0, 0, cell);
                    list->DrawPart(map, 10, 10, 40, 20, cell, 5, 5);
                    list->DrawStretched(map, 0, 0, list->CellWidth(), list->CellHeight(), cell, 0, 0, 64, 64, cell & 1);
                }
        }
        std::filesystem::rename(keep, target);
        break;
    }
    }
    return 0;
}
