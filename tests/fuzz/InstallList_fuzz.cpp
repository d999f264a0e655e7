// The installer's record files and stamp slots on any file: a list file reads as its whole
// records with terminated paths; a program file gives its slots only from a writable section
// inside the file, and a stamp written into a copy reads back without changing its size.
#include "installer/core/FileLists.h"
#include "installer/core/StampSlot.h"
#include "platform/Fs.h"
#include "tests/fuzz/FuzzSupport.h"

#include <filesystem>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string native = Fuzz::Environment::Get().Folder() + "instcopy.list";
    {
        std::ofstream out(native, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string path = Platform::Fs::FromNative(native);

    Installer::RecordTable table;
    int error = 0;
    if (Installer::ReadRecordFile(path, sizeof(Installer::ListRecord), table, error) != 0)
        Fuzz::Violated("a list file that does not read");
    if (table.Count() != size / sizeof(Installer::ListRecord))
        Fuzz::Violated("a list that does not hold every whole record");
    for (std::size_t i = 0; i < table.Count(); ++i) {
        const Installer::ListRecord& record = table[i];
        if (record.Path().size() >= sizeof record.path || record.InstalledPath().size() >= sizeof record.installedPath)
            Fuzz::Violated("a path read beyond its field");
        (void)record.Crc();
    }
    Installer::RecordTable whole;
    if (Installer::ReadRecordFile(path, 0x7FFFFFFF, whole, error) != 0 || whole.Count() != (size ? 1u : 0u)
        || (size && whole.RecordSize() != size))
        Fuzz::Violated("a file not read as one record");

    // The stamp slots of the same bytes as a program file.
    for (const int slot : {1, 2, 3, 4, 9}) {
        int result = 0;
        const auto values = Installer::ReadStampSlot(path, slot, &result);
        if (values.has_value() != (result == 0) || result < -1 || (result > 6 && result != 99))
            Fuzz::Violated("a slot read with an unknown answer");
    }
    const int written = Installer::WriteStampSlot(path, 9, 3, 0x13572468u);
    if (std::filesystem::file_size(native) != size)
        Fuzz::Violated("a stamp that changed the file's size");
    if (written == 0) {
        const auto values = Installer::ReadStampSlot(path, 9);
        if (!values || (*values)[1] != 0x13572468u)
            Fuzz::Violated("a stamp that does not read back");
    }
    return 0;
}
