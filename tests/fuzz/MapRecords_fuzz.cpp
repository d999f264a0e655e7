// The map lines of a world, one a line, handed out by their tag as the connection thread does:
// grid and object records of both protocols, map sets, figure sizes, status and condition
// lines, eagle-eye rows and spell effects; each block end renders the map, plays the spell
// effects and draws the status and the eagle-eye view with our generated skin. Every object
// stands in a cell of the map, and the pictures keep their sizes.
#include "client/characters/PersonalThread.h"
#include "client/map/DispMagic.h"
#include "client/map/EagleEye.h"
#include "client/map/GraCache.h"
#include "client/map/ImageStore.h"
#include "client/map/MakeMap.h"
#include "client/map/Status.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tools/skingen/SkinGen.h"

#include <QGuiApplication>
#include <QImage>

#include <cstdlib>

// Fontconfig keeps a cache of its own for the life of the process; LeakSanitizer sees it at exit.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

using Qor::classPersonalThread;
using TTag = classPersonalThread::TTag;

// The pictures every map draws with: the generated skin, loaded once.
void MakeWorld()
{
    static bool made = false;
    if (made)
        return;
    made = true;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "MapRecords_fuzz";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);  // lives as long as the process
    const std::string& folder = Fuzz::Environment::Get().Folder();
    SkinGen::WriteSkin(folder + "Skins/Default");
    const std::string program = Platform::Fs::FromNative(folder);
    const std::string skin = program + "Skins\\Default\\";
    Qor::ImageStore.reset(new Qor::classImageStore(skin));
    Qor::GraCacheLock.Reset(new Qor::classGraCache(program, skin));
}

// The words of a line split at runs of blanks, at most `count`, the last one keeping the rest.
std::vector<std::string> Words(const std::string& line, std::size_t count)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (words.size() + 1 < count) {
        const std::size_t blank = line.find(' ', at);
        if (blank == std::string::npos)
            break;
        words.push_back(line.substr(at, blank - at));
        at = line.find_first_not_of(' ', blank);
        if (at == std::string::npos) {
            at = line.size();
            break;
        }
    }
    words.push_back(line.substr(at));
    return words;
}

void CheckObjects(const Qor::classMakeMap& map, std::string_view input)
{
    for (std::size_t row = 0; row < map.ObjectRows.size(); ++row)
        for (const auto& object : map.ObjectRows[row])
            if (!object || object->Row != static_cast<int>(row) || object->Column < 0 || object->Column > 6)
                Fuzz::Violated("a map object outside the map's cells", input);
    if (map.Bitmap.width() != Qor::classMakeMap::kWidth || map.Bitmap.height() != Qor::classMakeMap::kHeight)
        Fuzz::Violated("a map picture of another size", input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MakeWorld();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Qor::classMakeMap map(nullptr);
    Qor::classStatus status(nullptr);
    Qor::classEagleEye eagleEye;
    classLockObject<Qor::classMakeMapLink> eagleEyeMap;
    QImage panel(294, 50, QImage::Format_RGB32);
    QImage icons(90, 18, QImage::Format_RGB32);

    auto endBlock = [&] {
        map.EndBlock();
        const Qor::classDispMagic::TFrames frames = map.DispMagic.Play(map.Bitmap, map.Last7x7);
        if (frames.effects.size() > 3 || !map.DispMagic.Records().empty())
            Fuzz::Violated("a spell effect of more than three frames, or records kept after playing", input);
        map.SetClearPending();
        CheckObjects(map, input);
    };

    for (std::string line : Fuzz::Split(input, '\n')) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!classPersonalThread::IsControlLine(line))
            continue;
        try {
            switch (classPersonalThread::ClassifyTag(line)) {
            case TTag::Map57Line:
                map.ParseMapLine(line);
                break;
            case TTag::MapLine:
                map.ParseOldMapLine(line);
                if (line.size() > 5 && line[5] == 'M')
                    map.ParseOldMapLine("#map 000:2 3 B " + std::string(31, 'S') + " 00 " + std::string(15, 'S') + " # 00 ");
                break;
            case TTag::MapSize57:
            case TTag::MapSize40:
                endBlock();
                break;
            case TTag::Mapset:
                if (const auto words = Words(line, 2); words.size() == 2)
                    map.SetMapSet(words[1]);
                break;
            case TTag::MapsetDefine:
                if (const auto words = Words(line, 3); words.size() == 3)
                    map.DefineMapSet(std::atoi(words[1].c_str()), words[2]);
                break;
            case TTag::Object:
                map.ParseExObj(line);
                break;
            case TTag::Status:
                status.ParseStatus(line);
                status.DrawValues(panel);
                break;
            case TTag::Cond:
                status.ParseStates(line);
                status.DrawConditionBitmap(icons);
                break;
            case TTag::EagleEye:
                eagleEye.Parse(line);
                if (eagleEye.Rows() > Qor::classEagleEye::kSize || eagleEye.CellsPerRow() > Qor::classEagleEye::kSize)
                    Fuzz::Violated("an eagle-eye grid beyond its size", input);
                break;
            case TTag::EagleEyeEnd: {
                const QImage picture = eagleEye.Picture(eagleEyeMap);
                if (!picture.isNull()
                    && (picture.width() != Qor::classEagleEye::kWidth || picture.height() != Qor::classEagleEye::kHeight))
                    Fuzz::Violated("an eagle-eye picture of another size", input);
                break;
            }
            case TTag::DispMagic:
                map.AddMagic(line);
                for (const auto& record : map.DispMagic.Records())
                    for (const int cell : {record.SourceColumn, record.SourceRow, record.TargetColumn, record.TargetRow})
                        if (cell < Qor::classDispMagic::kMinCell || cell > Qor::classDispMagic::kMaxCell)
                            Fuzz::Violated("a spell effect kept with a cell far off the map", input);
                break;
            default:
                break;
            }
        } catch (const Exception&) {
            // A record too short for its kind: the connection thread reports it and goes on.
        }
        CheckObjects(map, input);
    }
    endBlock();
    return 0;
}
