// The file-system boundary.
//
// Inside the programs a path is a code page 932 text built the way the rest of the code
// builds it: the program folder followed by folder names that end with a backslash
// ("Config\", "sound\bgm\") and a file name. Only here does such a path become a real
// Linux path: bytes are converted to UTF-8, backslashes become slashes, and existing
// folders and files are found without regard to ASCII case (data sets made on a
// case-blind system name "Chip\" what lies in "chip/").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Platform::Fs {

// The program folder as a code page 932 path ending with a separator: the folder of the
// running executable, or the folder named by KARVEL_ROOT when that is set.
std::string ProgramFolder();

// The folder of the running executable (code page 932, ending with a separator), wherever
// KARVEL_ROOT points: what the program folder lacks of the installed program (the pattern
// library, the skin, the companions) is looked for there. Throws std::runtime_error when its
// name has no code page 932 form.
std::string ExecutableFolder();
// Lets a test stand the executable in another folder; an empty text goes back to the real one.
void SetExecutableFolder(const std::string& cp932Folder);

// Lets a test or a tool choose the program folder; an empty text goes back to the default.
void SetProgramFolder(const std::string& cp932Folder);

// The folder KARVEL_ROOT names (code page 932, ending with a separator); nullopt when it is
// unset or empty.
std::optional<std::string> KarvelRoot();

// The own folder of a companion program (updater, new-character wizard, data viewer), which
// lives in the client's "bin" folder: KARVEL_ROOT's "bin/" when that is set, else the folder
// of the running executable. Code page 932, ending with a separator; SetProgramFolder does
// not move it.
std::string CompanionFolder();

// base + part + part..., joined by plain concatenation as the callers' folder names expect.
std::string Join(std::string_view base, std::initializer_list<std::string_view> parts);

// The native (UTF-8, slash-separated) form of a code page 932 path. Components that exist
// on disk with another ASCII case are replaced by the name on disk; the part that does not
// exist yet is kept as written. Throws std::runtime_error when the bytes do not convert.
std::string Native(std::string_view cp932Path);

// The code page 932 form of a native path (for paths the system hands us: the executable's
// folder, a listing). Throws std::runtime_error when a name has no code page 932 form.
std::string FromNative(std::string_view nativePath);

// A path as the player is shown it in a message: the code page 932 form of its native path
// (slashes, names as they stand on disk). Where that cannot be made (bytes that do not
// convert), each backslash that is a character of its own becomes a slash.
std::string Shown(std::string_view cp932Path);

// A program name as the Windows build called it ("KarvelUpdate.exe") in its Linux form.
std::string ProgramFileName(std::string_view cp932Name);

bool Exists(std::string_view cp932Path);
bool IsDirectory(std::string_view cp932Path);

// Whole-file read; nullopt when the file cannot be opened or read.
std::optional<std::string> ReadFile(std::string_view cp932Path);

// Replaces the file with `bytes` atomically: a temporary file beside it is written,
// flushed to disk and renamed over the old one. Creates no folders. Returns false (with
// errno set) on failure, leaving the old file as it was.
bool WriteFileAtomic(std::string_view cp932Path, std::string_view bytes, unsigned mode = 0644);

// Creates the folder and its missing parents; true when it exists afterwards, else false with
// errno set (ENOTDIR where a file stands in its place).
bool MakeDirectories(std::string_view cp932Path, unsigned mode = 0755);

// Names (code page 932) of the entries of a folder, without "." and "..".
std::vector<std::string> ListDirectory(std::string_view cp932Path);

// One folder that many files are placed into: its entries are read once, so that finding the
// native path of each new entry costs no listing of the folder (as Native would for a name that
// does not exist yet with that case).
class TNativeFolder {
public:
    // `cp932Folder` ends with a separator or not. Throws std::runtime_error as Native does.
    explicit TNativeFolder(std::string_view cp932Folder);
    // The folder's native path, ending with '/'.
    const std::string& Path() const { return path_; }
    // The native path of the entry `cp932Name` (no separators): the name on disk when one
    // exists with another ASCII case, else the name as written. Throws as Native does.
    std::string Entry(std::string_view cp932Name) const;
    // Records an entry made since the folder was read (native name, no folder).
    void Added(const std::string& nativeName);

private:
    std::string path_;
    std::unordered_map<std::string, std::string> byFolded_;  // ASCII-lowered name -> name on disk
};

} // namespace Platform::Fs
