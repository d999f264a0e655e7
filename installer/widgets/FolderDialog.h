// The folder browser of the folder page: a tree of the file system's folders with the chosen
// path below it, in Japanese. Unlike Qt's file dialog it keeps no history, so it writes no
// settings file of its own.
#pragma once

#include <QDialog>

class QFileSystemModel;
class QLineEdit;
class QTreeView;

namespace Installer {

class FolderDialog final : public QDialog {
public:
    FolderDialog(QWidget* parent, const QString& start);

    // The chosen folder (the path field's text).
    QString Folder() const;
    QTreeView* Tree() const { return tree_; }
    QLineEdit* PathField() const { return path_; }

private:
    QFileSystemModel* model_ = nullptr;
    QTreeView* tree_ = nullptr;
    QLineEdit* path_ = nullptr;
};

} // namespace Installer
