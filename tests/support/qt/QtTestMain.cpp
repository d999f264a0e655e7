// The main() of test programs that use Qt widgets: a QApplication (on the platform that
// QT_QPA_PLATFORM names; offscreen when nothing is named), quiet headless desktop hooks,
// then GoogleTest.
#include "platform/UiHooks.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    auto hooks = std::make_unique<Platform::HeadlessUiHooks>();
    hooks->quiet = true;
    Platform::InstallUiHooks(std::move(hooks));
    return RUN_ALL_TESTS();
}
