// The fixture of the installer's tests: a private HOME, XDG folders and TMPDIR for each
// test, restored afterwards; no error injection and no private temporary folder left over.
#pragma once

#include "installer/core/FileOps.h"
#include "installer/core/SystemInfo.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace InstallerTest {

class Sandbox : public ::testing::Test {
protected:
    // The installer refuses paths of MaxPath (192) bytes or more, and the deepest paths these
    // tests make lie up to some 125 bytes below TMPDIR (the sandbox, its private temporary
    // folder, a GUID's work folder and a package file; a long install folder below HOME): below
    // a longer TMPDIR every path would be refused, so the sandbox goes to the system's temporary
    // folder instead.
    static constexpr std::size_t LongestTmpdir = 64;

    void SetUp() override
    {
        if (const char* tmp = std::getenv("TMPDIR"); tmp && std::string_view(tmp).size() > LongestTmpdir)
            Set("TMPDIR", P_tmpdir);
        dir_ = std::make_unique<TestSupport::TempDir>();
        home = dir_->Path() + "home";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(dir_->Path() + "tmp");
        Set("HOME", home);
        Set("XDG_DATA_HOME", home + "/.local/share");
        Set("XDG_CONFIG_HOME", home + "/.config");
        Set("XDG_CACHE_HOME", home + "/.cache");
        Set("XDG_STATE_HOME", home + "/.local/state");
        Set("XDG_RUNTIME_DIR", dir_->Path() + "run");
        Set("TMPDIR", dir_->Path() + "tmp");
        Unset("XDG_DATA_DIRS");
        Unset("XDG_CONFIG_DIRS");
        work = dir_->Path() + "work/";
        std::filesystem::create_directories(work);
    }

    void TearDown() override
    {
        Installer::Sys::SetInjector({});
        Installer::RemoveTempFolder();
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        saved_.clear();
        dir_.reset();
    }

    void Set(const std::string& name, const std::string& value)
    {
        Remember(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void Unset(const std::string& name)
    {
        Remember(name);
        unsetenv(name.c_str());
    }

    // Writes a file below `work` (relative, '/'); folders are made.
    void Write(const std::string& relative, std::string_view bytes) const
    {
        const std::filesystem::path p = work + relative;
        std::filesystem::create_directories(p.parent_path());
        WriteFile(p.string(), bytes);
    }

    static void WriteFile(const std::string& native, std::string_view bytes)
    {
        std::ofstream out(native, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << native;
    }

    static std::string ReadFile(const std::string& native)
    {
        std::ifstream in(native, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static unsigned ModeOf(const std::string& native)
    {
        struct stat st;
        return lstat(native.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFFu;
    }

    std::string home;  // native, no trailing '/'
    std::string work;  // native, with '/': a free folder for the test's files

private:
    void Remember(const std::string& name)
    {
        if (saved_.count(name))
            return;
        const char* v = std::getenv(name.c_str());
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::unique_ptr<TestSupport::TempDir> dir_;
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace InstallerTest
