/*
 * Turns map text records into a grid of cell characters with attribute bytes, plus per-row lists
 * of figures, then renders both into a fixed-size bitmap for the map painter or the map view.
 * ParseMapLine and ParseOldMapLine dispatch on byte 5 to the grid or object parsers. ParseExObj
 * fills a name-keyed table of figure sizes, and EndBlock applies a pending clear, renders and
 * rebuilds the name list. Render draws each row's cells and then that row's figures, holding the
 * graphics-cache lock and using ImageStore for icons. Dropped figures and sizes set bound bits, so
 * TakeBoundNotice reports each limit once until ClearObjectSizes resets them.
 */
#include "client/map/MakeMap.h"

#include "client/map/MapBounds.h"
#include "client/map/MapPainter.h"
#include "client/map/MapWindowRules.h"
#include "client/map/Status.h"
#include "platform/Cp932.h"

#include "client/characters/CharacterFlags.h"
#include "client/characters/CommonData.h"
#include "client/config/ConfigEx.h"
#include "client/map/EagleEye.h"
#include "client/map/ImageStore.h"
#include "client/map/MapWindows.h"
#include "platform/Cp932.h"

#include <QPainter>

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace Qor {

namespace {

// Strips trailing blanks only; other whitespace stays.
std::string TrimRight(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Throws EMapRecord with both sizes. For example, a 4-byte line checked against 6 gives "map
// record of 4 bytes is shorter than 6".
void RequireLength(const std::string& line, std::size_t length, const char* kind)
{
    if (line.size() < length)
        throw EMapRecord(std::string(kind) + " of " + std::to_string(line.size()) + " bytes is shorter than " +
                         std::to_string(length));
}

// An integer piece of a line; `fallback` when the piece is not a whole number.
int NumberOr(const std::string& piece, int fallback)
{
    // The piece must be a whole number: "48" gives 48 and "-5" gives -5. "4x" fails because
    // parsing stops before the end, and "" or an out-of-range value also gives fallback.
    int value = 0;
    const char* end = piece.data() + piece.size();
    const auto [at, error] = std::from_chars(piece.data(), end, value);
    return (error == std::errc() && at == end && !piece.empty()) ? value : fallback;
}

// Draws nothing while the image store is not made.
void Icon(QPainter& canvas, int x, int y, int icon)
{
    if (ImageStore)
        ImageStore->Items().DrawToCanvas(canvas, x, y, icon);
}

// The states that get the generic icon 16 in DrawObjects.
bool ShowsStateIcon(int state)
{
    static const int states[] = {0x30, 0x31, 0x32, 0x34, 0x41, 0x42, 0x46, 0x61, 0x62,
                                 0x63, 0x65, 0x67, 0x68, 0x75, 0x76, 0x92};
    return std::find(std::begin(states), std::end(states), state) != std::end(states);
}

} // namespace

// Grid holds pairs of (cell character, attribute byte). Each pair starts as '?' with 0x80, which
// is the same blank that ParseOldGrid resets to; '?' counts as water in Render's water grid.
classMakeMap::classMakeMap(classCommonData* common)
    : Bitmap(kWidth, kHeight, QImage::Format_RGB32), common_(common)
{
    Bitmap.fill(Qt::black);
    for (std::size_t i = 0; i < Grid.size(); i += 2) {
        Grid[i] = '?';
        Grid[i + 1] = 0x80;
    }
}

classMakeMap::~classMakeMap() = default;

// fixedSettings_ overrides everything. Otherwise each option is read from its atomic config value,
// and with no common_ the defaults of TRenderSettings apply.
classMakeMap::TRenderSettings classMakeMap::Settings() const
{
    if (fixedSettings_)
        return *fixedSettings_;
    TRenderSettings s;
    if (common_) {
        const auto& map = *common_->config.Map;
        s.waterEffect = map.WaterEffect.load();
        s.charaGraEffect = map.CharaGraEffect.load();
        s.charaGraAnimation = map.CharaGraAnimation.load();
        s.mansionChipBed = map.MansionChipBed.load();
        s.charaGraExpand = map.CharaGraExpand.load();
        s.magicEffectDisp = map.MagicEffectDisp.load();
    }
    return s;
}

// With no common data or flags this answers 7×7.
bool classMakeMap::Draws7x7() const
{
    if (fixedSettings_)
        return fixedSettings_->size7x7;
    return !common_ || !common_->flags || common_->flags->exMapSize57.load();
}

// ---- records ----------------------------------------------------------------------------------

bool classMakeMap::ParseMapLine(const std::string& line)
{
    // Byte 5 is the record letter, as in "#m57 O". A 'W' record carries two 67-byte object bodies
    // at offsets 7 and 75; each is given the 7-byte "#m57 O " prefix again and parsed as an
    // ordinary object. false tells the caller the letter is not a map record.
    RequireLength(line, 6, "map record");
    switch (line[5]) {
    case 'M':
        ParseGrid(line);
        return true;
    case 'O':
        RequireLength(line, kObjectLength, "map object record");
        ParseObject(line);
        return true;
    case 'W':
        RequireLength(line, kPairLength, "map object pair record");
        ParseObject("#m57 O " + line.substr(7, 67));
        ParseObject("#m57 O " + line.substr(75, 67));
        return true;
    default:
        return false;
    }
}

// A non-grid old line gets "O C0" inserted after its first five bytes. The object scan then reads
// kind 0xC and an id that starts with digit 0. Every old line counts as handled.
bool classMakeMap::ParseOldMapLine(const std::string& line)
{
    RequireLength(line, 6, "old map record");
    if (line[5] == 'M') {
        ParseOldGrid(line);
    } else {
        RequireLength(line, kOldObjectLength, "old map object record");
        ParseObject(line.substr(0, 5) + "O C0" + line.substr(5));
    }
    return true;
}

// 'N' and any unknown letter give 0; W, S and E give 2, 4 and 6. DirectionChar keeps the raw
// letter for the caption, and the number is also published to the shared flags.
void classMakeMap::SetDirection(char direction)
{
    DirectionChar = direction;
    switch (direction) {
    case 'W': Direction = 2; break;
    case 'S': Direction = 4; break;
    case 'E': Direction = 6; break;
    default: Direction = 0; break;
    }
    if (common_ && common_->flags)
        common_->flags->facing.store(Direction);
}

void classMakeMap::ParseGrid(const std::string& line)
{
    RequireLength(line, kGridLength, "map grid record");
    const std::string copy = line;  // NUL-terminated
    char direction = 0;
    unsigned number = 0;
    // Both a direction letter and an 8-hex-digit number must scan, or the grid stays as it was;
    // the number itself is not used. The copy below takes Grid.size() bytes from offset 18, so
    // kGridLength must cover 18 + Grid.size().
    if (std::sscanf(copy.c_str(), "%*s M %c %08x", &direction, &number) != 2)
        return;
    std::copy_n(reinterpret_cast<const unsigned char*>(line.data()) + 18, Grid.size(), Grid.begin());
    SetDirection(direction);
}

void classMakeMap::ParseOldGrid(const std::string& line)
{
    RequireLength(line, kOldGridLength, "old map grid record");
    const std::string copy = line;
    char direction = 0;
    unsigned number = 0;
    if (std::sscanf(copy.c_str(), "%*s M %c %08x", &direction, &number) != 2)
        return;
    // The old record is 5×5, so the 7×7 grid is blanked first and only its top-left 5×5 is filled.
    for (std::size_t i = 0; i < Grid.size(); i += 2) {
        Grid[i] = '?';
        Grid[i + 1] = 0x80;
    }
    for (int k = 0; k < 25; ++k) {
        // A grid row is 7 cells of 2 bytes, so 14 bytes. For example, k=7 is row 1, column 2,
        // which is byte 14+4=18.
        const std::size_t cell = static_cast<std::size_t>(14 * (k / 5) + 2 * (k % 5));
        Grid[cell] = static_cast<unsigned char>(line[static_cast<std::size_t>(18 + 2 * k)]);
        unsigned char attribute = 0x80;
        // '.' adds 0x60, making the attribute 0xE0; DrawCell reads its marker bits (a>>4)&7 as
        // item icon 6. '-' adds 0x08, the bit that makes DrawCell draw an overlay.
        if (line[static_cast<std::size_t>(68 + 2 * k)] == '.')
            attribute += 0x60;
        if (line[static_cast<std::size_t>(69 + 2 * k)] == '-')
            attribute += 0x08;
        Grid[cell + 1] = attribute;
    }
    SetDirection(direction);
}

void classMakeMap::ParseObject(const std::string& line)
{
    // Blanks inside the name and the graphic text must not disturb the scan.
    std::string copy = line;
    // The name and text fields (offsets 19–49 and 54–68) are read from the original line below. In
    // the copy they become solid 'x' runs so that %*31s and %*15s each skip exactly one token.
    // Forcing byte 12 to a blank ends the id scan there.
    std::fill(copy.begin() + 19, copy.begin() + 50, 'x');
    std::fill(copy.begin() + 54, copy.begin() + 69, 'x');
    copy[12] = ' ';
    unsigned kind = 0, id = 0, state = 0, type = 0;
    int column = -1, row = -1;
    char facing = 0, spriteKind = 0;
    const int read = std::sscanf(copy.c_str(), "%*s O %01X%04X %01i %01i %c %*31s %02x %*15s %c %02x", &kind, &id,
                                 &column, &row, &facing, &state, &spriteKind, &type);
    // The scan must fill all eight fields, and column and row must each be 0–6.
    if (read != 8 || column < 0 || column > 6 || row < 0 || row > 6)
        return;  // dropped: nothing changes
    // A pending clear happens at the first accepted object, so the old figures stay until a new
    // block brings a valid one or reaches EndBlock.
    if (ClearPending) {
        ClearObjects();
        ClearPending = false;
    }
    auto& list = ObjectRows[static_cast<std::size_t>(row)];
    // A block keeps a bounded number of figures, on each cell and in all: the rest of a block
    // that piles them up is dropped (and the row's walk below stays short).
    if (blockFigures_ >= MapBounds::kMaxFiguresPerBlock ||
        static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [&](const auto& other) {
            return other->Column == column;
        })) >= MapBounds::kMaxFiguresPerCell) {
        NoteDropped(FiguresDropped);
        return;
    }
    auto object = std::make_unique<TCharaGraData>();
    object->Kind = static_cast<int>(kind);
    object->Id = static_cast<int>(id);
    object->Column = column;
    object->Row = row;
    object->Facing = facing;
    object->Name = TrimRight(line.substr(19, 31));
    object->State = static_cast<int>(state);
    object->Text = TrimRight(line.substr(54, 15));
    object->SpriteKind = spriteKind;
    object->Type = static_cast<int>(type);
    // A figure of type 0x82 is dropped when magic effects are off. It returns before the counter
    // rises, so it does not use up the block limit.
    if (object->Type == 0x82 && !Settings().magicEffectDisp)
        return;
    ++blockFigures_;
    // Inserts before the first figure with a larger column or a larger kind; a figure equal to
    // existing ones goes after them.
    auto at = std::find_if(list.begin(), list.end(), [&](const std::unique_ptr<TCharaGraData>& other) {
        return other->Column > object->Column || other->Kind > object->Kind;
    });
    list.insert(at, std::move(object));
}

// The map set goes in slot 0. Mansion turns on the bed crop in DrawFigure when the name matches
// "mansion" in any ASCII case.
bool classMakeMap::SetMapSet(const std::string& name)
{
    MapSets[0] = name;
    Mansion = Platform::Cp932::EqualsIgnoringAsciiCase(name, "mansion");
    return true;
}

bool classMakeMap::DefineMapSet(int index, const std::string& name)
{
    if (index < 0)
        return true;  // no map set: nothing changes
    // The index wraps modulo 4, so 5 writes slot 1.
    MapSets[static_cast<std::size_t>(index % 4)] = name;
    return true;
}

void classMakeMap::ParseExObj(const std::string& line)
{
    // Byte 8 must be 'S'. The first five blank-separated pieces are split off, and the rest,
    // blanks included, is the figure name.
    if (line.size() < 9 || line[8] != 'S')
        return;
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (pieces.size() < 5) {
        const std::size_t blank = line.find(' ', start);
        if (blank == std::string::npos)
            break;
        pieces.push_back(line.substr(start, blank - start));
        start = blank + 1;
    }
    // A name longer than a figure's name field never applies; it is not kept (nor copied).
    if (pieces.size() != 5 || line.size() - start > MapBounds::kMaxFigureNameBytes)
        return;
    pieces.push_back(line.substr(start));
    TGraMagnifyRatio ratio;
    // Unparsable pieces fall back to 32, 32 and 0, which means natural size with no lift.
    ratio.Width = NumberOr(pieces[2], 32);
    ratio.Height = NumberOr(pieces[3], 32);
    ratio.OffsetY = NumberOr(pieces[4], 0);
    // A size of 0 would divide by zero in the stretch; sizes and lifts stay within reason.
    if (ratio.Width < 1 || ratio.Width > 256 || ratio.Height < 1 || ratio.Height > 256 || ratio.OffsetY < -256 ||
        ratio.OffsetY > 256)
        return;
    // A known name is updated even when the table is full. Only new names beyond kMaxObjectSizes
    // are dropped and noted.
    const auto known = MagnifyRatios.find(pieces[5]);
    if (known != MagnifyRatios.end()) {
        known->second = ratio;
    } else if (MagnifyRatios.size() >= MapBounds::kMaxObjectSizes) {
        NoteDropped(SizesDropped);
    } else {
        MagnifyRatios.emplace(pieces[5], ratio);
    }
}

void classMakeMap::ClearObjectSizes()
{
    MagnifyRatios.clear();
    // Clearing both masks lets every limit be reported again after the next drop.
    boundsTold_ = 0;  // a new log-in: each bound is told again
    boundsPending_ = 0;
}

void classMakeMap::NoteDropped(TBound bound)
{
    // A bound already reported is not queued again until ClearObjectSizes.
    if (!(boundsTold_ & bound))
        boundsPending_ |= bound;
}

std::string classMakeMap::TakeBoundNotice()
{
    // Returns an empty string when nothing is pending. Otherwise it builds one CP932 line per
    // pending bound, with the limits from MapBounds, and marks those bounds as told.
    std::string text;
    if (boundsPending_ & FiguresDropped)
        text += Platform::Cp932::FromUtf8OrThrow("マップの人物が多すぎるため、一部を表示しません（1 マスに ") +
                std::to_string(MapBounds::kMaxFiguresPerCell) + Platform::Cp932::FromUtf8OrThrow("、全体で ") +
                std::to_string(MapBounds::kMaxFiguresPerBlock) + Platform::Cp932::FromUtf8OrThrow(" まで）。");
    if (boundsPending_ & SizesDropped)
        text += std::string(text.empty() ? "" : "\n") +
                Platform::Cp932::FromUtf8OrThrow("表示サイズの指定が多すぎるため、") +
                std::to_string(MapBounds::kMaxObjectSizes) +
                Platform::Cp932::FromUtf8OrThrow(" 件を超えた分は標準の大きさで表示します。");
    boundsTold_ |= boundsPending_;
    boundsPending_ = 0;
    return text;
}

void classMakeMap::ClearObjects()
{
    for (auto& list : ObjectRows)
        list.clear();
    // Resets the per-block count that ParseObject checks against kMaxFiguresPerBlock.
    blockFigures_ = 0;
}

void classMakeMap::EndBlock()
{
    // The clear comes first, so a block whose objects were all dropped still empties the map. The
    // render comes before the name list, so Last7x7 is current when the list is rebuilt.
    if (ClearPending) {
        ClearObjects();
        ClearPending = false;
    }
    Render();
    UpdateNameList();
}

std::unique_ptr<classMagicFramesLink> classMakeMap::PlayMagic()
{
    // Plays over the last rendered bitmap, at the size it was rendered with.
    return std::make_unique<classMagicFrames>(DispMagic.Play(Bitmap, Last7x7));
}

void classMakeMap::PaintToWindow()
{
    // The painter is preferred and the map view is the fallback; with neither, nothing is shown.
    if (classMapPainter* painter = MapWindows::MapPainter())
        painter->PaintToWindow(Bitmap, Last7x7);
    else if (classMapViewLink* window = MapWindows::MapView())
        window->ShowMapFrame(Bitmap, Last7x7);
}

void classMakeMap::UpdateNameList()
{
    classMapPainter* painter = MapWindows::MapPainter();
    if (!painter)
        return;
    // The sizes are atomics: this runs on the connection thread too.
    const int n = Last7x7 ? 7 : 5;
    // Rows use n + 0.5 as the divisor. For example, a 330-pixel-high 5×5 map gives 330/5.5 = 60
    // pixels per row.
    const double cellWidth = painter->MapWidth.load() / n;
    const double cellHeight = painter->MapHeight.load() / (Last7x7 ? 7.5 : 5.5);
    painter->NameList.Rebuild(ObjectRows, cellWidth, cellHeight);
}

void classMakeMap::PaintSidePanel(bool clearFirst)
{
    // Only the painter path also draws the compass and caption here.
    if (classMapPainter* painter = MapWindows::MapPainter()) {
        painter->PaintSidePanel(clearFirst);
        PaintCompassAndCaption(clearFirst);
    } else if (classMapViewLink* window = MapWindows::MapView()) {
        window->PaintSidePanel(clearFirst);
    }
}

void classMakeMap::PaintCompassAndCaption(bool force)
{
    classMapPainter* painter = MapWindows::MapPainter();
    if (!painter)
        return;
    const bool size57 = Draws7x7();
    const bool turning = common_ && common_->flags && common_->flags->exMapStyleTurn.load();
    std::string caption;
    const std::string areaLand = common_ && common_->flags
                                     ? common_->flags->GetArea() + Platform::Cp932::FromUtf8OrThrow(" （") +
                                           common_->flags->GetLand() + Platform::Cp932::FromUtf8OrThrow("）")
                                     : std::string();
    // When turning or in 5×5, a change of direction animates the compass from the old heading, and
    // the caption gets the direction mark. Otherwise the compass is drawn fixed at 0 and the
    // caption is only the area and land. PreviousDirection is updated only in the turning branch.
    if (turning || !size57) {
        if (Direction != PreviousDirection) {
            painter->DrawCompassTurn(MapWindowRules::CompassBetween(Direction, PreviousDirection), Direction, false);
            PreviousDirection = Direction;
        } else {
            painter->DrawCompass(Direction, false, force);
        }
        const char* mark = DirectionChar == 'N' ? "【北】" : DirectionChar == 'S' ? "【南】" : DirectionChar == 'W' ? "【西】"
                         : DirectionChar == 'E' ? "【東】" : nullptr;
        if (mark)
            caption = Platform::Cp932::FromUtf8OrThrow(mark) + areaLand;
    } else {
        painter->DrawCompass(0, true, force);
        caption = areaLand;
    }
    if (painter->Host())
        painter->Host()->SetMapCaption(caption);
}

void classMakeMap::Repaint()
{
    // The name list is rebuilt before painting so it matches the bitmap that is shown.
    UpdateNameList();
    PaintToWindow();
    PaintSidePanel(true);
}

void classMakeMap::SelectChipSets()
{
    // The chip sets are chosen while the cache lock is held; nothing happens while no cache
    // exists.
    classLockObjectKey<classGraCache> caches(GraCacheLock);
    if (caches.Get())
        caches->MapChip->SelectSets(MapSets);
}

// ---- render -----------------------------------------------------------------------------------

void classMakeMap::Render()
{
    // RenderStage is stepped through 0–7 to record how far this render got.
    RenderStage = 0;
    const int n = Draws7x7() ? 7 : 5;
    const TRenderSettings settings = Settings();
    if (settings.waterEffect) {
        // WaterGrid is 9×9, with the n×n map at offset (1,1). The border and any cells beyond n
        // stay 1, so the map edges count as water; '?', '_' and 'o' count as water. It is rebuilt
        // only when the water effect is on, which is also the only time DrawShore reads it.
        WaterGrid.fill(1);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                const char ch = CellChar(r, c);
                WaterGrid[static_cast<std::size_t>((r + 1) * 9 + c + 1)] = (ch == '?' || ch == '_' || ch == 'o') ? 1 : 0;
            }
    }
    RenderStage = 1;
    QPainter canvas(&Bitmap);
    RenderStage = 2;
    canvas.fillRect(0, 0, kWidth, kHeight, Qt::black);
    RenderStage = 3;
    {
        // The lock covers every cell and figure draw. Without a cache the bitmap stays black.
        classLockObjectKey<classGraCache> caches(GraCacheLock);
        if (caches.Get()) {
            caches->MapChip->SelectSets(MapSets);
            for (int r = 0; r < n; ++r) {
                RenderStage = 4;
                for (int c = 0; c < n; ++c)
                    DrawCell(canvas, *caches, settings, r, c);
                RenderStage = 5;
                DrawObjects(canvas, *caches, settings, r);
            }
        }
        RenderStage = 6;
        // Last7x7 is set even when nothing was drawn. AnimationToggle alternates 0 and 1 on each
        // render and drives the water, shore and figure frames.
        Last7x7 = n == 7;
        AnimationToggle = (AnimationToggle + 1) % 2;
        RenderStage = 7;
    }
}

void classMakeMap::DrawCell(QPainter& canvas, classGraCache& caches, const TRenderSettings& settings, int row,
                            int column)
{
    const int x = 32 * column, y = 32 * row;
    const char ch = CellChar(row, column);
    // Attribute bits: bits 0–1 choose the chip set, 0x08 adds an overlay, and bits 4–6 give an
    // item-icon marker, where 0 means none.
    const unsigned char a = CellAttribute(row, column);
    const int set = a & 3;
    classGraCacheMapChip& chips = *caches.MapChip;
    chips.DrawCell(canvas, ch, set, x, y, AnimationToggle);
    if (settings.waterEffect && ch == '_')
        DrawShore(canvas, chips, row, column, set);
    if (a & 0x08)
        chips.DrawOverlay(canvas, ch, set, x, y);
    const int marker = (a >> 4) & 7;
    if (marker != 0 && ImageStore) {
        // On '%' and 'x' cells only a 32×21 part of the marker is drawn, with a source offset of 5
        // for markers 5 and 6.
        if (ch == '%' || ch == 'x')
            ImageStore->Items().DrawPartToCanvas(canvas, x, y + 8, 32, 21, marker, 0,
                                                 (marker == 5 || marker == 6) ? 5 : 0);
        else
            ImageStore->Items().DrawToCanvas(canvas, x, y + 8, marker);
    }
}

void classMakeMap::DrawShore(QPainter& canvas, classGraCacheMapChip& chips, int row, int column, int set)
{
    // The two chip bases alternate with the animation frame.
    const int d = AnimationToggle == 0 ? 23 : 28;
    const int gr = row + 1, gc = column + 1;
    auto water = [&](int r, int c) { return static_cast<int>(WaterGrid[static_cast<std::size_t>(r * 9 + c)]); };
    static const int straightVertical[4] = {0, 1, 0, 1};
    static const int straightHorizontal[4] = {2, 2, 3, 3};
    static const int inner[4] = {3, 2, 1, 0};
    for (int q = 0; q < 4; ++q) {
        const int vr = q < 2 ? gr - 1 : gr + 1;
        const int hc = q % 2 == 0 ? gc - 1 : gc + 1;
        // For each quarter q (0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right), v sums
        // three flags: 1 for the diagonal neighbour, 2 for the vertical neighbour and 4 for the
        // horizontal neighbour being water. For example, water above and to the left but not
        // diagonally gives v=6, chip d+2 and source inner[0]=3. v=7, all water, draws nothing.
        const int v = water(vr, hc) + 2 * water(vr, gc) + 4 * water(gr, hc);
        int chip = -1, source = 0;
        switch (v) {
        case 0:
        case 1: chip = d + 1; source = q; break;
        case 2:
        case 3: chip = d; source = straightVertical[q]; break;
        case 4:
        case 5: chip = d; source = straightHorizontal[q]; break;
        case 6: chip = d + 2; source = inner[q]; break;
        default: break;
        }
        if (chip >= 0)
            chips.DrawQuarter(canvas, chip, source, set, 32 * column, 32 * row, q);
    }
}

void classMakeMap::DrawObjects(QPainter& canvas, classGraCache& caches, const TRenderSettings& settings, int row)
{
    auto& list = ObjectRows[static_cast<std::size_t>(row)];
    auto pairs = [](const TCharaGraData& o) { return o.Kind == 0xC || o.SpriteKind == '#'; };
    // Two neighbouring figures in one column that both have kind 0xC or sprite '#' are pushed 8
    // pixels apart.
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
        if (list[i]->Column == list[i + 1]->Column && pairs(*list[i]) && pairs(*list[i + 1])) {
            list[i]->ShiftX = -8;
            list[i + 1]->ShiftX = 8;
        }
    for (auto& object : list) {
        const int x = 32 * object->Column + object->ShiftX, y = 32 * object->Row + 5;
        // The 0x20–0x22 icons are drawn before the figure, so they lie beneath it; the icons after
        // the figure lie on top.
        if (settings.charaGraEffect) {
            if (object->State == 0x20)
                Icon(canvas, x, y + 5, 8);
            else if (object->State == 0x21 || object->State == 0x22)
                Icon(canvas, x, y + 5, 13);
        }
        DrawFigure(canvas, *caches.CharaGra, settings, *object);
        if (!settings.charaGraEffect)
            continue;
        if (object->State == 0x01) {
            switch (object->Facing) {
            case 'B': Icon(canvas, x, y + 1, 9); break;
            case 'F': Icon(canvas, x, y + 11, 11); break;
            case 'L': Icon(canvas, x - 3, y + 5, 12); break;
            case 'R': Icon(canvas, x + 3, y + 5, 10); break;
            default: break;
            }
        } else if (ShowsStateIcon(object->State)) {
            Icon(canvas, x, y, 16);
        } else if (object->State == 0x70) {
            // State 0x70 alternates icons 14 and 15 with the animation frame.
            Icon(canvas, x, y - 9, 14 + AnimationToggle);
        }
    }
}

void classMakeMap::DrawFigure(QPainter& canvas, classGraCacheCharaGra& sprites, const TRenderSettings& settings,
                              TCharaGraData& object)
{
    int x = 32 * object.Column + object.ShiftX, y = 32 * object.Row + 5;
    int frame = 0;
    // Options 1 and 2 fix frame 0 or 1, and option 3 always animates. Any other value animates
    // only figures in state 0.
    switch (settings.charaGraAnimation) {
    case 1: frame = 0; break;
    case 2: frame = 1; break;
    case 3: frame = AnimationToggle; break;
    default: frame = object.State == 0 ? AnimationToggle : 0; break;
    }
    int crop = 0;
    const char cell = CellChar(object.Row, object.Column);
    // On '_' cells, every type except 0x81 sits 5 pixels lower with 5 cropped. On 'o' cells in the
    // mansion, with the bed option on, 21 is cropped.
    if (cell == '_' && object.Type != 0x81) {
        y += 5;
        crop = 5;
    } else if (cell == 'o' && settings.mansionChipBed && Mansion) {
        crop = 21;
    }
    int width = 32, height = 32;
    if (settings.charaGraExpand) {
        const auto ratio = MagnifyRatios.find(object.Name);
        if (ratio != MagnifyRatios.end()) {
            y -= ratio->second.OffsetY;
            // The stretch keeps the figure centred and raises it by (5h−160)/6. For example, a
            // 48×64 entry with lift 4 gives x −8 and y −4−26.
            if (!(ratio->second.Width == 32 && ratio->second.Height == 32)) {
                width = ratio->second.Width;
                height = ratio->second.Height;
                x -= (width - 32) / 2;
                y -= (5 * height - 160) / 6;
            }
        }
    }
    sprites.DrawObject(canvas, object, frame, x, y, crop, width, height);
}

} // namespace Qor

namespace Qor {

void InstallMapMakers()
{
    // Registers the factories that other threads use to make the map, eagle-eye and status
    // objects.
    ThreadNeighbours::SetMakeMapMaker([](classCommonData* common) { return std::make_unique<classMakeMap>(common); });
    ThreadNeighbours::SetEagleEyeMaker([] { return std::make_unique<classEagleEye>(); });
    InstallStatusMaker();
}

void RemoveMapMakers()
{
    // Clears all three factories, including the status one installed through InstallStatusMaker.
    ThreadNeighbours::SetMakeMapMaker(nullptr);
    ThreadNeighbours::SetEagleEyeMaker(nullptr);
    ThreadNeighbours::SetStatusMaker(nullptr);
}

} // namespace Qor
