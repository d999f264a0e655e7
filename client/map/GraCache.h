// The picture caches: map-chip sheets (chip\<set>.bmp) and figure sprites (chara\<name>.bmp),
// loaded on first use and kept as cells of a few strips, with the skin's defaults beside them.
//
// Both caches live in one process-wide classGraCache held in GraCacheLock, a re-entrant lock
// that every use takes (drawing included). Lock order: a character's map lock, then
// GraCacheLock; code that holds GraCacheLock never waits for a map lock and never hands work
// to the UI thread.
//
// A cache remembers up to Capacity loaded pictures in least-recently-used order, and at most
// kMaxMissing names whose file is missing, broken or refused, so that they are not looked for
// again (until a reset, or until newer misses push them out). A name that could leave its
// folder is refused before the file system is asked. Whether a picture file exists is
// answered from an index of the folder's names (matched without regard to ASCII case), read
// again only when the folder itself has changed: a lookup never lists the folder, so a
// world that sends thousands of new names costs a hash lookup each under the lock.
#pragma once

#include "client/characters/ThreadNeighbours.h"
#include "client/map/BitBltList.h"
#include "foundation/HashLinkedList.h"
#include "foundation/LockObject.h"

#include <QImage>

#include <boost/noncopyable.hpp>

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class QPainter;

namespace Qor {

class classGraCacheBase : boost::noncopyable {
public:
    // One entry of the table: a name and its cell (-1: no picture).
    struct TGraData {
        TGraData(std::string name, int index) : Name(std::move(name)), Index(index) {}
        virtual ~TGraData() = default;
        std::string Name;
        int Index;
    };

    static constexpr int kMaxMissing = 1024;
    // Names of the picture folder that the index holds; further files are not found.
    static constexpr std::size_t kMaxFolderEntries = 100'000;

    // `folder`: the code page 932 folder of the pictures, ending in "\".
    classGraCacheBase(int capacity, std::string folder);
    virtual ~classGraCacheBase();

    // The cell of the named picture, loading it on a miss; -1 when its file is missing or
    // broken, or the name is refused.
    int Lookup(const std::string& name);

    int Capacity() const { return capacity_; }
    const std::string& Folder() const { return folder_; }
    // Entries holding a cell, and entries remembering a missing picture.
    int LoadedCount() const { return table_.Count; }
    int MissingCount() const { return missing_.Count; }
    // Bytes held by the table of missing names (nodes and names), for the measurements.
    std::size_t MissingBytes() const;
    // How many times the folder has been read into the index.
    int FolderListings() const { return folderListings_; }

protected:
    // Loads the file into a new cell; throws Exception when it is missing or broken.
    virtual int Load(const std::string& path) = 0;
    virtual void Release(int cell) = 0;
    // Frees every cell of the table and forgets every name.
    void ClearTable();

private:
    void RememberMissing(const std::string& name);
    // The name on disk of the file `fileName` of the folder (ASCII case ignored), or nullptr.
    const std::string* FindFile(const std::string& fileName);
    void RefreshIndex();

    THashLinkedList<TGraData> table_;
    THashLinkedList<TGraData> missing_;
    int capacity_;
    std::string folder_;
    std::size_t missingNameBytes_ = 0;
    std::unordered_map<std::string, std::string> folderIndex_;  // folded name -> name on disk
    bool indexed_ = false;
    long long folderStamp_ = 0;  // the folder's change time (ns) when it was read
    int folderListings_ = 0;
};

class classGraCacheMapChip : public classGraCacheBase {
public:
    // Loads the skin's chip\Default.bmp. A missing or broken default shows its warning and
    // throws ESkinFatal.
    classGraCacheMapChip(int capacity, const std::string& programFolder, const std::string& skinFolder);
    ~classGraCacheMapChip() override;

    // Selects the sheet of each of the four map sets (the default for an empty, missing or
    // broken name).
    void SelectSets(const std::string names[4]);
    void SelectSets(const std::array<std::string, 4>& names) { SelectSets(names.data()); }
    // The chip of the map character (chip table) from the set's sheet, 32 x 48 at (x, y).
    void DrawCell(QPainter& canvas, char mapChar, int set, int x, int y, int toggle) const;
    // Chip 20 for the wall characters, chip 18 for any other.
    void DrawOverlay(QPainter& canvas, char mapChar, int set, int x, int y) const;
    // Chip 0-31 of the set's sheet at (x, y); any other number draws nothing.
    void DrawChip(QPainter& canvas, int set, int chip, int x, int y) const;
    // The 16 x 16 source quarter of the chip's ground square into quarter `quarter` of the
    // cell at (x, y).
    void DrawQuarter(QPainter& canvas, int chip, int sourceQuarter, int set, int x, int y, int quarter) const;
    // The default sheet as read from disk, ready for Reset: the picture and its mask, or the
    // failure text (missing or broken).
    struct TDefaultSheet {
        std::string failure;
        QImage picture, mask;
    };
    // Reads and arranges the sheet at `path`; needs no cache and no lock.
    static TDefaultSheet ReadDefault(const std::string& path);
    const std::string& DefaultPath() const { return defaultPath_; }

    // Empties the cache and takes the default sheet read again. When the default could not be
    // read the old default is kept and the failure text is returned; "" on success.
    std::string Reset(TDefaultSheet sheet);
    std::string Reset() { return Reset(ReadDefault(defaultPath_)); }

    // The chip number of a map character (toggle 1 gives the second water frame).
    static int ChipOf(char mapChar, int toggle);
    int DefaultIndex() const { return defaultIndex_; }
    int SelectedIndex(int set) const { return selected_[static_cast<std::size_t>(set & 3)]; }
    const classBitBltListFix& Strips() const { return strips_; }

    // Rearranges a 1024 x 96 sheet (pictures left, masks right, two rows each) into one
    // 1024 x 48 picture and mask with the second-frame fix-ups. False for a smaller sheet.
    static bool ArrangeSheet(const QImage& sheet, QImage& picture, QImage& mask);

protected:
    int Load(const std::string& path) override;
    void Release(int cell) override;

private:
    classBitBltListFix strips_;
    std::string defaultPath_;
    int defaultIndex_ = -1;
    std::array<int, 4> selected_{-1, -1, -1, -1};
};

class classGraCacheCharaGra : public classGraCacheBase {
public:
    // One figure on the map, as the map records give it.
    struct TCharaGraData {
        int Kind = 0;
        int Id = 0;
        int Column = 0;
        int Row = 0;
        char Facing = 0;
        std::string Name;
        int State = 0;
        std::string Text;
        char SpriteKind = 0;
        int Type = 0;
        int ShiftX = 0;
    };

    static constexpr int kTypeCount = 14;
    static const std::array<int, kTypeCount> kTypes;

    // Loads the 14 type defaults named by the skin's Chara\Index.txt, then the alias files of
    // chara\. A missing or broken default shows its warning and throws ESkinFatal.
    classGraCacheCharaGra(int capacity, const std::string& programFolder, const std::string& skinFolder);
    ~classGraCacheCharaGra() override;

    // The default cell of the type (type 0x01's for a type without one).
    int TypeDefault(int type) const;
    // The picture name of the figure, or nullptr.
    const std::string* Alias(const std::string& figure) const;
    // The cell the figure is drawn with: by graphic text, alias and name (type 0x40 by its
    // graphic text first), else the default of its type.
    int FindCell(const TCharaGraData& object);
    // Finds the figure's picture and draws frame `frame`: at its own size when width and
    // height are both 32, else stretched to width x height; `crop` rows cut from the bottom
    // of the drawn figure.
    void DrawObject(QPainter& canvas, const TCharaGraData& object, int frame, int x, int y, int crop, int width,
                    int height);
    // The first default (type 0x00) facing front, full width, frame 0, at its own size.
    void DrawFigure(QPainter& canvas, int x, int y) const;
    // The alias files of a folder as read from disk: each figure once, with the picture its
    // last line names, in the order the figures first appear; and what the bounds left out.
    struct TAliasFiles {
        std::vector<std::pair<std::string, std::string>> aliases;  // figure, picture
        std::size_t bytesRead = 0;
        std::string refused;  // files over the bound of one file, by name
        bool full = false;    // more figures than MapBounds::kMaxAliases
        bool budgetReached = false;
        bool longNames = false;
    };
    // The skin's defaults and the alias files as read from disk, ready for Reset.
    struct TReread {
        std::string failure;  // a default that could not be read; "" when all were
        std::array<QImage, kTypeCount> pictures;
        TAliasFiles aliases;
    };
    // Reads the alias files (*.ali) of `folder`; needs no cache and no lock.
    static TAliasFiles ReadAliasFiles(const std::string& folder);
    // Reads the defaults named by `skinFigures`\Index.txt and the alias files of `aliasFolder`.
    static TReread Reread(const std::string& skinFigures, const std::string& aliasFolder);
    const std::string& SkinFiguresFolder() const { return skinCharaFolder_; }
    const std::string& AliasFolder() const { return aliasFolder_; }

    // Empties the cache and takes the defaults and aliases read again (aliases are replaced or
    // added, never removed). When a default could not be read the old defaults are kept and
    // the failure text is returned; "" on success.
    std::string Reset(TReread read);
    std::string Reset() { return Reset(Reread(skinCharaFolder_, aliasFolder_)); }

    const classBitBltListFix& Strips() const { return strips_; }
    // What the last reading of the alias files left out at its bounds; "" when nothing.
    const std::string& AliasNotice() const { return aliasNotice_; }
    std::size_t AliasCount() const { return aliases_.size(); }
    // The bytes of the figure and picture names kept, and the bytes the last reading of the
    // alias files read.
    std::size_t AliasBytes() const;
    std::size_t AliasBytesRead() const { return aliasBytesRead_; }

protected:
    int Load(const std::string& path) override;
    void Release(int cell) override;

private:
    // Reads the 14 defaults; "" or the failure text.
    static std::string ReadDefaults(const std::string& skinFigures, std::array<QImage, kTypeCount>& pictures);
    // Takes the aliases read into the table, within MapBounds::kMaxAliases, and tells what was
    // left out.
    void TakeAliases(TAliasFiles files);

    classBitBltListFix strips_;
    std::string skinCharaFolder_;
    std::string aliasFolder_;
    std::unordered_map<std::string, std::string> aliases_;
    std::string aliasNotice_;
    std::size_t aliasBytesRead_ = 0;
    std::array<int, kTypeCount> typeDefaults_{};
};

class classGraCache : boost::noncopyable {
public:
    static constexpr int kChipCapacity = 16;
    static constexpr int kSpriteCapacity = 300;

    // The chip cache, then the sprite cache. Throws ESkinFatal (after its warning) when the
    // skin's defaults cannot be used.
    classGraCache(const std::string& programFolder, const std::string& skinFolder);
    ~classGraCache();

    // Where a reset reads from: taken under GraCacheLock, read without it.
    struct TSources {
        std::string chipDefault;
        std::string skinFigures;
        std::string aliasFolder;
    };
    struct TReread {
        classGraCacheMapChip::TDefaultSheet chips;
        classGraCacheCharaGra::TReread figures;
    };
    TSources Sources() const;
    // Reads what a reset takes; needs no cache and no lock.
    static TReread Read(const TSources& sources);

    // Both resets; the failure texts joined by line feeds, "" on success.
    std::string Reset(TReread read);
    std::string Reset() { return Reset(Read(Sources())); }
    // Bytes of pixels the strips of both caches hold.
    std::size_t PixelBytes() const;

    std::unique_ptr<classGraCacheMapChip> MapChip;
    std::unique_ptr<classGraCacheCharaGra> CharaGra;
};

// The process's picture caches; made at start-up (eighth), freed at exit. The lock object
// itself is never destroyed, so that a thread still running while the process exits never
// meets a destroyed lock.
extern classLockObject<classGraCache>& GraCacheLock;

// The road of the connection threads (their map-error recovery) and of the main window to the
// caches. A reset reads the files before it takes GraCacheLock, so that drawing goes on
// meanwhile.
class classPictureCaches : public classPictureCachesLink {
public:
    std::string Reset() override;
    std::string AliasNotice() override;
};

} // namespace Qor
