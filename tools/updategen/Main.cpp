// karvel-updategen: writes the demo's update archives into a folder.
//
//   karvel-updategen FOLDER
//
// chip.zip holds a map-chip picture and a note (names in code page 932, as archivers on
// Japanese Windows write them); bgm.zip a short MIDI tune and a note.
#include "platform/Cp932.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

void Le(std::string& s, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void Be(std::string& s, std::uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A 32 x 32 picture of 24-bit pixels: a green field with a brown path.
std::string Bitmap()
{
    const int w = 32, h = 32, row = w * 3;
    std::string s = "BM";
    Le(s, 54 + row * h, 4);
    Le(s, 0, 4);
    Le(s, 54, 4);
    Le(s, 40, 4);
    Le(s, w, 4);
    Le(s, h, 4);
    Le(s, 1, 2);
    Le(s, 24, 2);
    Le(s, 0, 4);
    Le(s, row * h, 4);
    Le(s, 2835, 4);
    Le(s, 2835, 4);
    Le(s, 0, 4);
    Le(s, 0, 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool path = x >= 12 && x < 20;
            s += static_cast<char>(path ? 0x30 : 0x20);  // blue
            s += static_cast<char>(path ? 0x60 : 0xA0);  // green
            s += static_cast<char>(path ? 0x90 : 0x30);  // red
        }
    return s;
}

// A format-0 standard MIDI file: a rising scale of eight quarter notes.
std::string Midi()
{
    std::string track;
    const int notes[] = {60, 62, 64, 65, 67, 69, 71, 72};
    for (int n : notes) {
        track += '\x00';
        track += '\x90';
        track += static_cast<char>(n);
        track += '\x60';
        track += "\x83\x60";  // delta 480
        track += '\x80';
        track += static_cast<char>(n);
        track += '\x40';
    }
    track += std::string("\x00\xFF\x2F\x00", 4);
    std::string s = "MThd";
    Be(s, 6, 4);
    Be(s, 0, 2);
    Be(s, 1, 2);
    Be(s, 480, 2);
    s += "MTrk";
    Be(s, static_cast<std::uint32_t>(track.size()), 4);
    return s + track;
}

bool WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files)
{
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
    for (const auto& [name, body] : files) {
        if (!ok)
            break;
        archive_entry* e = archive_entry_new();
        // The name's bytes are code page 932, stored as they are (no UTF-8 flag).
        archive_entry_copy_pathname(e, Platform::Cp932::FromUtf8OrThrow(name).c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
        archive_entry_set_mtime(e, 1'700'000'000, 0);
        ok = archive_write_header(a, e) == ARCHIVE_OK &&
             archive_write_data(a, body.data(), body.size()) == static_cast<la_ssize_t>(body.size());
        archive_entry_free(e);
    }
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    if (!ok)
        std::cerr << "karvel-updategen: " << path << ": "
                  << (archive_error_string(a) ? archive_error_string(a) : "cannot write") << "\n";
    archive_write_free(a);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: karvel-updategen FOLDER\n";
        return 2;
    }
    std::string folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (folder.back() != '/')
        folder += '/';
    const std::string note = Platform::Cp932::FromUtf8OrThrow("デモ用の更新データです。\r\n");
    const bool ok = WriteZip(folder + "chip.zip", {{"chip/demo-field.bmp", Bitmap()}, {"chip/デモ.txt", note}}) &&
                    WriteZip(folder + "bgm.zip", {{"bgm/demo-scale.mid", Midi()}, {"bgm/デモ.txt", note}});
    return ok ? 0 : 1;
}
