/*
 * Converts between code page 932 bytes and Qt text, resolves colours and fonts from the settings,
 * applies the input editor's settings, builds the tag-insertion menus and places the text windows
 * on screen. Each function stands alone and holds no state. The tag menus keep only a guarded
 * pointer to the editor, so an editor deleted while its menu lives makes an entry do nothing.
 * Window rectangles go through TWindowRect, and the positions store is reached through a member
 * pointer to a window's record.
 */
#include "client/log/widgets/TextWindows.h"

#include "client/characters/MainWindowHooks.h"
#include "client/config/ConfigEx.h"
#include "client/config/qt/DesktopColours.h"
#include "controls/widgets/OwnedWindow.h"
#include "controls/widgets/SEdit.h"
#include "platform/Cp932.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace Qor::TextWindows {

QString Text(const std::string& cp932)
{
    return QString::fromStdString(Platform::Cp932::ToDisplay(cp932));
}

std::string Bytes(const QString& text)
{
    // The whole text is converted first; only when that fails is it converted one character at a
    // time, so a character with no code page 932 form is dropped and the characters around it are
    // kept.
    if (auto bytes = Platform::Cp932::FromUtf8(text.toStdString()))
        return *bytes;
    // Characters that code page 932 lacks are dropped.
    std::string out;
    for (const char32_t c : text.toUcs4()) {
        if (auto bytes = Platform::Cp932::FromUtf8(QString::fromUcs4(&c, 1).toStdString()))
            out += *bytes;
    }
    return out;
}

std::optional<QColor> Color(TColor color, const QWidget* widget)
{
    // The colour comes from the application's palette for this kind of widget, not from the
    // widget's own palette, so colours set on the widget earlier do not change the result.
    return DesktopColour(color, QApplication::palette(widget));
}

void SetColor(QWidget* widget, QPalette::ColorRole role, TColor color)
{
    // With no colour (clNone, clDefault) the palette is left as it is.
    if (const auto qcolor = Color(color, widget)) {
        QPalette palette = widget->palette();
        palette.setColor(role, *qcolor);
        widget->setPalette(palette);
    }
}

QString SubstituteFamily(const QString& family)
{
    // The Windows faces of the settings: "ＭＳ ゴシック" and "MS Gothic" are fixed-pitch, their
    // "Ｐ" and "UI" forms proportional; any other face falls back on the proportional one.
    QString plain = family.normalized(QString::NormalizationForm_KC).simplified();
    plain.remove(QLatin1Char(' '));
    const bool windowsFace = plain.startsWith(QLatin1String("MS"), Qt::CaseInsensitive);
    const bool proportional = !windowsFace || plain.mid(2).startsWith(QLatin1Char('P'), Qt::CaseInsensitive) ||
                              plain.mid(2).startsWith(QLatin1String("UI"), Qt::CaseInsensitive);
    return proportional ? QStringLiteral("IPAPGothic") : QStringLiteral("IPAGothic");
}

QFont Font(const std::string& name, int pixelSize)
{
    QFont font;
    const QString family = Text(name);
    // An empty name gives only the substitute, which is the proportional face.
    if (family.isEmpty())
        font.setFamilies({SubstituteFamily(family)});
    else
        font.setFamilies({family, SubstituteFamily(family)});
    // A size of 0 or less keeps QFont's default size.
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    return font;
}

void ApplyEditSettings(TSEdit* edit, const classConfigEx& config)
{
    const auto& e = *config.Edit;
    edit->SetDefWrapPos(e.WrapPos.load());
    edit->SetEOFMark(e.GetDispEOFMark());
    edit->SetUndoMax(e.EditMaxUndo.load());
    edit->SetScrollBars(e.DispScrollBar.load() ? TScrollStyle::Vertical : TScrollStyle::None);
    if (e.EditImeOnWhenExecute.load())
        edit->SetIme(true);
    // Wrapping and fold marks are always on; the settings only add to them.
    TViewOptions options = voWrapLine | voFoldMark;
    if (e.EditDispCrLf.load())
        options |= voCr;
    if (e.EditDispAnsiSpace.load())
        options |= voAnsiSpace;
    if (e.EditDispTab.load())
        options |= voTab;
    if (e.EditDispHankakuKanaColor.load())
        options |= voHankana;
    if (e.EditDispDependenceColor.load())
        options |= voDependence;
    edit->SetViewOpt(options);

    edit->setFont(Font(config.Font->GetEditFontName(), config.Font->EditFontSize.load()));
    if (const auto c = Color(config.EditFontColorValue.load(), edit))
        edit->SetFontColor(*c);
    if (const auto c = Color(config.EditBackgroundColorValue.load(), edit))
        edit->SetColor(*c);
}

namespace {

// Typing an entry: its text at the caret, then the caret back before its closing tag.
void Connect(QAction* action, const TagMenu::TEntry& entry, TSEdit* editor)
{
    // The hint is both the tooltip and the text that is typed.
    action->setToolTip(Text(entry.hint));
    action->setStatusTip(Text(entry.hint));
    const std::string text = entry.hint;
    const int back = entry.caretBack;
    // The guarded pointer becomes null if the editor is deleted, so an action that outlives its
    // editor does nothing.
    QPointer<TSEdit> target(editor);
    QObject::connect(action, &QAction::triggered, editor, [target, text, back] {
        if (!target)
            return;
        target->KeyInput(text);
        const int col = target->GetCaretPosX();
        // The caret goes back `back` columns on its own line, never past column 0: at column 10
        // with a caretBack of 4 it lands on column 6.
        target->SetCaret(std::max(0, col - back), target->GetCaretPosY());
        target->setFocus();
    });
}

// A menu or a menu bar.
template <class Menu>
void AddEntries(Menu* menu, const std::vector<TagMenu::TEntry>& entries, TSEdit* editor)
{
    for (const TagMenu::TEntry& entry : entries) {
        if (entry.isMenu) {
            QMenu* sub = menu->addMenu(Text(entry.caption));
            sub->setToolTip(Text(entry.hint));
            sub->setToolTipsVisible(true);
            // Submenus are filled recursively, with the same editor, to any depth.
            AddEntries(sub, entry.children, editor);
        } else {
            Connect(menu->addAction(Text(entry.caption)), entry, editor);
        }
    }
}

} // namespace

void AddTagMenu(QMenu* menu, const std::vector<TagMenu::TEntry>& entries, TSEdit* editor)
{
    AddEntries(menu, entries, editor);
}

void AddTagMenu(QMenuBar* bar, const std::vector<TagMenu::TEntry>& entries, TSEdit* editor)
{
    AddEntries(bar, entries, editor);
}

bool ApplicationMinimized(QWidget* mainWindow)
{
    if (const MainWindowHooks* hooks = MainWindowHooks::Installed())
        return hooks->ApplicationMinimized();
    return mainWindow && mainWindow->isMinimized();
}

void FollowActivation(QWidget* window, const std::function<void(bool moveMode)>& setMoveMode)
{
    if (!setMoveMode)
        return;
    const bool active = window->isActiveWindow();
    setMoveMode(!active);
    // The single shot runs after the activation events of this turn and is dropped if the window
    // is destroyed first; it checks the activation again because the window may have lost it
    // meanwhile.
    if (active)
        QTimer::singleShot(0, window, [window, setMoveMode] {
            if (window->isActiveWindow())
                setMoveMode(false);
        });
}

void ShowWithoutFocus(QWidget* window)
{
    // The active window is read before showing; the guarded pointer skips it if it is destroyed
    // while the window is shown.
    const QPointer<QWidget> previous = QApplication::activeWindow();
    OwnedWindow::ShowWithoutActivating(window);
    if (previous && previous != window)
        previous->activateWindow();
}

TWindowRect RectOf(const QWidget* window)
{
    // The position is the frame's corner, while the size is the widget's own size, which excludes
    // the frame.
    const QPoint place = window->frameGeometry().topLeft();
    return {place.x(), place.y(), window->width(), window->height()};
}

void SetRect(QWidget* window, const TWindowRect& rect)
{
    window->move(rect.left, rect.top);
    // Width and height are raised to at least 1, so an empty stored rectangle still gives a
    // window.
    window->resize(std::max(1, rect.width), std::max(1, rect.height));
}

TWindowRect StoredRect(const classPosMemory* positions, TFormPosRecord record, const TWindowRect& fallback)
{
    // `record` points to a scoped_ptr member; an empty pointer means this window has no record.
    if (!positions || !(positions->*record))
        return fallback;
    const classPosMemory::TFormPos& p = *(positions->*record);
    return {p.Left, p.Top, p.Width, p.Height};
}

void StoreRect(classPosMemory* positions, TFormPosRecord record, const QWidget* window)
{
    if (!positions || !(positions->*record))
        return;
    const TWindowRect rect = RectOf(window);
    classPosMemory::TFormPos& p = *(positions->*record);
    p.Left = rect.left;
    p.Top = rect.top;
    p.Width = rect.width;
    p.Height = rect.height;
}

TWindowRect MonitorOf(const QWidget* near)
{
    QScreen* screen = near ? near->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {0, 0, 1024, 768};
    const QRect r = screen->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

} // namespace Qor::TextWindows
