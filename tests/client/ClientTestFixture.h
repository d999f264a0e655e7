// The set-up most client tests share: the pattern library kept loaded for the suite, a fresh
// program folder per test, the settings made there (never saved), and a manual clock.
#pragma once

#include "client/config/ConfigEx.h"
#include "foundation/BRegexp.h"
#include "platform/Clock.h"
#include "platform/Fs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace TestSupport {

class ClientTestFixture : public ::testing::Test {
protected:
    // What SetUp makes beyond the program folder.
    struct Pieces {
        bool config = true;  // config_, with SaveOnDestroy off
        bool clock = false;  // clock_ installed as the process's clock
    };

    ClientTestFixture() = default;
    explicit ClientTestFixture(Pieces pieces) : pieces_(pieces) {}

    // The pattern library is found beside the test program; one matcher kept alive for the
    // whole suite lets the later ones find it while the program folder points elsewhere. A
    // suite that needs no patterns hides this with an empty SetUpTestSuite of its own.
    static void SetUpTestSuite()
    {
        if (!keeper_)
            keeper_ = new classBRegexp;
    }

    void SetUp() override
    {
        Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(dir_.Path()));
        if (pieces_.clock)
            Platform::Clock::Install(&clock_);
        if (pieces_.config) {
            config_ = std::make_unique<Qor::classConfigEx>();
            config_->SaveOnDestroy = false;
        }
    }

    // A fixture's own TearDown undoes its own set-up first, then calls this one.
    void TearDown() override
    {
        config_.reset();
        if (pieces_.clock)
            Platform::Clock::Install(nullptr);
        Platform::Fs::SetProgramFolder("");
    }

    TempDir dir_;
    Platform::ManualClock clock_;
    std::unique_ptr<Qor::classConfigEx> config_;

private:
    Pieces pieces_;
    static inline classBRegexp* keeper_ = nullptr;
};

} // namespace TestSupport
