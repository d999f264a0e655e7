// The names the client and its companion programs agree on: folders, files, programs and the
// shared-memory name, and the key-modifier sets the key handlers compare with.
//
// Texts are code page 932. Folder names end with a backslash and are joined to a base folder
// by plain concatenation (base + folder + name); the file-system boundary turns the result
// into a Linux path.
#pragma once

#include <string>

// The modifier keys (and mouse buttons) held during an input event.
class TShiftState {
public:
    enum Flag : unsigned {
        ssShift = 1u << 0,
        ssAlt = 1u << 1,
        ssCtrl = 1u << 2,
        ssLeft = 1u << 3,
        ssRight = 1u << 4,
        ssMiddle = 1u << 5,
        ssDouble = 1u << 6,
    };

    constexpr TShiftState() = default;
    constexpr TShiftState(Flag flag) : bits_(flag) {}

    constexpr bool Contains(Flag flag) const { return (bits_ & flag) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr bool Shift() const { return Contains(ssShift); }
    constexpr bool Alt() const { return Contains(ssAlt); }
    constexpr bool Ctrl() const { return Contains(ssCtrl); }
    // Adds (on) or removes (off) one flag.
    constexpr TShiftState& Set(Flag flag, bool on)
    {
        bits_ = on ? (bits_ | flag) : (bits_ & ~unsigned(flag));
        return *this;
    }
    constexpr unsigned Bits() const { return bits_; }

    constexpr TShiftState& operator|=(TShiftState other) { bits_ |= other.bits_; return *this; }
    constexpr TShiftState& operator&=(TShiftState other) { bits_ &= other.bits_; return *this; }
    friend constexpr TShiftState operator|(TShiftState a, TShiftState b) { return a |= b; }
    friend constexpr TShiftState operator&(TShiftState a, TShiftState b) { return a &= b; }
    friend constexpr bool operator==(TShiftState a, TShiftState b) = default;

private:
    unsigned bits_ = 0;
};

constexpr TShiftState operator|(TShiftState::Flag a, TShiftState::Flag b)
{
    return TShiftState(a) | TShiftState(b);
}

inline constexpr TShiftState ShiftNone{};
inline constexpr TShiftState ShiftOnly{TShiftState::ssShift};
inline constexpr TShiftState CtrlOnly{TShiftState::ssCtrl};

// Defined inline here so that they are built before any later static object of a file that
// includes this header.

// name of the named shared memory that counts the live connections of all client processes
inline const std::string FileMappingName = "Karvel filemapping ADPsuqIrqvUGzVdW";
// settings folder below the program folder
inline const std::string ConfigFolder = "Config\\";
// main settings file in ConfigFolder
inline const std::string MainIniFile = "Karvel.ini";
// window and tool-bar positions in ConfigFolder
inline const std::string PosMemoryIniFile = "PosMemory.ini";
// open character tabs in ConfigFolder
inline const std::string TabSessionIniFile = "TabSession.ini";
// the client's IPC service, which Datrova and KarvelUpdate reach
inline const std::string DdeServiceName = "Karvel";
// the client's IPC topic
inline const std::string DdeTopicName = "KarvelDdeServer";
// suffix of a character's folder: program folder + character name + this
inline const std::string CharaFolderExt = ".chara\\";
// mask that finds the character folders
inline const std::string CharaFolderMask = "*.chara";
// a character's ID file inside its folder
inline const std::string IdFileName = ".qorrc";
// the ID file's previous version is IdFileName + this
inline const std::string BackupExt = ".bak";
// world-transfer history in the character's folder
inline const std::string TransLogFile = "Trans.log";
// log folder in the character's folder
inline const std::string LogsFolder = "Logs\\";
// screen-shot folder in the character's folder
inline const std::string ScreenShotFolder = "ScreenShot\\";
// map pictures below ScreenShotFolder
inline const std::string MapFolder = "Map\\";
// eagle-eye pictures below ScreenShotFolder
inline const std::string EagleEyeFolder = "EagleEye\\";
// character pictures and their alias files
inline const std::string CharaDataFolder = "chara\\";
// extension of the picture alias files
inline const std::string AliasExt = ".ali";
// map chip sheets
inline const std::string ChipDataFolder = "chip\\";
// background music that the server names
inline const std::string BgmFolder = "sound\\bgm\\";
// companion programs and their data below the program folder
inline const std::string BinFolder = "bin\\";
// the new-character wizard in BinFolder
inline const std::string NewCharacterExe = "KarvelNewCharacter.exe";
// the data viewer in BinFolder
inline const std::string DatrovaExe = "Datrova.exe";
// the updater in BinFolder
inline const std::string UpdateExe = "KarvelUpdate.exe";
// the updater's source and state file
inline const std::string UpdateNewIniFile = "unew.ini";
// the updater's settings file
inline const std::string UpdateIniFile = "KarvelUpdate.ini";
// the updater's download folder
inline const std::string UpdateTmpFolder = "KarvelUpdateTmp\\";
// the world list of the new-character wizard
inline const std::string ResistIniFile = "resist.ini";
// the data viewer again, started with the spell-list table as its argument
inline const std::string DatabaseExe = "Datrova.exe";
// the data viewer's table folder inside BinFolder
inline const std::string DataFolder = "Data\\";
// extension of the data viewer's tables
inline const std::string CsvExt = ".csv";
// extension of the update file the client appends to and Datrova merges
inline const std::string UdtExt = ".udt";
// base name of the spell-list table and its update file (the Japanese for "spell list")
inline const std::string MagicListName = "\x96\x82\x96\x40\x83\x8A\x83\x58\x83\x67";
// skins below the program folder
inline const std::string SkinsFolder = "Skins\\";
// a skin's picture folder
inline const std::string SkinImagesFolder = "Images\\";
// a skin's tool-button folder
inline const std::string SkinButtonsFolder = "Buttons\\";
// a skin's icon folder
inline const std::string SkinIconsFolder = "Icons\\";
// a skin's fallback chip folder
inline const std::string SkinChipFolder = "chip\\";
// a skin's default character-picture folder
inline const std::string SkinCharaFolder = "Chara\\";
// a skin's cursor folder
inline const std::string SkinCursorFolder = "Cursor\\";
// a skin's style folder
inline const std::string SkinStyleFolder = "Style\\";
// fallback chip sheet in SkinChipFolder
inline const std::string SkinChipDefaultFile = "Default.bmp";
// index of the tool buttons in SkinButtonsFolder
inline const std::string SkinButtonsIndexFile = "Index.txt";
// default pictures by type code in SkinCharaFolder
inline const std::string SkinCharaIndexFile = "Index.txt";
// picture for a missing button image
inline const std::string SkinNoImageFile = "NoImage.bmp";
// the skin's title picture, shown in the log view when no tab is open
inline const std::string SkinTitleFile = "Title.bmp";
// direction picture of the status panel
inline const std::string SkinDirectionFile = "Direction.bmp";
// status panel picture
inline const std::string SkinStatusFile = "Status.bmp";
// HP and MP panel picture
inline const std::string SkinHpMpPanelFile = "HpMpPanel.bmp";
// HP and MP bar picture
inline const std::string SkinHpMpBarFile = "HpMpBar.bmp";
// item pictures
inline const std::string SkinItemsFile = "Items.bmp";
// condition pictures of the status bar
inline const std::string SkinStatusBarImageFile = "StatusBarImage.bmp";
// tab picture of the main window
inline const std::string SkinTabFile = "Tab.bmp";
// style sheet of the log views in SkinStyleFolder
inline const std::string SkinLogCssFile = "Log.css";
// menu renaming file in SkinStyleFolder
inline const std::string SkinMenuFile = "Menu.txt";
