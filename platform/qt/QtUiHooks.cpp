/*
 * Carries out the desktop hooks on the UI thread through the dispatcher. Texts arrive in code page
 * 932 and are shown through Qt as display text, and clipboard text read back is turned into code
 * page 932 again. A message box runs modally, and the button pressed is mapped back to the
 * program's result.
 */
#include "platform/qt/QtUiHooks.h"

#include "platform/Cp932.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QString>

namespace Platform {

namespace {

QString FromCp932(const std::string& text)
{
    return QString::fromStdString(Cp932::ToDisplay(text));
}

// Code page 932 of a desktop text; a character the code page lacks becomes "?".
std::string ToCp932(const QString& text)
{
    // The fast path converts the whole text at once; otherwise each code point is converted alone,
    // so only the characters the code page lacks become "?".
    if (auto whole = Cp932::FromUtf8(text.toStdString()))
        return *whole;
    std::string out;
    for (const char32_t c : text.toUcs4()) {
        const std::string one = QString::fromUcs4(&c, 1).toStdString();
        if (auto converted = Cp932::FromUtf8(one))
            out += *converted;
        else
            out += '?';
    }
    return out;
}

QMessageBox::Icon ToQt(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    // None, and any value outside the listed ones, leaves the switch and gets no icon.
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

MessageResult QtUiHooks::ShowMessage(const std::string& text, const std::string& caption,
                                     MessageIcon icon, MessageButtons buttons)
{
    // Call answers the lambda's result, so it returns only once the UI thread has shown and closed
    // the box; the arguments are captured by reference for that wait.
    return dispatcher_.Call([&] {
        QMessageBox::StandardButtons qtButtons = QMessageBox::Ok;
        QMessageBox::StandardButton first = QMessageBox::Ok;
        MessageResult closed = MessageResult::Ok;  // the answer when the box is just closed
        switch (buttons) {
        case MessageButtons::Ok:
            break;
        case MessageButtons::OkCancel:
            qtButtons = QMessageBox::Ok | QMessageBox::Cancel;
            closed = MessageResult::Cancel;
            break;
        case MessageButtons::YesNo:
            qtButtons = QMessageBox::Yes | QMessageBox::No;
            first = QMessageBox::Yes;
            closed = MessageResult::No;
            break;
        case MessageButtons::YesNoDefaultNo:
            qtButtons = QMessageBox::Yes | QMessageBox::No;
            first = QMessageBox::No;
            closed = MessageResult::No;
            break;
        case MessageButtons::YesNoCancel:
            qtButtons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
            first = QMessageBox::Yes;
            closed = MessageResult::Cancel;
            break;
        }
        // The active window is the parent so the box is modal to it; with no active window the box
        // has no parent.
        QMessageBox box(ToQt(icon), FromCp932(caption), FromCp932(text), qtButtons,
                        QApplication::activeWindow());
        // Messages carry names from outside (files, players, servers): never markup.
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(first);
        switch (box.exec()) {
        case QMessageBox::Ok:
            return MessageResult::Ok;
        case QMessageBox::Cancel:
            return MessageResult::Cancel;
        case QMessageBox::Yes:
            return MessageResult::Yes;
        case QMessageBox::No:
            return MessageResult::No;
        // Any other return, such as closing the box without a button, answers the closing value
        // chosen above: for YesNo that is No, for YesNoCancel it is Cancel.
        default:
            return closed;
        }
    });
}

void QtUiHooks::SetClipboardText(const std::string& text)
{
    dispatcher_.Invoke([&] { QGuiApplication::clipboard()->setText(FromCp932(text)); });
}

std::string QtUiHooks::ClipboardText()
{
    // Characters of the clipboard that code page 932 lacks come back as "?".
    return dispatcher_.Call([] { return ToCp932(QGuiApplication::clipboard()->text()); });
}

} // namespace Platform
