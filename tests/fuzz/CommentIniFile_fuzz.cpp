// The ini file with comments, and the check that sets a broken settings file aside, on any
// file: every section and key reads, a write and the text of the file follow.
#include "client/config/ConfigFiles.h"
#include "foundation/CommentIniFile.h"
#include "tests/fuzz/FuzzSupport.h"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string native = Fuzz::Environment::Get().Folder() + "fuzz.ini";
    {
        std::ofstream out(native, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string path = Platform::Fs::FromNative(native);
    classCommentIniFile ini(path);
    for (const std::string& section : ini.ReadSections())
        for (const std::string& key : ini.ReadSection(section)) {
            (void)ini.ReadString(section, key, "");
            (void)ini.ReadBool(section, key, false);
            (void)ini.ReadInteger(section, key, 0);
        }
    ini.WriteString("Fuzz", "Key", "value", "comment");
    (void)ini.GetText();
    try {
        Qor::ConfigFiles::SetAsideIfBroken(path);
    } catch (const Exception&) {
    }
    return 0;
}
