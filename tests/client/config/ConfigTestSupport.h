// What the settings tests share: a fresh program folder per test, the golden files, and a
// headless message box that keeps what it was shown.
#pragma once

#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"
#include "tests/client/ClientTestFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ConfigTest {

using TestSupport::Sjis;

// The expected files, written from the settings tables (CR LF, code page 932).
inline std::string Golden(const std::string& name)
{
    const std::string path = TestSupport::SourceDir() + "/tests/client/config/data/" + name;
    const auto bytes = Platform::Fs::ReadFile(Platform::Fs::FromNative(path));
    if (!bytes)
        throw std::runtime_error("missing golden file " + path);
    return *bytes;
}

// The lines of a CR LF text.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// The line of `key` in the text of an ini file (the first one), or "" when there is none.
inline std::string LineOf(const std::string& text, const std::string& key)
{
    for (const std::string& line : Lines(text))
        if (line.rfind(key + "=", 0) == 0)
            return line;
    return {};
}

// Each test runs in a program folder of its own, with messages kept instead of shown.
class ProgramFolderTest : public TestSupport::ClientTestFixture {
protected:
    ProgramFolderTest() : ClientTestFixture({.config = false}) {}

    void SetUp() override
    {
        ClientTestFixture::SetUp();
        auto hooks = std::make_unique<Platform::HeadlessUiHooks>();
        hooks->quiet = true;
        ui_ = hooks.get();
        previousUi_ = Platform::InstallUiHooks(std::move(hooks));
    }

    void TearDown() override
    {
        Platform::InstallUiHooks(std::move(previousUi_));
        ClientTestFixture::TearDown();
    }

    std::string Read(const std::string& relative) const { return dir_.Read(relative); }
    void Write(const std::string& relative, const std::string& bytes) const { dir_.Write(relative, bytes); }
    bool Exists(const std::string& relative) const
    {
        return Platform::Fs::Exists(Platform::Fs::FromNative(dir_.Path() + relative));
    }

    Platform::HeadlessUiHooks* ui_ = nullptr;

private:
    std::unique_ptr<Platform::UiHooks> previousUi_;
};

} // namespace ConfigTest
