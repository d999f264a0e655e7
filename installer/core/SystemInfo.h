// Small services every stage of the installer uses: system information, the private
// temporary folder, the protected-folder test, 14-digit time stamps and the bounded decimal
// parser of the install description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Installer {

// The system code the install description's InstOsVer is compared with: 0 on Linux, no name.
int DetectOsVersion(std::string* name = nullptr);

// kind 1 the system folder (-126: there is none), 2 the current folder, 3 the program's
// folder (ending with '/'), 4 the current folder ending with '/', 5 an existence test of
// `out` as given (-2 file not found, -124 path not found, -125 invalid name, -123 empty or
// too long), 6 the drive list ("/" and a blank). -8 another kind, -6 when the result does
// not fit `capacity` bytes with its terminator.
int GetSystemPath(int kind, std::string& out, std::size_t capacity, int& sysError);

// Free and total space (KB) of the file system that holds `path`, measured at its nearest
// existing folder. 0, -3 when `requiredKb` is given and the free space is not above it,
// -128 no existing folder on the way, -127 otherwise.
int GetDriveFreeSpace(std::string_view path, std::uint64_t requiredKb, std::uint64_t& freeKb,
                      std::uint64_t& totalKb, int& sysError);

// The folder temporary folders are made in: $TMPDIR when it is an absolute path, else /tmp
// (native, ending with '/').
std::string TemporaryBase();
// What the run's private temporary folder and the README's copy are named: the prefix and six
// random letters or digits.
inline constexpr const char* TempFolderPrefix = "vensar-";
inline constexpr const char* ReadmeFolderPrefix = "vensar-readme-";
// The run's private temporary folder (code page 932, ending with '/'): a Platform::THeldFolder
// made under TemporaryBase(), mode 0700, on first use, held for the run and removed with
// everything in it at exit. Whatever the installer keeps in a temporary or current folder goes
// here, and every temporary the run makes beside a target is noted down in it before it is made
// (Platform::NoteTemporariesIn). Empty when it cannot be made.
std::string TempFolder();
// The same without its trailing separator.
std::string TempFolderStripped();
// Removes the private folder now; the next TempFolder() makes a new one (tests, exit).
void RemoveTempFolder();
// Removes what killed runs of the installer left in TemporaryBase(): their private folders and
// README copies, with the temporaries they noted down beside their targets, by the rules of
// Platform::RemoveAbandonedFolders (ours, marked, held by no run, unchanged for a while);
// nothing that only looks like them.
void RemoveAbandonedTemporaries();

// 1 when the uninstaller must never empty or remove this folder: an empty or relative path,
// "/", $HOME and every folder above it, each folder code's folder, the XDG base and user
// folders, ~/.local, ~/.local/bin, $TMPDIR, the system's temporary folder and the system's
// own top folders. The path is made canonical first (links resolved where it exists) and
// compared whole, ASCII case-blind; subfolders are not protected.
int IsProtectedFolder(std::string_view path);

// A 14-digit local-time stamp "YYYYMMDDhhmmss" and its fields.
struct StampRecord {
    char text[15] = {};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekday = 0;
};

// Direction 1 parses rec.text into the fields, 2 formats the fields into rec.text; both then
// normalise the fields through a time value and fill the weekday. 0, -8 bad direction, -9 a
// text that is not 14 digits.
int ConvertTimeStamp(int direction, StampRecord& rec);
// Checks the fields of `rec`, or of `text` when rec is null: year 1970-2100 (-14), month
// (-15), day (-16, leap years by the Gregorian rule), hour (-17), minute (-18), second (-19).
int ValidateTimeStamp(const StampRecord* rec, std::string_view text);

// Mode 0 reads, mode 1 sets the last-write (and last-access) time of a file as stamps.
// -41 bad path, -9 no stamp given, -78 / -79 an invalid stamp, -83 times not read, -84 not set.
int FileTimeStamps(std::string_view path, int mode, StampRecord* lastWrite, StampRecord* lastAccess, int& sysError);

// At most `count` leading digits 0-9; the first other character ends the number.
std::uint64_t ParseDecimal(std::string_view text, int count);

// 0 equal, -1 or 1, over at most `count` bytes with ASCII letters upper-cased.
int CompareUpperBounded(std::string_view a, std::string_view b, std::size_t count);

} // namespace Installer
