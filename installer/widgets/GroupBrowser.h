// The program-group browser: the folders below the launcher folder as a tree; picking a
// folder makes it the parent of the group, whose own name (the leaf) stays.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace Installer {

class GroupBrowserDialog final : public QDialog {
public:
    // flags: 1 the common folder (the user's own here too), 2 the edit is read-only,
    // 0x8000 open the folders the current name names.
    GroupBrowserDialog(QWidget* owner, QWidget* centre, unsigned flags, const std::string& current, int verticalOffset);
    QLineEdit* Edit() const { return edit_; }
    QTreeWidget* Tree() const { return tree_; }
    // The text after "選択", else the name that came in.
    std::string Result() const { return result_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Folder {
        std::string relative, display;
        int depth = 0;
        int parent = -1;
    };
    void Fill(unsigned flags, const std::string& current);
    void OnSelection();

    QWidget* centre_;
    int offset_;
    std::string current_, leaf_, result_;
    std::vector<Folder> folders_;
    QLineEdit* edit_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    bool placed_ = false;
};

// Runs the browser modally and answers the group name.
std::string BrowseProgramGroup(QWidget* owner, QWidget* centre, unsigned flags, const std::string& current,
                               int verticalOffset);

} // namespace Installer
