// The main() of every test program: quiet headless desktop hooks, then GoogleTest.
#include "platform/UiHooks.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    auto hooks = std::make_unique<Platform::HeadlessUiHooks>();
    hooks->quiet = true;
    Platform::InstallUiHooks(std::move(hooks));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
