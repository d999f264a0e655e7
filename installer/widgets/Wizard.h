// The setup wizard (frame with up to seven pages) and, in uninstall mode, the uninstall
// wizard (welcome and finish pages). Controls carry their numbers as object names, so
// page(2)->findChild<QLineEdit*>("1111") is the install-folder field.
#pragma once

#include "platform/AtomicFile.h"

#include <QDialog>
#include <QImage>
#include <QIcon>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace Platform {
class Dispatcher;
}

namespace Installer {

// 1 when the control takes input, else 0 (also for none).
int IsControlEnabled(const QWidget* control);

// The pictures and icon of the wizard windows, loaded at start-up.
struct WizardPictures {
    QImage left, banner;
    QIcon icon;
};
WizardPictures& Pictures();

// Opens the README for the user (QDesktopServices unless a test sets its own; empty resets).
// Answers whether a viewer took the file.
using ReadmeOpener = std::function<bool(const std::string& nativePath)>;
void SetReadmeOpener(ReadmeOpener opener);

// The folder browser of the folder page (Qt's own dialog unless a test sets its own).
using FolderChooser = std::function<QString(QWidget* page, const QString& start)>;
void SetFolderChooser(FolderChooser chooser);

class SetupWizard final : public QDialog {
public:
    enum Index { Welcome, Licence, Folder, AllUsersPage, Group, Summary, Finish, PageCount };

    // Setup or preview (State().CommandLine decides) or, with State().UninstallMode, the
    // uninstall wizard.
    explicit SetupWizard(Platform::Dispatcher& dispatcher, QWidget* parent = nullptr);
    ~SetupWizard() override;

    QWidget* Page(int index) const { return pages_[static_cast<std::size_t>(index)]; }
    int CurrentIndex() const { return index_; }
    QWidget* CurrentPage() const { return current_; }
    QPushButton* BackButton() const { return back_; }
    QPushButton* NextButton() const { return next_; }
    QPushButton* CancelButton() const { return cancel_; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* MakePage(int index);
    void FillPage(int index, QWidget* page);
    void OnNext();
    void OnBack();
    void OnCancel();
    void OnStart();
    bool FolderCheck();
    void InstallStep();
    void FinishHandling(bool failedStep);
    void RefreshSummary();
    void ShowPage(int index);
    void OnGroupEdited();
    void BrowseGroup();
    void BrowseFolder();
    void WriteReadme();
    bool UninstallDataUntouched() const;

    Platform::Dispatcher& dispatcher_;
    bool uninstall_ = false;
    bool preview_ = false;
    std::array<QWidget*, PageCount> pages_{};
    QWidget* current_ = nullptr;
    int index_ = 0;
    int checkIndex_ = 5;
    bool skipGroup_ = false;
    bool lastAllUsers_ = false;
    int folderState_ = 0;
    bool folderFailed_ = false;
    bool installCancelled_ = false;
    bool stepFailed_ = false;
    bool readmeHandedOver_ = false;
    Platform::THeldFolder readme_;  // the README's copy, held until a viewer takes it
    std::vector<std::string> created_;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* company_ = nullptr;
};

} // namespace Installer
