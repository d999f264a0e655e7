/*
 * A modal folder picker: a QFileSystemModel limited to folders and drives, rooted at "/", shown as
 * a headerless one-column tree, with a path field below it. The field follows the tree's current
 * item, and its text is what Folder answers. The constructor first moves the tree to the nearest
 * existing folder of the start path. It then writes the start path itself into the field, so a
 * target that does not yet exist survives even though selecting the tree item had replaced the
 * text.
 */
#include "installer/widgets/FolderDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace Installer {

FolderDialog::FolderDialog(QWidget* parent, const QString& start) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("フォルダの参照"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("フォルダを選択して下さい。"), this));

    model_ = new QFileSystemModel(this);
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model_->setReadOnly(true);
    model_->setRootPath(QStringLiteral("/"));
    tree_ = new QTreeView(this);
    tree_->setModel(model_);
    // Every model column after the name is hidden.
    for (int c = 1; c < model_->columnCount(); ++c)
        tree_->hideColumn(c);
    tree_->header()->hide();
    tree_->setRootIndex(model_->index(QStringLiteral("/")));
    layout->addWidget(tree_, 1);

    path_ = new QLineEdit(this);
    layout->addWidget(path_);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("キャンセル"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& at) {
        if (at.isValid())
            path_->setText(model_->filePath(at));
    });

    // The tree opens at the deepest existing folder of the start; the field keeps the start.
    QString existing = QDir::cleanPath(start);
    // Walks up until a folder exists. If only /opt exists, the start "/opt/app/new" goes to
    // "/opt/app" and then to "/opt"; the walk stops at "/" or at an empty path.
    while (!existing.isEmpty() && existing != QStringLiteral("/") && !QFileInfo(existing).isDir())
        existing = QFileInfo(existing).path();
    if (!existing.isEmpty()) {
        const QModelIndex at = model_->index(existing);
        if (at.isValid()) {
            tree_->setCurrentIndex(at);
            tree_->scrollTo(at);
        }
    }
    // This must come after setCurrentIndex, whose currentChanged handler has just put the tree's
    // path into the field.
    path_->setText(start);
    resize(420, 440);
}

QString FolderDialog::Folder() const
{
    // Surrounding spaces are dropped; an empty field answers an empty string.
    return path_->text().trimmed();
}

} // namespace Installer
