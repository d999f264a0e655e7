// Each text window snaps to the screen's edges, and all but the trace window to the client's
// other windows too.
#include "client/characters/CommonData.h"
#include "client/config/ConfigEx.h"
#include "client/config/PosMemory.h"
#include "client/log/MEdit.h"
#include "client/log/PrivMessage.h"
#include "client/log/widgets/FormDebug.h"
#include "client/log/widgets/FormImage.h"
#include "client/log/widgets/FormMEdit.h"
#include "client/log/widgets/FormPriv.h"
#include "controls/widgets/WindowDockVcl.h"
#include "tests/client/ClientTestFixture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

using namespace Qor;

namespace {

// The fixture gives each window what it needs to be built: a position memory with SaveOnDestroy
// cleared, handed to the text window services, and a common data built over the fixture's config.
class WindowSnappingTest : public TestSupport::ClientTestFixture {
protected:
    void SetUp() override
    {
        ClientTestFixture::SetUp();
        // The services hold only a raw pointer to positions_, so positions_ must outlive every
        // window that a test builds from services_.
        positions_ = std::make_unique<classPosMemory>();
        positions_->SaveOnDestroy = false;
        services_.positions = positions_.get();
        common_ = std::make_unique<classCommonData>("Carol", *config_);
    }

    void TearDown() override
    {
        // Objects queued with deleteLater are destroyed here, while common_ and positions_ still
        // exist; then the two are released in the reverse of their creation order.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        common_.reset();
        positions_.reset();
        ClientTestFixture::TearDown();
    }

    // Each window must carry its own snapping settings on the child named WindowDockVcl1, not the
    // global ones: it snaps to the monitor edge within 20 pixels, and to other windows only when
    // otherWindows is true.
    static void ExpectSnapping(QWidget& window, bool otherWindows, const char* name)
    {
        auto* dock = window.findChild<TWindowDockVcl*>(QStringLiteral("WindowDockVcl1"));
        // ASSERT_TRUE leaves only this helper, so a missing dock fails the one window and the test
        // goes on to the next.
        ASSERT_TRUE(dock) << name;
        EXPECT_TRUE(dock->GetDockEnabled()) << name;
        EXPECT_FALSE(dock->GetUseGlobalDock()) << name;
        EXPECT_TRUE(dock->GetDockMonitorEdge()) << name;
        EXPECT_EQ(dock->GetDockOtherWindow(), otherWindows) << name;
        EXPECT_EQ(dock->GetDockDistance(), 20) << name;
    }

    std::unique_ptr<classPosMemory> positions_;
    TTextWindowServices services_;
    std::unique_ptr<classCommonData> common_;
};

TEST_F(WindowSnappingTest, EachWindowCarriesItsSettings)
{
    classPrivMessage priv(common_.get());
    classMEdit medit(common_.get());
    std::unique_ptr<QWidget> privWindow(new TFormPriv(priv, services_));
    std::unique_ptr<QWidget> editWindow(new TFormMEdit(medit, true, services_));
    std::unique_ptr<QWidget> picture(new TFormImage(*config_, services_));
    std::unique_ptr<QWidget> debug(new TFormDebug(nullptr, *config_));
    // Clearing WA_DeleteOnClose keeps Qt from deleting a window on close while its unique_ptr
    // still owns it.
    privWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    editWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    debug->setAttribute(Qt::WA_DeleteOnClose, false);
    ExpectSnapping(*privWindow, true, "private messages");
    ExpectSnapping(*editWindow, true, "multi-line editor");
    ExpectSnapping(*picture, true, "picture");
    ExpectSnapping(*debug, false, "trace");
}

TEST_F(WindowSnappingTest, ADraggedPrivateMessageWindowLandsOnTheScreenEdge)
{
    classPrivMessage priv(common_.get());
    std::unique_ptr<QWidget> window(new TFormPriv(priv, services_));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    window->setGeometry(screen.left() + 200, screen.top() + 200, 300, 200);
    window->show();
    // Several event passes let the show and the set geometry settle on the offscreen platform
    // before the frame is read.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    ASSERT_TRUE(window->isVisible());
    auto* dock = window->findChild<TWindowDockVcl*>();
    ASSERT_TRUE(dock);
    QRect frame = window->frameGeometry();
    frame.moveTop(screen.top() + 12);  // dragged up to 12 pixels below the screen's top
    // The dock gets a drag step directly, with the cursor point, instead of a real mouse drag. A
    // top 12 pixels below the screen is within the 20-pixel distance, so it snaps to 0.
    dock->GeometryChanged(frame, TWindowDockVcl::TChange::Dragging, QPoint(screen.left() + 300, screen.top() + 20));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->frameGeometry().top(), screen.top());
    // The left edge sits 200 pixels from the screen's side, beyond the snap distance, so it stays
    // where the drag put it.
    EXPECT_EQ(window->frameGeometry().left(), frame.left());
}

} // namespace
