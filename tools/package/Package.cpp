// karvel-package: makes the setup package of Karvel from the staged program folder.
//
//   karvel-package --installer <vensar-installer> --stage <folder> --manifest <list>
//                  --version <x.y.z> --out <KarvelSetup>
//
//   karvel-package --icon <file>      draws the launchers' icon (into the stage)
//
// The manifest names the staged files to ship, one path relative to the stage a line. The
// package is the installer program with the resources 501 (a pax tar.gz of those files and
// the installer itself as instAbYzk), 502 (Setup.ini), 503 (licence), 504 (README), 505
// (icon), 506 and 507 (pictures); slots 1 and 2 carry the archive's and Setup.ini's CRCs
// and the MiB the expansion needs.
#include "installer/core/Crc32.h"
#include "installer/core/Package.h"
#include "installer/core/StampSlot.h"
#include "installer/widgets/InstallerMain.h"
#include "platform/Cp932.h"
#include "platform/TextLines.h"

#include <QGuiApplication>

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened throws a runtime_error naming
// the path, which main's catch prints before exiting with 1.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The throwing conversion, so any text that code page 932 cannot hold aborts the package through
// main's catch instead of shipping garbled bytes.
std::string Cp932(const std::string& utf8)
{
    return Platform::Cp932::FromUtf8OrThrow(utf8);
}

// One archive member: its path inside the archive (the manifest line as written), its contents,
// and the permission bits given to it.
struct Entry {
    std::string name, body;
    unsigned mode;
};

// Builds the whole tar.gz in memory: the writer callback appends each compressed block to out,
// which is also passed as the callback's data pointer.
std::string TarGz(const std::vector<Entry>& entries)
{
    std::string out;
    std::unique_ptr<archive, decltype(&archive_write_free)> w(archive_write_new(), archive_write_free);
    archive* a = w.get();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    // One byte as the last block's size means the final block is not padded out to a full block,
    // so the output ends right after the gzip data.
    archive_write_set_bytes_in_last_block(a, 1);
    // Returns n to report that every byte was taken; the void pointer is the &out given to
    // archive_write_open.
    auto writer = [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
    };
    if (archive_write_open(a, &out, nullptr, writer, nullptr) != ARCHIVE_OK)
        throw std::runtime_error("archive not opened");
    for (const Entry& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> en(archive_entry_new(), archive_entry_free);
        archive_entry_update_pathname_utf8(en.get(), e.name.c_str());
        archive_entry_set_filetype(en.get(), AE_IFREG);
        archive_entry_set_perm(en.get(), e.mode);
        archive_entry_set_size(en.get(), static_cast<la_int64_t>(e.body.size()));
        // A fixed modification time for every entry, not the staged file's own, so the entries'
        // times do not depend on when the stage was built.
        archive_entry_set_mtime(en.get(), 1'700'000'000, 0);
        // A header failure or a short data write both abort with the entry's name.
        if (archive_write_header(a, en.get()) != ARCHIVE_OK
            || archive_write_data(a, e.body.data(), e.body.size()) != static_cast<la_ssize_t>(e.body.size()))
            throw std::runtime_error(std::string("archive entry not written: ") + e.name);
    }
    // Closing flushes the gzip trailer into out; returning out before this would leave the archive
    // incomplete.
    archive_write_close(a);
    return out;
}

std::string SetupIni(const std::string& version, bool withDatrova)
{
    std::string major = version, minor, build;
    if (auto p = major.find('.'); p != std::string::npos) {
        minor = major.substr(p + 1);
        major.resize(p);
        if (auto q = minor.find('.'); q != std::string::npos) {
            build = minor.substr(q + 1);
            minor.resize(q);
        }
    }
    std::ostringstream s;
    s << "[Vensar-Init]\r\n"
         "InstPgmName=Karvel\r\n"
         "InstallGUID={7C3A51E2-KARVEL-5E7D}\r\n"
      << "InstVerMajor=" << major << "\r\nInstVerMinor=" << minor << "\r\nInstVerBuild=" << build << "\r\n"
      << "InstLicenseCall=ON\r\n"
         "InstReadMeCall=ON\r\n"
         "InstGuiTitle=Karvel セットアップ\r\n"
         "InstGuiCoName=Karvel\r\n"
         "InstGuiTopMsg=Karvel - グラフィカルテキストワールドのクライアント\r\n"
         "[Vensar-Copy-Base]\r\n"
         "InstFolderBase=4\r\n"
         "InstFolderNext=Karvel\r\n"
         "InstFolderSelect=ON\r\n"
         "InstFileCopyGo=ON\r\n"
         // One installation per machine: setting up again first runs the installed uninstaller.
         "InstPgmUninst=ON\r\n"
         "InstUninstInfo=ON\r\n"
         "[Vensar-StartMenu]\r\n"
         "InstStartSetUp=ON\r\n"
         "InstStartMenu=ON\r\n"
         "InstMenuModify=ON\r\n"
         "InstStartNameEdit=ON\r\n"
         "InstStartDeskTop=ON\r\n"
         "InstStartGroupName=Karvel\r\n"
      << "InstStartItemCount=" << (withDatrova ? 2 : 1) << "\r\n"
      << "InstStartItem01_Name=Karvel\r\n"
         "InstStartItem01_Obj=Karvel\r\n"
         "InstStartItem01_Msg=Karvel のクライアント\r\n"
         "InstStartItem01_Ico=karvel-icon.png\r\n";
    // The second start-menu item exists only when the manifest shipped bin/Datrova, matching the
    // item count of 2 written above; otherwise the count is 1.
    if (withDatrova)
        s << "InstStartItem02_Name=Datrova\r\n"
             "InstStartItem02_Obj=bin\\Datrova\r\n"
             "InstStartItem02_Work=bin\r\n"
             "InstStartItem02_Msg=データビューア\r\n"
             "InstStartItem02_Ico=karvel-icon.png\r\n";
    // The desktop gets the Karvel launcher alone, whether or not Datrova is shipped.
    s << "InstDeskTopItemCount=1\r\n"
         "InstDeskTopItemName01=Karvel\r\n"
         "InstDeskTopItemObj01=Karvel\r\n"
         "InstDeskTopItemMsg01=Karvel のクライアント\r\n"
         "InstDeskTopItemIco01=karvel-icon.png\r\n"
         "[Vensar-UnInstall]\r\n"
         "UnInstallSetup=ON\r\n"
         "UnInstallDspName=Karvel\r\n";
    return Cp932(s.str());
}

// Stored as UTF-8 here and converted to code page 932 when it becomes resource 503; the Readme
// likewise becomes 504.
const char* const Licence =
    "Karvel 使用許諾\r\n\r\n"
    "本ソフトウェアは現状のまま提供されます。利用者は自己の責任において本ソフトウェアを使用するものとします。\r\n"
    "本ソフトウェアの再配布は、この使用許諾を添付する限り自由です。\r\n";
const char* const Readme =
    "Karvel\r\n\r\n"
    "グラフィカルテキストワールドのクライアントです。\r\n"
    "メニューの「Karvel」グループ、またはデスクトップのランチャーから起動して下さい。\r\n"
    "設定とキャラクターのフォルダはアンインストール後も残ります。\r\n";

} // namespace

// Options are read as key and value pairs from argv[1] on; a trailing argument without a value is
// ignored, and a repeated key keeps its last value.
int main(int argc, char** argv)
{
    std::map<std::string, std::string> opt;
    for (int i = 1; i + 1 < argc; i += 2)
        opt[argv[i]] = argv[i + 1];
    if (opt.count("--icon")) {
        // The launchers' icon, drawn into the stage by the build.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        const QByteArray icon = Installer::BuiltInPicture(493);
        std::ofstream out(opt["--icon"], std::ios::binary | std::ios::trunc);
        out.write(icon.constData(), icon.size());
        // Exits 0 only if the stream is still good after the write, so a file that could not be
        // opened also gives 1.
        return out.good() ? 0 : 1;
    }
    // All five options are required; a missing one prints the usage and exits with 2 before
    // anything is read.
    for (const char* k : {"--installer", "--stage", "--manifest", "--version", "--out"})
        if (!opt.count(k)) {
            std::fprintf(stderr,
                         "usage: %s --installer <program> --stage <folder> --manifest <list> --version <x.y.z> "
                         "--out <package>\n",
                         argv[0]);
            return 2;
        }
    // The pictures are drawn with Qt's painter; no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    try {
        const fs::path stage = opt["--stage"];
        std::vector<Entry> entries;
        std::uint64_t total = 0;
        bool withDatrova = false;
        for (const std::string& line : Platform::SplitLines(ReadAll(opt["--manifest"]))) {
            // Blank lines, such as the one after a final newline, are skipped.
            if (line.empty())
                continue;
            const fs::path file = stage / line;
            struct stat st{};
            // A missing path or anything but a regular file (a folder, for example) stops the
            // package with the manifest line in the message.
            if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                throw std::runtime_error("not a staged file: " + line);
            // Any execute bit on the staged file gives 0755, else 0644: mode 0744 becomes 0755,
            // mode 0640 becomes 0644.
            entries.push_back({line, ReadAll(file), (st.st_mode & 0111) ? 0755u : 0644u});
            // The uncompressed sizes are summed for the expansion estimate in slot 1.
            total += static_cast<std::uint64_t>(st.st_size);
            withDatrova = withDatrova || line == "bin/Datrova";
        }
        const QByteArray icon = Installer::BuiltInPicture(493);
        const std::string installer = ReadAll(opt["--installer"]);
        // The installer itself is added last, executable, under the name the header comment gives.
        entries.push_back({"instAbYzk", installer, 0755});
        total += installer.size();
        const std::string archive = TarGz(entries);
        const std::string ini = SetupIni(opt["--version"], withDatrova);

        auto bytes = [](const QByteArray& b) { return std::string(b.constData(), static_cast<std::size_t>(b.size())); };
        std::map<std::uint32_t, std::string> res{
            {501, archive},
            {502, ini},
            {503, Cp932(Licence)},
            {504, Cp932(Readme)},
            {505, bytes(icon)},
            {506, bytes(Installer::BuiltInPicture(491))},
            {507, bytes(Installer::BuiltInPicture(492))},
        };
        const std::string out = opt["--out"];
        fs::create_directories(fs::path(out).parent_path());
        int err = 0;
        if (Installer::WritePackage(opt["--installer"], out, res, err) != 0)
            throw std::runtime_error("package not written");
        // Rounds up to whole MiB both the expanded files and the archive itself: 3,000,000 +
        // 1,500,000 bytes, plus 1,048,575, shifted right by 20, gives 5.
        const std::uint32_t mib = static_cast<std::uint32_t>((total + archive.size() + (1u << 20) - 1) >> 20);
        // Stamped after WritePackage has written the file; the CRCs are of exactly the bytes
        // stored as resources 501 and 502.
        if (Installer::WriteStampSlot(out, 1, 2, Installer::Crc32(archive)) != 0
            || Installer::WriteStampSlot(out, 1, 3, mib) != 0 || Installer::WriteStampSlot(out, 2, 2, Installer::Crc32(ini)) != 0)
            throw std::runtime_error("slots not stamped");
        // Gives the package mode 0755.
        fs::permissions(out, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                 | fs::perms::others_read | fs::perms::others_exec);
        // The file count includes the installer's own entry.
        std::printf("%s: %zu files, %u MiB to expand\n", out.c_str(), entries.size(), mib);
    } catch (const std::exception& e) {
        // Every failure inside the try, from reading the manifest to stamping, ends here with exit
        // status 1.
        std::fprintf(stderr, "karvel-package: %s\n", e.what());
        return 1;
    }
    return 0;
}
