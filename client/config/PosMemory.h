// Where the windows and tool bars were: Config\PosMemory.ini.
//
// classPosMemory owns one record per section of the file (the six window rectangles, the two
// splitters, the four tool bars and the tool-bar switch). It reads the file when it is built
// and writes it back at once, so a missing file is created and a partial one completed; it
// writes it again when it is destroyed unless SaveOnDestroy was cleared. The windows read
// their record when they are created and store their rectangle in it when they close; the
// records themselves take no lock (their users are all on the UI thread).
//
// The keys, their defaults and comments come from one table (PosMemoryTable.inc). The one
// default that is not a constant, the main window's width, is the primary screen's width
// less 417, taken from the screen-width provider whenever the default is taken.
#pragma once

#include "foundation/LockObject.h"

#include <atomic>
#include <functional>
#include <string>

#include <boost/scoped_ptr.hpp>

namespace Qor {

class classPosMemory {
public:
    // The width of the primary screen in pixels (a QScreen in the client).
    using ScreenWidthProvider = std::function<int()>;
    // The width assumed when no provider is given or it answers no positive width.
    static constexpr int FallbackScreenWidth = 1024;

    // A window's outer rectangle in screen pixels.
    class TFormPos {
    public:
        explicit TFormPos(TMultiReadExclusiveWriteSynchronizer* sync) : Sync(sync) {}
        TMultiReadExclusiveWriteSynchronizer* Sync;
        int Left = 0, Top = 0, Width = 0, Height = 0;
    };
    // The splitters: the height of the main window's input editor, the width of the map
    // window's side picture.
    class TFormEtc {
    public:
        explicit TFormEtc(TMultiReadExclusiveWriteSynchronizer* sync) : Sync(sync) {}
        TMultiReadExclusiveWriteSynchronizer* Sync;
        int FormMainSplitter = 0, FormMapSplitter = 0;
    };
    // A tool bar: shown or not, its dock site (0 to 3, -1 floating), its looks, its place
    // within the dock site (or on the screen while floating) and its undocked size.
    class TToolBarPos {
    public:
        explicit TToolBarPos(TMultiReadExclusiveWriteSynchronizer* sync) : Sync(sync) {}
        TMultiReadExclusiveWriteSynchronizer* Sync;
        bool Disp = false;
        int Parent = 0;
        bool Flat = false, AutoSize = false, Wrapable = false;
        int Left = 0, Top = 0, Width = 0, Height = 0;
    };
    class TToolBarEtc {
    public:
        explicit TToolBarEtc(TMultiReadExclusiveWriteSynchronizer* sync) : Sync(sync) {}
        TMultiReadExclusiveWriteSynchronizer* Sync;
        bool ToolBarFixed = false;
    };

    // Creates the Config folder when missing, reads the file and writes it back. Throws
    // Exception when the file cannot be read or written.
    explicit classPosMemory(ScreenWidthProvider screenWidth = {});
    virtual ~classPosMemory();
    classPosMemory(const classPosMemory&) = delete;
    classPosMemory& operator=(const classPosMemory&) = delete;

    // Every key from the file; a missing key (or an integer that is no number) takes its
    // default.
    void ReadIni();
    // Every key with its comment into the file, replaced atomically; keys and sections that
    // are not ours are dropped.
    void WriteIni();
    // Every field to its default, in memory only.
    void SetDefaults();

    // The width that the main window's default is taken from.
    int ScreenWidth() const;

    boost::scoped_ptr<TMultiReadExclusiveWriteSynchronizer> Sync;
    std::string ProgramFolder;  // the program folder, ending with a backslash
    std::string ConfigFolder;   // ProgramFolder + "Config\"
    std::string IniPath;        // ConfigFolder + "PosMemory.ini"
    std::atomic<bool> SaveOnDestroy{true};

#define KARVEL_POS_SECTION(S, R) boost::scoped_ptr<R> S;
#include "client/config/PosMemoryTable.inc"

private:
    ScreenWidthProvider screenWidth_;
};

// The store the client creates; its hooks before a save and after the windows exist do
// nothing yet.
class classPosMemoryEx : public classPosMemory {
public:
    explicit classPosMemoryEx(ScreenWidthProvider screenWidth = {});
    ~classPosMemoryEx() override;

    // Called once by the start-up after the main and map windows exist and the settings
    // were applied to them.
    void AfterCreateForms();
    // Called before every save.
    void BeforeSave();
    // BeforeSave, then WriteIni.
    void Save();
};

} // namespace Qor
