// Hostile lines through a character's aggregate, its log, the converter and the log view drawn
// on the offscreen platform: every line ends, the client keeps the line, and the HTML log
// written for the day holds nothing but the converter's own elements and attributes.
#include "client/characters/CommonData.h"
#include "client/characters/MainWindowHooks.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlLog.h"
#include "client/log/widgets/IeViewWidget.h"
#include "platform/Clock.h"
#include "platform/Fs.h"
#include "tests/client/ClientTestFixture.h"
#include "tests/client/StubMainWindow.h"
#include "tests/client/log/HtmlAllowList.h"
#include "tests/client/log/widgets/ServeUntil.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

using namespace Qor;
using TestSupport::Sjis;

namespace {

// Main window for the hooks: its log view is the widget's view and it has one tab, labelled Bob.
class ViewWindow : public TestSupport::StubMainWindow {
public:
    TIeViewWidget widget;
    classIeView* LogView() override { return &widget.View(); }
    int TabCount() const override { return 1; }
    std::string TabText(int) const override { return "Bob"; }
};

// n copies of text; with n of 0 the result is empty.
std::string Times(std::size_t n, const std::string& text)
{
    std::string out;
    out.reserve(n * text.size());
    for (std::size_t i = 0; i < n; ++i)
        out += text;
    return out;
}

class HostileLinesTest : public TestSupport::ClientTestFixture {
protected:
    void SetUp() override
    {
        ClientTestFixture::SetUp();
        config_->Log->LogAutoSave = true;  // the day's HTML log is written
        config_->Log->LogSaveHtml = true;
        // A size, so drawing lays the lines out against a real width.
        window_.widget.resize(600, 400);
        // Received lines of the character reach window_'s view through these hooks.
        MainWindowHooks::Install(&window_);
        common_ = std::make_unique<classCommonData>("Bob", *config_);
        common_->flags->active = true;
    }
    void TearDown() override
    {
        // Log files close before the character goes.
        common_->htmlLog->CloseLogFiles();
        common_.reset();
        MainWindowHooks::Install(nullptr);
        ClientTestFixture::TearDown();
    }

    // The text of the day's HTML log after its header.
    std::string HtmlLogBody()
    {
        // Closing writes the log out; the first .html file found is read, and what follows
        // "<body>\r\n" (8 characters) is returned, or the whole text if that marker is missing.
        common_->htmlLog->CloseLogFiles();
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.Path()))
            if (entry.path().extension() == ".html") {
                const std::string text = dir_.Read(std::filesystem::relative(entry.path(), dir_.Path()).string());
                const std::size_t body = text.find("<body>\r\n");
                return body == std::string::npos ? text : text.substr(body + 8);
            }
        return {};
    }

    ViewWindow window_;
    std::unique_ptr<classCommonData> common_;
};

} // namespace

TEST_F(HostileLinesTest, EveryLineEndsAndTheLogHoldsOnlyTheConvertersMarkup)
{
    // 2u << 20 is 2 MiB of 'x' with no blank.
    const std::string twoMb(2u << 20, 'x');
    std::string twoMbBlanks;
    // Copies of "word  " (6 bytes each) until at least 2 MiB.
    while (twoMbBlanks.size() < (2u << 20))
        twoMbBlanks += "word  ";
    const struct {
        const char* what;
        std::string line;
    } cases[] = {
        {"local sources", "Bob > /*img=/dev/zero*/ /*img=../../etc/passwd*/ /*img=file:///dev/zero*/ /*img=.*/"},
        {"picture window", "Bob > /*img_wnd=/dev/zero*/"},
        {"scripts as pictures", "Bob > /*img=javascript:alert(1)*/ /*img=data:text/html,x*/ /*img=vbscript:x*/"},
        {"lone lead bytes", "Bob > /*img=abc\x81 align=x/onerror=alert(1)*/ /*color=x\x81*/a/*font=y\x81*/b"},
        {"injection", "Bob > /*c=/*img=onmouseover=alert(document.domain)//*/ hover me*/"},
        {"line break in a class", "Bob > /*c=a/*br*/\" onclick=\"x*/"},
        {"16,000 nested tags", "Bob > " + Times(16000, "/*r*/x") + "/*.*/"},
        {"100,000 nested tags", "Bob > " + Times(100000, "/*c=red size=+1*/")},
        {"30,000 links", "Bob > " + Times(30000, "http://e.jp/a.gif ")},
        {"30,000 picture tags", "Bob > " + Times(30000, "/*img=a.gif*/")},
        {"2 MB without blanks", "Bob > " + twoMb},
        {"2 MB of words and blanks", "Bob > " + twoMbBlanks},
        {"unclosed tags", "Bob > " + Times(50000, "/*c=")},
    };
    // Each line is added, flushed and drawn; its time is printed, not checked, and the view must
    // have shown something.
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        common_->htmlLog->AddReceivedLine(c.line);
        common_->htmlLog->Flush();
        QApplication::processEvents();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::cout << c.what << ": " << ms.count() << " ms\n";
        EXPECT_FALSE(window_.widget.View().GetBodyHtml().empty()) << c.what;
    }
    // Drawing asks for every picture: none of the local sources is read, and nothing stays queued.
    window_.widget.viewport()->repaint();
    // Drawing queued the pictures; waiting for none pending means every request came to an end
    // within 10 seconds.
    ASSERT_TRUE(LogTest::ServeUntil(nullptr, [&] { return window_.widget.Pictures().Pending() == 0; },
                                    std::chrono::seconds(10)));
    // No local source gave an image to the view's document.
    for (const char* src : {"/dev/zero", "../../etc/passwd", "file:///dev/zero", "."}) {
        const QUrl name(window_.widget.Pictures().NameOf(src));
        EXPECT_TRUE(window_.widget.document()->resource(QTextDocument::ImageResource, name).value<QImage>().isNull())
            << src;
    }

    // The text log with its tags deleted, for the lines whose tags never close.
    config_->Log->LogSaveHtml = false;
    config_->Log->LogSaveDeleteTag = true;
    for (const std::string& line : {"Bob > " + Times(50000, "/*c="), "Bob > " + Times(50000, "/*r*/x/*")}) {
        const auto start = std::chrono::steady_clock::now();
        common_->htmlLog->AddReceivedLine(line);
        common_->htmlLog->Flush();
        std::cout << "text log: " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() << " ms\n";
    }
    config_->Log->LogSaveHtml = true;

    // Only the converter's elements and attributes, no onmouseover attribute and no source with
    // one of these schemes.
    const std::string html = HtmlLogBody();
    ASSERT_FALSE(html.empty());
    EXPECT_EQ(LogTest::OutsideTheAllowList(html), "");
    EXPECT_EQ(html.find("onmouseover=\""), std::string::npos);
    for (const char* scheme : {"javascript:", "data:", "vbscript:", "file:"})
        EXPECT_EQ(html.find(std::string("src=\"") + scheme), std::string::npos) << scheme;
    // The injected text ends up as the plain src value of one of the converter's own img elements.
    EXPECT_NE(html.find("<img src=\"onmouseover=alert(document.domain)//\" />"), std::string::npos);
}
