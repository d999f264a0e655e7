/*
 * Caches map-chip sheets and figure sprites read from BMP files on first use, keeping each picture
 * as a cell of a strip list and dropping the oldest when a table reaches its capacity.
 * classGraCacheBase answers a name from its table of loaded cells, then its table of remembered
 * misses, then a case-folded index of the folder, and calls the subclass's Load and Release to
 * make and free cells. classGraCacheMapChip rearranges sheets into picture and mask strips and
 * maps map characters to chip numbers. classGraCacheCharaGra keeps the 14 type defaults named by
 * the skin's Index.txt and an alias table read from the alias files. A reset reads its files
 * through static functions that need no lock, then swaps the results in under GraCacheLock.
 */
#include "client/map/GraCache.h"

#include "client/characters/SafeName.h"
#include "client/map/ImageStore.h"
#include "client/map/MapBounds.h"
#include "client/map/PictureFile.h"
#include "foundation/AliasBounds.h"
#include "foundation/Constants.h"
#include "foundation/TextUtils.h"
#include "platform/Cp932.h"
#include "platform/Exception.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"

#include <QPainter>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <vector>

namespace Qor {

classLockObject<classGraCache>& GraCacheLock = *new classLockObject<classGraCache>;

namespace {

// スキンフォルダにデフォルトのマップチップがありません。
const std::string kNoDefaultChip = "\x83X\x83L\x83\x93\x83t\x83H\x83\x8B\x83_\x82\xC9\x83\x66\x83t\x83H\x83\x8B\x83g\x82\xCC\x83}\x83\x62\x83v\x83`\x83\x62\x83v\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42";
// というマップチップが必要です。
const std::string kChipNeeded = "\x82\xC6\x82\xA2\x82\xA4\x83}\x83\x62\x83v\x83`\x83\x62\x83v\x82\xAA\x95K\x97v\x82\xC5\x82\xB7\x81\x42";
// スキンフォルダのデフォルトのマップチップが壊れています。
const std::string kBrokenDefaultChip = "\x83X\x83L\x83\x93\x83t\x83H\x83\x8B\x83_\x82\xCC\x83\x66\x83t\x83H\x83\x8B\x83g\x82\xCC\x83}\x83\x62\x83v\x83`\x83\x62\x83v\x82\xAA\x89\xF3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81\x42";
// スキンフォルダにキャラグラのインデックスがありません。
const std::string kNoIndex = "\x83X\x83L\x83\x93\x83t\x83H\x83\x8B\x83_\x82\xC9\x83L\x83\x83\x83\x89\x83O\x83\x89\x82\xCC\x83\x43\x83\x93\x83\x66\x83\x62\x83N\x83X\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42";
// というファイルが必要です。
const std::string kFileNeeded = "\x82\xC6\x82\xA2\x82\xA4\x83t\x83@\x83\x43\x83\x8B\x82\xAA\x95K\x97v\x82\xC5\x82\xB7\x81\x42";
// スキンフォルダにデフォルトのキャラグラがありません。
const std::string kNoDefaultSprite = "\x83X\x83L\x83\x93\x83t\x83H\x83\x8B\x83_\x82\xC9\x83\x66\x83t\x83H\x83\x8B\x83g\x82\xCC\x83L\x83\x83\x83\x89\x83O\x83\x89\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42";
// というキャラグラが必要です。
const std::string kSpriteNeeded = "\x82\xC6\x82\xA2\x82\xA4\x83L\x83\x83\x83\x89\x83O\x83\x89\x82\xAA\x95K\x97v\x82\xC5\x82\xB7\x81\x42";
// スキンフォルダのデフォルトのキャラグラが壊れています。
const std::string kBrokenDefaultSprite = "\x83X\x83L\x83\x93\x83t\x83H\x83\x8B\x83_\x82\xCC\x83\x66\x83t\x83H\x83\x8B\x83g\x82\xCC\x83L\x83\x83\x83\x89\x83O\x83\x89\x82\xAA\x89\xF3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81\x42";
// 「 ... 」の読み込みエラーです (chip sheets), ( ... )の読み込みエラーです (sprites)
const std::string kOpenQuote = "\x81u";
// Follows the shown path in classGraCacheMapChip::Load's exception text, which kOpenQuote opens.
const std::string kChipReadError = "\x81v\x82\xCC\x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x83G\x83\x89\x81[\x82\xC5\x82\xB7";
// Closes the parenthesis that classGraCacheCharaGra::Load puts before the path.
const std::string kSpriteReadError = ")\x82\xCC\x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x83G\x83\x89\x81[\x82\xC5\x82\xB7";

// The keys of Chara\Index.txt in the order of classGraCacheCharaGra::kTypes.
const std::array<std::string, classGraCacheCharaGra::kTypeCount> kTypeKeys = {
    "\x90l\x81\x45\x93\xBA\x91\x9C",                                  // 人・銅像
    "\x92m\x93I\x90\xB6\x95\xA8",                                     // 知的生物
    "\x8F\x62",                                                       // 獣
    "\x8B\xB6\x90\xED\x8Em",                                          // 狂戦士
    "\x96\x82\x96@\x90\xB6\x95\xA8",                                  // 魔法生物
    "\x83\x41\x83\x93\x83\x66\x83\x62\x83h",                          // アンデッド
    "\x90\xB8\x90_\x91\xCC",                                          // 精神体
    "\x83\x43\x83\x8C\x83\x43\x83U\x81[",                             // イレイザー
    "setcg\x8Eg\x97p\x83L\x83\x83\x83\x89",                           // setcg使用キャラ
    "\x90\xB6\x95\xA8",                                               // 生物
    "\x8A\xC5\x94\xC2",                                               // 看板
    "\x96\x82\x96@\x83G\x83t\x83\x46\x83N\x83g",                      // 魔法エフェクト
    "\x83\x41\x83j\x83\x81\x83I\x83u\x83W\x83\x46",                   // アニメオブジェ
    "\x83\x41\x83j\x83\x81\x82\xC8\x82\xB5\x83I\x83u\x83W\x83\x46",   // アニメなしオブジェ
};

// The colour given to AddTransparent for every sprite and every type default.
constexpr QRgb kSpriteTransparent = 0x008080;
// A chip is 32 x 48, so a 1024-wide strip holds 32 chips and chip n starts at x = 32 * n.
constexpr int kChipWidth = 32;
constexpr int kChipHeight = 48;
// A source sheet has two rows of 48 (96 in all), each with 512 pixels of pictures on the left and
// 512 of masks on the right.
constexpr int kSheetWidth = 1024;
constexpr int kSheetHeight = 96;
// DrawObject reads frames from x 0 to 95 and facings at y 0, 32, 64 and 96, so a sprite must be at
// least 96 x 128.
constexpr int kSpriteWidth = 96;
constexpr int kSpriteHeight = 128;

// Shows a modal warning with one Ok button; both constructors call it before they throw
// ESkinFatal.
void Warn(const std::string& text)
{
    Platform::Ui().ShowMessage(text, "Karvel", Platform::MessageIcon::Warning, Platform::MessageButtons::Ok);
}

// The names' entry bytes, for the measurements: a node, its key and its entry.
constexpr std::size_t kEntryOverhead = sizeof(THashLinkedListVoid::TNode) + sizeof(classGraCacheBase::TGraData);

// Heap bytes of a name held twice (the table's key and the entry's name); short names live
// inside the string objects.
std::size_t NameBytes(const std::string& name)
{
    // Names shorter than sizeof(std::string) count 0. A longer name counts its bytes plus the
    // terminator, twice: with a 32-byte std::string, a 40-byte name counts 2 x 41 = 82.
    return name.size() < sizeof(std::string) ? 0 : 2 * (name.size() + 1);
}

bool IsBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}

// A line of Index.txt with the blanks and tabs around its "=" removed.
std::string TrimAroundEquals(const std::string& line)
{
    // Only the first "=" is used. Blanks and tabs before it and after it are dropped, and any
    // others are kept, so "key \t= value " becomes "key=value ". A line without "=" is returned
    // unchanged.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos)
        return line;
    std::size_t keyEnd = equals;
    while (keyEnd > 0 && IsBlankOrTab(line[keyEnd - 1]))
        --keyEnd;
    std::size_t valueStart = equals + 1;
    while (valueStart < line.size() && IsBlankOrTab(line[valueStart]))
        ++valueStart;
    return line.substr(0, keyEnd) + "=" + line.substr(valueStart);
}

bool IsWhiteSpace(char c)
{
    // ReadAliasFiles splits a line at the first of these, so a CR or LF counts as a separator as
    // well.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

} // namespace

// ---- classGraCacheBase ------------------------------------------------------------------------

classGraCacheBase::classGraCacheBase(int capacity, std::string folder)
    : table_(101, true, true), missing_(101, true, true), capacity_(std::max(1, capacity)), folder_(std::move(folder))
{
}

classGraCacheBase::~classGraCacheBase() = default;

// Each lookup tries the loaded table, then the remembered misses, then the folder index. A name is
// only loaded when all three fail to answer.
int classGraCacheBase::Lookup(const std::string& name)
{
    // A refused name is not remembered as missing, so it is checked again on every call.
    if (!IsSafeServerName(name))
        return -1;  // never becomes a path
    if (TGraData* entry = table_.Get(name))
        return entry->Index;
    // A remembered miss returns -1 without any file-system call.
    if (missing_.Get(name))
        return -1;
    // FindFile returns the name as it is on disk, so the path keeps the file's own case.
    const std::string* onDisk = FindFile(name + ".bmp");
    if (!onDisk) {
        RememberMissing(name);
        return -1;
    }
    const std::string path = folder_ + *onDisk;
    // Room for the new cell: the oldest pictures go until fewer than Capacity hold a cell.
    while (table_.Count >= capacity_) {
        // The cell is released before its entry is removed. GetOldest is never null here because
        // capacity_ is at least 1, so Count is at least 1.
        Release(table_.GetOldest()->Index);
        table_.RemoveOldest();
    }
    // Room is made before loading, so a file that then fails to load still costs the oldest
    // picture. An exception from Load becomes -1, and the name is remembered like an absent file.
    int index = -1;
    try {
        index = Load(path);
    } catch (const std::exception&) {
        index = -1;
    }
    if (index < 0) {
        RememberMissing(name);
        return -1;
    }
    // Only successful loads enter table_, so every entry there holds a cell of 0 or more.
    table_.Set(name, new TGraData(name, index));
    return index;
}

namespace {

// ASCII letters folded to lower case, character by character (a trail byte is no letter).
std::string FoldName(const std::string& name)
{
    std::string out = name;
    for (std::size_t pos = 0; pos < out.size();) {
        // Stepping by CharLength keeps the walk on character boundaries. The second byte of a
        // double-byte character is skipped even when it falls in the ASCII letter range.
        const std::size_t length = Platform::Cp932::CharLength(out, pos);
        if (length == 1)
            out[pos] = Platform::Cp932::AsciiLower(out[pos]);
        pos += length;
    }
    return out;
}

// The folder's change time in nanoseconds; -1 when it cannot be read (no folder).
long long FolderStamp(const std::string& cp932Folder)
{
    struct stat st{};
    try {
        // A folder name that cannot be made native throws; this is reported as -1, like a folder
        // that does not exist.
        if (stat(Platform::Fs::Native(cp932Folder).c_str(), &st) != 0)
            return -1;
    } catch (const std::exception&) {
        return -1;
    }
    // The modification time as a single number, for example 5 s and 7 ns gives 5000000007. Only
    // equality with folderStamp_ is ever tested.
    return static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
}

} // namespace

const std::string* classGraCacheBase::FindFile(const std::string& fileName)
{
    // Keeps the index current before it is asked; at most one stat is made when the folder is
    // unchanged.
    RefreshIndex();
    const std::string folded = FoldName(fileName);
    const auto found = folderIndex_.find(folded);
    if (found != folderIndex_.end())
        return &found->second;
    // A file written within the same tick of the file system's clock as the listing leaves
    // the folder's stamp as it was: its exact name is asked for directly (no listing).
    struct stat st{};
    try {
        // A name with no UTF-8 form cannot be a file on disk, so nullptr is returned.
        const std::optional<std::string> name = Platform::Cp932::ToUtf8(fileName);
        if (!name)
            return nullptr;
        const std::string exact = Platform::Fs::Native(folder_) + *name;
        // lstat is used, so a symbolic link counts as present whatever it points to. A full index
        // adds no name, even one that exists.
        if (lstat(exact.c_str(), &st) != 0 || folderIndex_.size() >= kMaxFolderEntries)
            return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
    // The found name is added under its folded key, so later lookups of it hit the index without a
    // stat, until the next listing clears it.
    return &folderIndex_.emplace(folded, fileName).first->second;
}

void classGraCacheBase::RefreshIndex()
{
    // One stat per lookup that reaches the disk; the listing only when the folder changed.
    const long long stamp = FolderStamp(folder_);
    // ClearTable sets indexed_ to false, which forces a listing even when the stamp has not
    // changed.
    if (indexed_ && stamp == folderStamp_)
        return;
    folderIndex_.clear();
    indexed_ = true;
    folderStamp_ = stamp;
    ++folderListings_;
    // With no folder, the index stays empty but marked as read. Each later lookup makes only the
    // stat, until the folder appears and its stamp changes.
    if (stamp < 0)
        return;
    for (const std::string& entry : Platform::Fs::ListDirectory(folder_)) {
        // Files listed after the first kMaxFolderEntries are never indexed. The order that
        // ListDirectory returns decides which files these are, and which of two names differing
        // only in case is kept.
        if (folderIndex_.size() >= kMaxFolderEntries)
            break;
        folderIndex_.emplace(FoldName(entry), entry);  // the first of names alike in case wins
    }
}

void classGraCacheBase::RememberMissing(const std::string& name)
{
    // Lookup calls this only for names not already in missing_. The bytes of each dropped name are
    // subtracted with the same NameBytes, so missingNameBytes_ stays balanced.
    while (missing_.Count >= kMaxMissing) {
        missingNameBytes_ -= NameBytes(missing_.GetOldestKey());
        missing_.RemoveOldest();
    }
    missing_.Set(name, new TGraData(name, -1));
    missingNameBytes_ += NameBytes(name);
}

std::size_t classGraCacheBase::MissingBytes() const
{
    // The names' heap bytes, plus one node and entry per name, plus one pointer per bucket. For
    // example, 101 buckets of 8-byte pointers add 808 bytes.
    return missingNameBytes_ + static_cast<std::size_t>(missing_.Count) * kEntryOverhead +
           static_cast<std::size_t>(missing_.GetBucketCount()) * sizeof(void*);
}

void classGraCacheBase::ClearTable()
{
    // Every cell is released before its entry goes, so the strips hold only the defaults
    // afterwards. The subclasses' Reset then clears or keeps those defaults.
    while (table_.Count > 0) {
        Release(table_.GetOldest()->Index);
        table_.RemoveOldest();
    }
    missing_.Clear();
    missingNameBytes_ = 0;
    indexed_ = false;  // a reset reads the folder again
}

// ---- classGraCacheMapChip ---------------------------------------------------------------------

classGraCacheMapChip::classGraCacheMapChip(int capacity, const std::string& programFolder,
                                           const std::string& skinFolder)
    : classGraCacheBase(capacity, programFolder + "chip\\"), strips_(kSheetWidth, kChipHeight, true, 8),
      defaultPath_(skinFolder + SkinChipFolder + SkinChipDefaultFile)
{
    // A missing, broken or too small default warns and throws, so a cache is never made without a
    // default cell.
    TDefaultSheet sheet = ReadDefault(defaultPath_);
    if (!sheet.failure.empty()) {
        Warn(sheet.failure);
        throw ESkinFatal(sheet.failure);
    }
    defaultIndex_ = strips_.AddWithMask(&sheet.picture, &sheet.mask);
    // Every map set starts on the default sheet, until SelectSets is called.
    selected_.fill(defaultIndex_);
}

classGraCacheMapChip::~classGraCacheMapChip() = default;

bool classGraCacheMapChip::ArrangeSheet(const QImage& sheet, QImage& picture, QImage& mask)
{
    // A larger sheet is accepted, but only its top-left 1024 x 96 is used.
    if (sheet.width() < kSheetWidth || sheet.height() < kSheetHeight)
        return false;
    // The sheet is converted to RGB32 first, so the painters copy between images of one format.
    const QImage source = sheet.convertToFormat(QImage::Format_RGB32);
    picture = QImage(kSheetWidth, kChipHeight, QImage::Format_RGB32);
    mask = QImage(kSheetWidth, kChipHeight, QImage::Format_RGB32);
    {
        QPainter p(&picture);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // Row 0's left half gives chips 0 to 15 at x 0 to 511, and row 1's left half gives chips
        // 16 to 31 at x 512 to 1023.
        p.drawImage(QPoint(0, 0), source, QRect(0, 0, 512, kChipHeight));
        p.drawImage(QPoint(512, 0), source, QRect(0, kChipHeight, 512, kChipHeight));
        // The second water frame shows chip 4's top rows.
        p.drawImage(QPoint(27 * kChipWidth, 0), picture.copy(4 * kChipWidth, 0, kChipWidth, 16));
    }
    {
        QPainter m(&mask);
        m.setCompositionMode(QPainter::CompositionMode_Source);
        // The masks come from the right halves of the two rows, placed like the pictures, so
        // picture and mask columns line up chip by chip.
        m.drawImage(QPoint(0, 0), source, QRect(512, 0, 512, kChipHeight));
        m.drawImage(QPoint(512, 0), source, QRect(512, kChipHeight, 512, kChipHeight));
        // The second frames of water and shore take the masks of their first frames.
        const QImage first = mask.copy();
        // Pairs of {second frame, first frame}: chip 27 takes chip 4's mask, and 28, 29 and 30
        // take those of 23, 24 and 25.
        const int pairs[][2] = {{27, 4}, {28, 23}, {29, 24}, {30, 25}};
        for (const auto& [second, chip] : pairs)
            m.drawImage(QPoint(second * kChipWidth, 0), first, QRect(chip * kChipWidth, 0, kChipWidth, kChipHeight));
    }
    return true;
}

classGraCacheMapChip::TDefaultSheet classGraCacheMapChip::ReadDefault(const std::string& path)
{
    TDefaultSheet read;
    QImage sheet;
    // No size bounds are passed here, unlike Load. A missing file gets the message that names the
    // needed chip, and a broken one gets the broken message.
    switch (ReadPicture(path, sheet)) {
    case TPictureRead::Missing:
        read.failure = kNoDefaultChip + "\n" + Platform::Fs::Shown(path) + "\n" + kChipNeeded;
        return read;
    case TPictureRead::Broken:
        read.failure = kBrokenDefaultChip + "\n" + Platform::Fs::Shown(path);
        return read;
    case TPictureRead::Ok:
        break;
    }
    // A sheet under 1024 x 96 gets the same message as an unreadable one.
    if (!ArrangeSheet(sheet, read.picture, read.mask))
        read.failure = kBrokenDefaultChip + "\n" + Platform::Fs::Shown(path);  // too small to hold the 32 chips
    return read;
}

int classGraCacheMapChip::Load(const std::string& path)
{
    QImage sheet, picture, mask;
    // The sheet must be within the MapBounds chip-sheet bounds and at least 1024 x 96. Otherwise
    // the exception makes Lookup remember the name as missing.
    if (ReadPicture(path, sheet, MapBounds::kMaxChipSheetWidth, MapBounds::kMaxChipSheetHeight) != TPictureRead::Ok ||
        !ArrangeSheet(sheet, picture, mask))
        throw Exception("\n" + kOpenQuote + Platform::Fs::Shown(path) + kChipReadError);
    return strips_.AddWithMask(&picture, &mask);
}

void classGraCacheMapChip::Release(int cell)
{
    strips_.Remove(cell);
}

void classGraCacheMapChip::SelectSets(const std::string names[4])
{
    for (std::size_t i = 0; i < 4; ++i) {
        // An empty name is never looked up. Any failed lookup falls back to the default cell, so
        // selected_ never holds -1 after this.
        const int cell = names[i].empty() ? -1 : Lookup(names[i]);
        selected_[i] = cell < 0 ? defaultIndex_ : cell;
    }
}

int classGraCacheMapChip::ChipOf(char mapChar, int toggle)
{
    // Characters not listed draw chip 0, like a blank. Chips 18 and 20 come only from DrawOverlay,
    // and 27 only from '_' with toggle 1.
    switch (mapChar) {
    case ' ': return 0;
    case ':': return 1;
    case '+': return 2;
    case 'T': return 1;  // chip 3 follows over it
    case '_': return toggle == 1 ? 27 : 4;
    case 'o': return 5;
    case '@': return 6;
    case '#': return 7;
    case 'H': return 8;
    case 'I': return 9;
    case '=': return 10;
    case '[': return 11;
    case '{': return 12;
    case '|': return 13;
    case 'x': return 14;
    case '%': return 15;
    case '/': return 16;
    case '>': return 17;
    case '?': return 31;
    default: return 0;
    }
}

void classGraCacheMapChip::DrawCell(QPainter& canvas, char mapChar, int set, int x, int y, int toggle) const
{
    DrawChip(canvas, set, ChipOf(mapChar, toggle), x, y);
    // 'T' draws chip 1 first and then chip 3 over it, with the same set and position.
    if (mapChar == 'T')
        DrawChip(canvas, set, 3, x, y);
}

void classGraCacheMapChip::DrawOverlay(QPainter& canvas, char mapChar, int set, int x, int y) const
{
    static const std::string walls = "#%=@H[{|";
    // The characters of walls get chip 20, and all others get chip 18.
    DrawChip(canvas, set, walls.find(mapChar) != std::string::npos && mapChar != 0 ? 20 : 18, x, y);
}

void classGraCacheMapChip::DrawChip(QPainter& canvas, int set, int chip, int x, int y) const
{
    // Outside 0 to 31 the source x would leave the 1024-wide cell.
    if (chip < 0 || chip > 31)
        return;
    // SelectedIndex masks set with & 3, so any int picks one of the four selected sheets.
    strips_.DrawPart(canvas, x, y, kChipWidth, kChipHeight, SelectedIndex(set), kChipWidth * chip, 0);
}

void classGraCacheMapChip::DrawQuarter(QPainter& canvas, int chip, int sourceQuarter, int set, int x, int y,
                                       int quarter) const
{
    if (chip < 0 || chip > 31 || sourceQuarter < 0 || sourceQuarter > 3 || quarter < 0 || quarter > 3)
        return;
    // Quarters are numbered 0 to 3 left to right, then top to bottom, within the lower 32 x 32 of
    // the chip. For example, chip 5 with source quarter 3 into quarter 0 reads (176, 32) and draws
    // at (x, y + 16).
    strips_.DrawPart(canvas, x + 16 * (quarter % 2), y + 16 + 16 * (quarter / 2), 16, 16, SelectedIndex(set),
                     kChipWidth * chip + 16 * (sourceQuarter % 2), 16 + 16 * (sourceQuarter / 2));
}

std::string classGraCacheMapChip::Reset(TDefaultSheet sheet)
{
    // Runs before either branch, so the loaded sheets and remembered misses go even when the new
    // default fails.
    ClearTable();
    if (!sheet.failure.empty()) {
        // The old default stays; everything else is gone.
        selected_.fill(defaultIndex_);
        // The strips were not cleared, so defaultIndex_ still names a live cell.
        return sheet.failure;
    }
    // Runs after ClearTable has released each loaded cell; Clear also drops the old default before
    // the new one is added.
    strips_.Clear();
    defaultIndex_ = strips_.AddWithMask(&sheet.picture, &sheet.mask);
    selected_.fill(defaultIndex_);
    return std::string();
}

// ---- classGraCacheCharaGra --------------------------------------------------------------------

const std::array<int, classGraCacheCharaGra::kTypeCount> classGraCacheCharaGra::kTypes = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x40, 0x80, 0x81, 0x82, 0x70, 0x75};

classGraCacheCharaGra::classGraCacheCharaGra(int capacity, const std::string& programFolder,
                                             const std::string& skinFolder)
    : classGraCacheBase(capacity, programFolder + "chara\\"), strips_(kSpriteWidth, kSpriteHeight, true, 100),
      skinCharaFolder_(skinFolder + SkinCharaFolder), aliasFolder_(programFolder + "chara\\")
{
    // Any default that fails warns and throws. The aliases are read either way, but are dropped
    // with the throw.
    TReread read = Reread(skinCharaFolder_, aliasFolder_);
    if (!read.failure.empty()) {
        Warn(read.failure);
        throw ESkinFatal(read.failure);
    }
    // typeDefaults_ follows the order of kTypes, which kTypeKeys also follows.
    for (std::size_t i = 0; i < read.pictures.size(); ++i)
        typeDefaults_[i] = strips_.AddTransparent(&read.pictures[i], kSpriteTransparent);
    TakeAliases(std::move(read.aliases));
}

classGraCacheCharaGra::~classGraCacheCharaGra() = default;

classGraCacheCharaGra::TReread classGraCacheCharaGra::Reread(const std::string& skinFigures,
                                                             const std::string& aliasFolder)
{
    TReread read;
    // The alias files are read even when a default fails, so Reset can take new aliases while it
    // keeps the old defaults.
    read.failure = ReadDefaults(skinFigures, read.pictures);
    read.aliases = ReadAliasFiles(aliasFolder);
    return read;
}

std::string classGraCacheCharaGra::ReadDefaults(const std::string& skinFigures,
                                                std::array<QImage, kTypeCount>& pictures)
{
    const std::string indexPath = skinFigures + SkinCharaIndexFile;
    const std::optional<std::string> text = Platform::Fs::ReadFile(indexPath);
    if (!text)
        return kNoIndex + "\n" + Platform::Fs::Shown(indexPath) + "\n" + kFileNeeded;
    std::unordered_map<std::string, std::string> values;
    // The first line with a key wins, and later lines with the same key are ignored. Lines with no
    // "=", or with an empty key, are skipped.
    for (const std::string& raw : SplitLines(*text)) {
        const std::string line = TrimAroundEquals(raw);
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos && equals > 0 && !values.count(line.substr(0, equals)))
            values.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    for (std::size_t i = 0; i < kTypeKeys.size(); ++i) {
        const auto found = values.find(kTypeKeys[i]);
        // A key that is not there names the folder itself, which is no picture.
        const std::string path = skinFigures + (found == values.end() ? std::string() : found->second);
        QImage picture;
        // A missing key never touches the disk and gives the missing message, with the folder as
        // the path shown.
        const TPictureRead read = found == values.end() ? TPictureRead::Missing : ReadPicture(path, picture);
        // The first failing type ends the reading, and the later pictures stay unread. Reset then
        // ignores the partly filled array, because failure is set.
        if (read == TPictureRead::Missing)
            return kNoDefaultSprite + "\n" + Platform::Fs::Shown(path) + "\n" + kSpriteNeeded;
        if (read == TPictureRead::Broken || picture.width() < kSpriteWidth || picture.height() < kSpriteHeight)
            return kBrokenDefaultSprite + "\n" + Platform::Fs::Shown(path);
        pictures[i] = picture;
    }
    return std::string();
}

classGraCacheCharaGra::TAliasFiles classGraCacheCharaGra::ReadAliasFiles(const std::string& folder)
{
    std::vector<std::string> files;
    for (const std::string& name : Platform::Fs::ListDirectory(folder)) {
        // A name this short cannot end in a four-byte extension.
        if (name.size() < 4)
            continue;
        std::string extension = name.substr(name.size() - 4);
        // Only ASCII capitals are lowered, so the comparison with AliasExt ignores ASCII case.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (extension == AliasExt)
            files.push_back(name);
    }
    // In byte order of their names, so that a later line wins the same way everywhere.
    std::sort(files.begin(), files.end());
    TAliasFiles read;
    std::unordered_map<std::string, std::size_t> at;  // figure -> its place in read.aliases
    for (const std::string& file : files) {
        if (read.full || read.budgetReached)
            break;
        // A file beyond the bound is skipped whole, before it is read.
        struct stat st{};
        std::string native;
        try {
            native = Platform::Fs::Native(folder + file);
            // Only regular files are read. A name that cannot be made native, or cannot be stat'd,
            // is passed over silently.
            if (stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
        } catch (const std::exception&) {
            continue;
        }
        // A file that is too large is named in refused, and its bytes do not count against the
        // budget.
        if (static_cast<unsigned long long>(st.st_size) > MaxAliasFileBytes) {
            read.refused += (read.refused.empty() ? "" : ", ") + file;
            continue;
        }
        // The files together are read up to a budget; a file cut by it loses its last,
        // partial line.
        const std::size_t room = MapBounds::kMaxAliasBytesRead - read.bytesRead;
        const bool cut = static_cast<unsigned long long>(st.st_size) > room;
        std::string text(cut ? room : static_cast<std::size_t>(st.st_size), '\0');
        std::ifstream in(native, std::ios::binary);
        if (!in)
            continue;
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // gcount shrinks the text when the file was shorter than stat said.
        text.resize(static_cast<std::size_t>(in.gcount()));
        read.bytesRead += text.size();
        if (cut) {
            read.budgetReached = true;
            // Cut after the last CR or LF. For example, "a b\r\nc d" cut there keeps "a b\r\n",
            // and a cut text with no line end keeps nothing.
            const std::size_t lastEnd = text.find_last_of("\r\n");
            text.resize(lastEnd == std::string::npos ? 0 : lastEnd + 1);
        }
        // The lines are looked at where they lie: a long one is skipped without a copy.
        Platform::TLineReader reader(text);
        for (std::string_view line; !read.full && reader.Next(line);) {
            // A line is the picture name, one white-space character, then the figure name to the
            // line's end (inner spaces included). "hero Hero Knight" maps the figure "Hero Knight"
            // to the picture "hero".
            const auto space = std::find_if(line.begin(), line.end(), IsWhiteSpace);
            if (line.empty() || space == line.end())
                continue;
            const std::size_t pictureBytes = static_cast<std::size_t>(space - line.begin());
            // The bytes after the separator, that is, the whole figure name.
            const std::size_t figureBytes = static_cast<std::size_t>(line.end() - space) - 1;
            // A figure name no map record can carry, or a picture name no file can have.
            if (figureBytes > MapBounds::kMaxFigureNameBytes || pictureBytes > MapBounds::kMaxAliasPictureBytes) {
                read.longNames = true;
                continue;
            }
            std::string figure(space + 1, line.end());
            const auto known = at.find(figure);
            if (known != at.end()) {
                // A figure seen again keeps its first place, and its picture becomes the one on
                // the later line.
                read.aliases[known->second].second.assign(line.begin(), space);
            } else if (read.aliases.size() < MapBounds::kMaxAliases) {
                at.emplace(figure, read.aliases.size());
                read.aliases.emplace_back(std::move(figure), std::string(line.begin(), space));
            } else {
                // The first new figure past the bound stops all further reading: this loop ends,
                // and so does the loop over files.
                read.full = true;
            }
        }
    }
    return read;
}

void classGraCacheCharaGra::TakeAliases(TAliasFiles files)
{
    // The files' own count bound, or the table's bound on merging; either one adds the "too many"
    // line.
    bool full = files.full;
    for (auto& [figure, picture] : files.aliases) {
        const auto known = aliases_.find(figure);
        // Existing figures take the new picture, and figures not in the new reading stay as they
        // were.
        if (known != aliases_.end()) {
            known->second = std::move(picture);
        } else if (aliases_.size() < MapBounds::kMaxAliases) {
            aliases_.emplace(std::move(figure), std::move(picture));
        } else {
            full = true;
            break;
        }
    }
    aliasBytesRead_ = files.bytesRead;
    // Rebuilt on every call, so it tells only about the latest reading, one reason per line.
    aliasNotice_.clear();
    const auto add = [&](const std::string& text) { aliasNotice_ += (aliasNotice_.empty() ? "" : "\n") + text; };
    if (!files.refused.empty())
        add(Platform::Cp932::FromUtf8OrThrow("大きすぎるため読み込まなかった別名ファイル: ") + files.refused);
    if (full)
        add(Platform::Cp932::FromUtf8OrThrow("別名が多すぎるため、") + std::to_string(MapBounds::kMaxAliases) +
            Platform::Cp932::FromUtf8OrThrow(" 件より後は読み込みませんでした。"));
    if (files.budgetReached)
        add(Platform::Cp932::FromUtf8OrThrow("別名ファイルが大きすぎるため、合わせて ") +
            std::to_string(MapBounds::kMaxAliasBytesRead) +
            Platform::Cp932::FromUtf8OrThrow(" バイトより後は読み込みませんでした。"));
    if (files.longNames)
        add(Platform::Cp932::FromUtf8OrThrow("名前が長すぎる別名は読み込みませんでした。"));
    if (!aliasNotice_.empty())
        std::fprintf(stderr, "Karvel: %s\n", Platform::Cp932::ToDisplay(aliasNotice_).c_str());
}

std::size_t classGraCacheCharaGra::AliasBytes() const
{
    std::size_t bytes = 0;
    // Only the bytes of the strings are counted, not the map's nodes or buckets.
    for (const auto& [figure, picture] : aliases_)
        bytes += figure.size() + picture.size();
    return bytes;
}

const std::string* classGraCacheCharaGra::Alias(const std::string& figure) const
{
    const auto found = aliases_.find(figure);
    return found == aliases_.end() ? nullptr : &found->second;
}

int classGraCacheCharaGra::TypeDefault(int type) const
{
    // A linear search of the 14 kTypes. A type not among them gets index 1, the default of type
    // 0x01.
    for (std::size_t i = 0; i < kTypes.size(); ++i)
        if (kTypes[i] == type)
            return typeDefaults_[i];
    return typeDefaults_[1];
}

int classGraCacheCharaGra::FindCell(const TCharaGraData& object)
{
    // Only the figure's name is looked up as an alias, and its picture name then goes through
    // Lookup like any other.
    auto byAlias = [&] {
        const std::string* alias = Alias(object.Name);
        return alias ? Lookup(*alias) : -1;
    };
    int cell = -1;
    // Type 0x40 tries Text, then the alias, then Name. Every other type tries the alias, then
    // Text, then Name. Each miss is remembered, so a later draw of the same figure makes no
    // file-system calls.
    if (object.Type == 0x40) {
        cell = Lookup(object.Text);
        if (cell < 0)
            cell = byAlias();
    } else {
        cell = byAlias();
        if (cell < 0)
            cell = Lookup(object.Text);
    }
    if (cell < 0)
        cell = Lookup(object.Name);
    return cell < 0 ? TypeDefault(object.Type) : cell;
}

void classGraCacheCharaGra::DrawObject(QPainter& canvas, const TCharaGraData& object, int frame, int x, int y,
                                       int crop, int width, int height)
{
    // Runs before facing and kind are checked, so an object that draws nothing still loads its
    // picture.
    const int cell = FindCell(object);
    int top = 0;
    switch (object.Facing) {
    case 'B': top = 0; break;
    case 'R': top = 32; break;
    case 'F': top = 64; break;
    case 'L': top = 96; break;
    default: return;
    }
    if (object.SpriteKind != '#' && object.SpriteKind != '*')
        return;
    const bool half = object.SpriteKind == '#';
    // Half-width ('#') frames are 16 wide at x 0 or 16. Full-width ('*') frames are 32 wide at x
    // 32 or 64. Only frame % 2 matters.
    const int sourceX = half ? 16 * (frame % 2) : 32 + 32 * (frame % 2);
    const int sourceWidth = half ? 16 : 32;
    if (width == 32 && height == 32) {
        const int drawnWidth = sourceWidth;
        // A half-width frame is drawn 8 to the right, centred in the 32-wide place. crop removes
        // bottom rows, so 32 - crop rows are drawn.
        strips_.DrawPart(canvas, x + (half ? drawnWidth / 2 : 0), y, drawnWidth, 32 - crop, cell, sourceX, top);
        return;
    }
    if (height <= 0 || width <= 0)
        return;
    // crop is in drawn rows and is scaled to source rows. For height 64 and crop 16, sourceCrop is
    // 8, and 24 source rows are stretched to 48.
    const int sourceCrop = crop * 32 / height;
    // A half-width figure takes half the width and is moved by a quarter: for width 64, it is 32
    // wide at x + 16.
    const int drawnWidth = half ? width / 2 : width;
    strips_.DrawStretched(canvas, x + (half ? drawnWidth / 2 : 0), y, sourceWidth, 32 - sourceCrop, cell, sourceX,
                          top, drawnWidth, height - crop, false);
}

void classGraCacheCharaGra::DrawFigure(QPainter& canvas, int x, int y) const
{
    strips_.DrawPart(canvas, x, y, 32, 32, typeDefaults_[0], 32, 64);
}

int classGraCacheCharaGra::Load(const std::string& path)
{
    QImage picture;
    // The sprite must be within the MapBounds sprite bounds and at least 96 x 128. The thrown
    // exception makes Lookup remember the name as missing.
    if (ReadPicture(path, picture, MapBounds::kMaxSpriteWidth, MapBounds::kMaxSpriteHeight) != TPictureRead::Ok ||
        picture.width() < kSpriteWidth ||
        picture.height() < kSpriteHeight)
        throw Exception("(" + Platform::Fs::Shown(path) + kSpriteReadError);
    return strips_.AddTransparent(&picture, kSpriteTransparent);
}

void classGraCacheCharaGra::Release(int cell)
{
    strips_.Remove(cell);
}

std::string classGraCacheCharaGra::Reset(TReread read)
{
    // The cache is emptied whether or not the defaults were read.
    ClearTable();
    if (read.failure.empty()) {
        // Reached only with all 14 pictures read, so every typeDefaults_ entry is replaced. On
        // failure the strips, and with them the old defaults, stay.
        strips_.Clear();
        for (std::size_t i = 0; i < read.pictures.size(); ++i)
            typeDefaults_[i] = strips_.AddTransparent(&read.pictures[i], kSpriteTransparent);
    }
    // The aliases are taken even when a default failed.
    TakeAliases(std::move(read.aliases));
    return read.failure;
}

// ---- classGraCache ----------------------------------------------------------------------------

classGraCache::classGraCache(const std::string& programFolder, const std::string& skinFolder)
{
    // The chip cache is made first. If its constructor throws, no sprite cache is made at all.
    MapChip = std::make_unique<classGraCacheMapChip>(kChipCapacity, programFolder, skinFolder);
    CharaGra = std::make_unique<classGraCacheCharaGra>(kSpriteCapacity, programFolder, skinFolder);
}

classGraCache::~classGraCache()
{
    CharaGra.reset();
    MapChip.reset();
}

classGraCache::TSources classGraCache::Sources() const
{
    // Copies of the paths, so that Read can use them after the lock is released.
    return {MapChip->DefaultPath(), CharaGra->SkinFiguresFolder(), CharaGra->AliasFolder()};
}

classGraCache::TReread classGraCache::Read(const TSources& sources)
{
    return {classGraCacheMapChip::ReadDefault(sources.chipDefault),
            classGraCacheCharaGra::Reread(sources.skinFigures, sources.aliasFolder)};
}

std::string classGraCache::Reset(TReread read)
{
    // The sprite reset runs even when the chip reset fails, and the two failure texts are joined.
    std::string failure = MapChip->Reset(std::move(read.chips));
    const std::string sprites = CharaGra->Reset(std::move(read.figures));
    if (!sprites.empty())
        failure += (failure.empty() ? "" : "\n") + sprites;
    return failure;
}

std::size_t classGraCache::PixelBytes() const
{
    return MapChip->Strips().PixelBytes() + CharaGra->Strips().PixelBytes();
}

std::string classPictureCaches::Reset()
{
    classGraCache::TSources sources;
    {
        // This first lock is held only for copying the sources out.
        classLockObjectKey<classGraCache> caches(GraCacheLock);
        // No cache yet, or none any more: nothing to reset, and "" is returned.
        if (!caches.Get())
            return std::string();
        sources = caches->Sources();
    }
    // The files are read without the lock: maps are drawn meanwhile.
    classGraCache::TReread read = classGraCache::Read(sources);
    // The lock is taken again and the cache checked again, because it may have been freed while
    // the files were read.
    classLockObjectKey<classGraCache> caches(GraCacheLock);
    return caches.Get() ? caches->Reset(std::move(read)) : std::string();
}

std::string classPictureCaches::AliasNotice()
{
    classLockObjectKey<classGraCache> caches(GraCacheLock);
    // The notice is copied out under the lock; "" when there is no cache.
    return caches.Get() ? caches->CharaGra->AliasNotice() : std::string();
}

} // namespace Qor
