// A character's map model: the grid and the figures of the small map around the character
// as the server's map records describe them, drawn into a 224 x 240 picture.
//
// Every call is made with the character's map lock held (the aggregate's makeMap lock
// object, which stands for the picture's canvas lock too). The render takes GraCacheLock
// after it: map lock first, picture caches second.
#pragma once

#include "client/characters/ThreadNeighbours.h"
#include "client/map/DispMagic.h"
#include "client/map/GraCache.h"
#include "platform/Exception.h"

#include <QImage>

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QPainter;

namespace Qor {

class classCommonData;

// A map record too short for its kind; the connection thread reports it as an analysis error.
class EMapRecord : public Exception {
public:
    using Exception::Exception;
};

class classMakeMap : public classMakeMapLink {
public:
    using TCharaGraData = classGraCacheCharaGra::TCharaGraData;

    struct TGraMagnifyRatio {
        int Width = 32;
        int Height = 32;
        int OffsetY = 0;
    };

    // The settings the render reads ([Map]).
    struct TRenderSettings {
        bool waterEffect = true;
        bool charaGraEffect = true;
        int charaGraAnimation = 0;
        bool mansionChipBed = true;
        bool charaGraExpand = true;
        bool magicEffectDisp = true;
        bool size7x7 = true;  // the character's 7 x 7 flag, for fixed settings
    };

    static constexpr int kWidth = 224;
    static constexpr int kHeight = 240;
    static constexpr std::size_t kGridLength = 116;
    static constexpr std::size_t kObjectLength = 74;
    static constexpr std::size_t kPairLength = 142;
    static constexpr std::size_t kOldGridLength = 118;
    static constexpr std::size_t kOldObjectLength = 70;

    // `common` may be null (tests): the settings are then the defaults and the grid's facing
    // goes nowhere.
    explicit classMakeMap(classCommonData* common);
    ~classMakeMap() override;

    // ---- classMakeMapLink ----
    bool ParseOldMapLine(const std::string& line) override;
    bool ParseMapLine(const std::string& line) override;
    bool SetMapSet(const std::string& name) override;
    bool DefineMapSet(int index, const std::string& name) override;
    void ParseExObj(const std::string& line) override;
    void ClearObjectSizes() override;
    std::string TakeBoundNotice() override;
    void ClearObjects() override;
    void EndBlock() override;
    void Render() override;
    void SetClearPending() override { ClearPending = true; }
    int Progress() const override { return RenderStage; }
    void AddMagic(const std::string& line) override { DispMagic.AddMagic(line); }
    std::unique_ptr<classMagicFramesLink> PlayMagic() override;
    void PaintToWindow() override;
    void PaintSidePanel(bool clearFirst) override;

    // Under GraCacheLock: selects the chip sets named by MapSets.
    void SelectChipSets();
    // The map window's name list from the objects, with the cell sizes of its picture.
    void UpdateNameList() override;
    // Names, picture, side panel cleared first.
    void Repaint() override;
    // The compass and the window caption; `force` draws the compass even when unchanged.
    void PaintCompassAndCaption(bool force);

    // The settings as the render reads them now.
    TRenderSettings Settings() const;
    // Tests and tools may fix the settings; otherwise they come from the configuration.
    void SetSettings(const TRenderSettings& settings) { fixedSettings_ = std::make_unique<TRenderSettings>(settings); }
    // Whether to draw 7 x 7 (the character's flag; 7 x 7 without a character).
    bool Draws7x7() const;

    char CellChar(int row, int column) const { return static_cast<char>(Grid[static_cast<std::size_t>(14 * row + 2 * column)]); }
    unsigned char CellAttribute(int row, int column) const { return Grid[static_cast<std::size_t>(14 * row + 2 * column + 1)]; }

    // Members, as the renderer and the windows read them.
    QImage Bitmap;
    bool Last7x7 = false;
    int AnimationToggle = 0;
    std::array<std::string, 4> MapSets;
    bool Mansion = false;
    char DirectionChar = 0;
    int Direction = 0;
    int PreviousDirection = 0;
    std::array<unsigned char, 98> Grid{};
    std::array<unsigned char, 81> WaterGrid{};
    std::array<std::vector<std::unique_ptr<TCharaGraData>>, 7> ObjectRows;
    bool ClearPending = false;
    std::unordered_map<std::string, TGraMagnifyRatio> MagnifyRatios;
    int RenderStage = 0;
    classDispMagic DispMagic;

private:
    void ParseGrid(const std::string& line);
    void ParseOldGrid(const std::string& line);
    void ParseObject(const std::string& line);
    void SetDirection(char direction);
    void DrawCell(QPainter& canvas, classGraCache& caches, const TRenderSettings& settings, int row, int column);
    void DrawShore(QPainter& canvas, classGraCacheMapChip& chips, int row, int column, int set);
    void DrawObjects(QPainter& canvas, classGraCache& caches, const TRenderSettings& settings, int row);
    void DrawFigure(QPainter& canvas, classGraCacheCharaGra& sprites, const TRenderSettings& settings,
                    TCharaGraData& object);

    // What was dropped at a bound and not told yet, and what was told since the log-in.
    enum TBound { FiguresDropped = 1, SizesDropped = 2 };
    void NoteDropped(TBound bound);

    classCommonData* common_;
    std::unique_ptr<TRenderSettings> fixedSettings_;
    std::size_t blockFigures_ = 0;  // figures of the current block
    int boundsPending_ = 0;
    int boundsTold_ = 0;
};

// Installs the makers of the map builder and of the eagle-eye grid (the start-up, and tests
// that run the real aggregate); Remove takes them away again.
void InstallMapMakers();
void RemoveMapMakers();

} // namespace Qor
