// Extension modules: shared objects of the package author that the installer calls at fixed
// stages, with the C entry
//   int entry(unsigned long owner, int event, const char* text1, const char* text2,
//             const char* text3, const char* text4, int* status, int reserved);
// A module never runs inside the installer: each call goes to a helper process, the installer
// program itself started again with VENSAR_EXTENSION_HELPER naming the descriptor of its
// pipe. The helper loads the module, finds the entry, calls it again while it answers 101 and
// sends the answer back. A helper that dies or closes the pipe answers 994, and the installer
// goes on.
#pragma once

#include "installer/core/Messages.h"

#include <string>
#include <sys/types.h>

namespace Installer {

namespace ExtensionAnswer {
enum : int {
    Again = 101,
    SkipFile = 102,
    FirstFailure = 991,
    NotLoaded = 991,
    NoEntry = 992,
    Fault = 994,
    CancelSilently = 998,
    Cancel = 999,
};
}

// The environment variable that marks the helper role.
inline constexpr const char* HelperVariable = "VENSAR_EXTENSION_HELPER";

// The program's main calls this first: when the variable is set, the process serves as a
// helper and the answer is its exit code; otherwise -1 and the program goes on.
int RunExtensionHelperIfAsked();

// One helper process with one module loaded (the per-file entry lives from before the copy
// to the clean-up; the other stages use one helper per call).
class ExtensionHelper {
public:
    ExtensionHelper() = default;
    ~ExtensionHelper();
    ExtensionHelper(const ExtensionHelper&) = delete;
    ExtensionHelper& operator=(const ExtensionHelper&) = delete;

    // Starts the helper from `program` and loads the module; the helper changes to `folder`
    // first when it is not empty. 0, 991 (not loaded; errorText holds dlerror's text), 992
    // (no such entry) or 994 (the helper did not start or died).
    int Load(const std::string& program, const std::string& modulePath, const std::string& entryName,
             const std::string& folder, std::string* errorText = nullptr);
    // Calls the entry (again while it answers 101); the answer, or 994.
    int Call(int event, const char* text1, const char* text2, const char* text3, const char* text4);
    // Ends the helper.
    void Close();

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// One call of an install-side module (events 1001, 1004, 1010) or an uninstall-side module
// (2001 to 2003), with the folder as text 1 and the helper's current folder. The program is
// State().ProgramPath.
int CallInstallExtension(WindowHandle owner, const std::string& modulePath, const std::string& entryName,
                         const std::string& folder, int event, std::string* errorText = nullptr);
int CallUninstallExtension(const std::string& modulePath, const std::string& entryName, const std::string& folder,
                           int event, std::string* errorText = nullptr);

// A module name from the install description may only be a bare file name: no '/', no '\',
// not "." or "..", no byte below 0x20, not empty.
bool IsBareModuleName(const std::string& name);

} // namespace Installer
