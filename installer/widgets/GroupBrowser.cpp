/*
 * Shows a modal tree of the folders that ListFolderTree lists under the folder code, 'D' with flag
 * 1 and '8' without it. The chosen folder's path, followed by the leaf of the incoming name,
 * becomes the group name. Fill stores the listing in folders_ and links each entry to a listed
 * ancestor. It then builds tree items whose UserRole data is their folders_ index, and OnSelection
 * follows those parent links to rebuild the path in the edit field. Only 選択 copies the edit's text
 * into result_, so closing any other way answers the incoming name.
 */
#include "installer/widgets/GroupBrowser.h"

#include "installer/core/FileLists.h"
#include "installer/core/FolderCodes.h"
#include "installer/core/InstallerState.h"
#include "installer/widgets/DialogUnits.h"
#include "platform/Cp932.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTreeWidget>

namespace Installer {

namespace {

// Splits at single-byte separators; double-byte characters stay whole.
std::vector<std::string> Components(const std::string& name)
{
    // Starts with one empty part, so a name without separators gives one part and a trailing
    // separator gives a final empty part: "A/B" gives {"A","B"} and "A/" gives {"A",""}.
    // CharLength keeps the second byte of a double-byte character, which may equal '\\' in code
    // page 932, from being taken as a separator.
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = Platform::Cp932::CharLength(name, i);
        if (n == 1 && (name[i] == '/' || name[i] == '\\'))
            out.emplace_back();
        else
            out.back().append(name, i, n);
        i += n;
    }
    return out;
}

} // namespace

GroupBrowserDialog::GroupBrowserDialog(QWidget* owner, QWidget* centre, unsigned flags, const std::string& current,
                                       int verticalOffset)
    : QDialog(owner), centre_(centre), offset_(verticalOffset), current_(current), result_(current)
{
    setFont(DialogFont());
    const DialogUnits du(font());
    // The size is in dialog units of the dialog font, so it follows that font's metrics.
    setFixedSize(du.X(290), du.Y(226));
    const bool common = (flags & 1) != 0;
    setWindowTitle(QStringLiteral(" < %1 > スタートメニュー　プログラムグループ参照")
                       .arg(common ? QStringLiteral("ALL User") : Show(State().UserName)));
    auto* label = new QLabel(QStringLiteral("リストからプログラムグループを選び、選択を押して下さい。"), this);
    label->setGeometry(du.Rect(8, 8, 270, 10));
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("21001"));
    edit_->setGeometry(du.Rect(10, 24, 270, 13));
    edit_->setContextMenuPolicy(Qt::NoContextMenu);
    edit_->installEventFilter(this);
    // With flag 2 the edit is read-only but keeps a white background and black text.
    if (flags & 2) {
        edit_->setReadOnly(true);
        edit_->setStyleSheet(QStringLiteral("QLineEdit { background: white; color: black; }"));
    }
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("21002"));
    tree_->setGeometry(du.Rect(10, 42, 270, 156));
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(true);
    tree_->setDragEnabled(false);
    auto* choose = new QPushButton(QStringLiteral("選択"), this);
    choose->setObjectName(QStringLiteral("1"));
    choose->setGeometry(du.Rect(150, 204, 60, 16));
    choose->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("中止"), this);
    cancel->setObjectName(QStringLiteral("2"));
    cancel->setGeometry(du.Rect(220, 204, 60, 16));
    cancel->setAutoDefault(false);
    QObject::connect(choose, &QPushButton::clicked, this, [this] {
        // When the text cannot be converted to code page 932, result_ keeps its earlier value (the
        // incoming name) and the dialog still accepts. Otherwise the text is cut where SafeCut
        // answers for 272.
        if (const auto t = Platform::Cp932::FromUtf8(edit_->text().toStdString()))
            result_ = t->substr(0, Platform::Cp932::SafeCut(*t, 272));
        accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    // The edit is set before Fill, which may replace its text with the leaf alone or with a
    // rebuilt path.
    edit_->setText(Show(current));
    Fill(flags, current);
    // The signal is connected after Fill, so the selection Fill makes does not fire it; Fill calls
    // OnSelection itself.
    QObject::connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { OnSelection(); });
}

void GroupBrowserDialog::Fill(unsigned flags, const std::string& current)
{
    std::vector<TreeEntry> entries;
    int err = 0;
    // The error code is not looked at; a failed listing leaves entries short or empty and the tree
    // shows only the root.
    ListFolderTree(ResolveFolderCode((flags & 1) ? 'D' : '8'), 3, entries, err);
    // The start-up folder and what it holds are never shown.
    const std::string startUp = Platform::Cp932::FromUtf8OrThrow("スタートアップ/");
    folders_.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Folder f;
        f.relative = entries[i].relative;
        f.depth = entries[i].depth;
        // Entry 0 is the listed folder itself and becomes the "プログラム" item. Entries under スタートアップ/
        // keep an empty display and are skipped. For the others, trailing slashes are stripped and
        // the last component is kept: "Games/Cards/" gives "Cards".
        if (i > 0 && f.relative.rfind(startUp, 0) != 0) {
            std::string r = f.relative;
            while (!r.empty() && r.back() == '/')
                r.pop_back();
            f.display = r.substr(r.rfind('/') == std::string::npos ? 0 : r.rfind('/') + 1);
        }
        // Every other entry first hangs under the root; the loop below re-parents it.
        f.parent = i == 0 ? -1 : 0;
        folders_.push_back(std::move(f));
    }
    // An entry k that is deeper than j and starts with j's relative path gets parent j, and
    // because j rises, the last match wins. For "A/", "A/B/", "A/B/C/", the entry C is first given
    // A and then A/B. A parent index is always lower than its child's.
    for (std::size_t j = 1; j + 1 < folders_.size(); ++j)
        for (std::size_t k = j + 1; k < folders_.size(); ++k)
            if (folders_[k].depth > folders_[j].depth && folders_[k].relative.rfind(folders_[j].relative, 0) == 0)
                folders_[k].parent = static_cast<int>(j);

    const QIcon icon = style()->standardIcon(QStyle::SP_DirIcon);
    auto* root = new QTreeWidgetItem(tree_, QStringList(QStringLiteral("プログラム")));
    root->setIcon(0, icon);
    root->setData(0, Qt::UserRole, 0);
    std::vector<QTreeWidgetItem*> items(folders_.size(), nullptr);
    if (!items.empty())
        items[0] = root;
    for (std::size_t i = 1; i < folders_.size(); ++i) {
        const Folder& f = folders_[i];
        // Since a parent's index is always lower, its item has already been built here, or left
        // null because it was hidden.
        QTreeWidgetItem* parent = f.parent >= 0 ? items[static_cast<std::size_t>(f.parent)] : nullptr;
        if (f.display.empty() || !parent)
            continue;  // hidden, or below a hidden folder
        auto* item = new QTreeWidgetItem(parent, QStringList(Show(f.display)));
        item->setIcon(0, icon);
        item->setData(0, Qt::UserRole, static_cast<int>(i));
        items[i] = item;
    }
    root->setExpanded(true);

    auto parts = Components(current);
    // The leaf is kept, and OnSelection appends it to every chosen path.
    leaf_ = parts.back();
    // Without 0x8000, or when the name has no separator, the tree opens with only the root
    // expanded.
    if (!(flags & 0x8000) || parts.size() < 2)
        return;
    QTreeWidgetItem* last = nullptr;
    std::vector<QTreeWidgetItem*> matched;
    // For each folder component, the first visible entry at depth i+1 with that display name is
    // taken. A component with no match is skipped rather than ending the search, so
    // "Games/Cards/Solitaire" looks for Games at depth 1 and Cards at depth 2.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        for (std::size_t r = 1; r < folders_.size(); ++r) {
            if (items[r] && folders_[r].depth == static_cast<int>(i + 1) && folders_[r].display == parts[i]) {
                matched.push_back(items[r]);
                last = items[r];
                break;
            }
        }
    }
    // When nothing matched, the edit shows only the leaf.
    if (!last) {
        edit_->setText(Show(leaf_));
        return;
    }
    for (auto* m : matched)
        m->setExpanded(true);
    tree_->setFocus();
    tree_->scrollToItem(last);
    tree_->setCurrentItem(last);
    OnSelection();
}

void GroupBrowserDialog::OnSelection()
{
    // The walk goes from the item's index up the parent links until index 0, the root. The root
    // item's own data is 0, so selecting it leaves just the leaf.
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item)
        return;
    std::vector<std::string> names;
    for (int i = item->data(0, Qt::UserRole).toInt(); i > 0; i = folders_[static_cast<std::size_t>(i)].parent)
        names.push_back(folders_[static_cast<std::size_t>(i)].display);
    std::string text;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        if (!it->empty())
            text += *it + "/";
    // Selecting Cards under Games with the leaf "Solitaire" writes "Games/Cards/Solitaire".
    edit_->setText(Show(text + leaf_));
}

bool GroupBrowserDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Pasting by shortcut or Shift+Insert is swallowed. The context menu is switched off in
        // the constructor, so text can only be typed.
        if (key->matches(QKeySequence::Paste) || (key->key() == Qt::Key_Insert && key->modifiers() == Qt::ShiftModifier))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

void GroupBrowserDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The dialog is placed once, at its first show: centred horizontally on centre_ and offset_
    // below its top. Without a centre, Qt's placement stays.
    if (placed_ || !centre_)
        return;
    placed_ = true;
    const QPoint o = centre_->mapToGlobal(QPoint(0, 0));
    move(o.x() + (centre_->width() - width()) / 2, o.y() + offset_);
}

std::string BrowseProgramGroup(QWidget* owner, QWidget* centre, unsigned flags, const std::string& current,
                               int verticalOffset)
{
    // Result answers whether the dialog was accepted or not.
    GroupBrowserDialog dialog(owner, centre, flags, current, verticalOffset);
    dialog.exec();
    return dialog.Result();
}

} // namespace Installer
