/*
 * Runs the setup wizard dialog for both install and uninstall, and starts their workers behind a
 * ProgressDialog. The constructor reads the setup ini to decide which pages exist and builds each
 * one with MakePage and FillPage. Controls are later found by their numeric object names through
 * Find. OnNext and OnBack move index_ across the existing pages, copy field values into the shared
 * InstallerState, and run FolderCheck when a move crosses checkIndex_. Reaching Finish calls
 * InstallStep, which runs the install worker on a thread; FinishHandling then removes what a
 * failed step made. OnCancel, reject and OnStart end the dialog, and readme_ owns the temporary
 * README folder until it is handed to a viewer.
 */
#include "installer/widgets/Wizard.h"

#include "installer/core/Crc32.h"
#include "installer/core/FileOps.h"
#include "installer/core/InstallerState.h"
#include "installer/core/Launchers.h"
#include "installer/core/Messages.h"
#include "installer/core/Package.h"
#include "installer/core/Paths.h"
#include "installer/core/Registry.h"
#include "installer/core/SetupIni.h"
#include "installer/core/StampSlot.h"
#include "installer/core/Startup.h"
#include "installer/core/SystemInfo.h"
#include "installer/core/Workers.h"
#include "installer/widgets/DialogUnits.h"
#include "installer/widgets/GroupBrowser.h"
#include "installer/widgets/FolderDialog.h"
#include "installer/widgets/ProgressDialog.h"
#include "installer/widgets/TerminationWatch.h"
#include "platform/Cp932.h"
#include "platform/Dispatcher.h"
#include "platform/qt/DesktopOpener.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <unistd.h>

namespace Installer {

namespace {

// The replacements tests install; empty: the real ones.
ReadmeOpener& OpenerOverride()
{
    static ReadmeOpener opener;
    return opener;
}

FolderChooser& ChooserOverride()
{
    static FolderChooser chooser;
    return chooser;
}

bool OpenReadme(const std::string& path)
{
    if (OpenerOverride())
        return OpenerOverride()(path);
    // The desktop's opener takes the copy; when it cannot start, or ends with an error (no
    // viewer took the file), the copy goes with its folder, also after the wizard has closed.
    auto failedAtOnce = std::make_shared<bool>(false);
    // The callback runs only when opening fails. failedAtOnce is read right after the call, so it
    // catches only a failure reported before OpenWithDesktop returns.
    Platform::OpenWithDesktop(QString::fromStdString(path), [path, failedAtOnce] {
        *failedAtOnce = true;
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ec);
    });
    // A failure reported later leaves this true, and the callback then removes the folder by
    // itself.
    return !*failedAtOnce;
}

QString ChooseFolder(QWidget* page, const QString& start)
{
    // A test's chooser answers in place of the dialog.
    if (ChooserOverride())
        return ChooserOverride()(page, start);
    // Our own folder dialog (Qt's would write its history into a settings file), centred on the page.
    FolderDialog dialog(page, start);
    const QPoint o = page->mapToGlobal(QPoint(0, 0));
    // Centres the dialog on the page: a 400-wide page at global x 50 with a 300-wide dialog gives
    // x 100.
    dialog.move(o.x() + (page->width() - dialog.width()) / 2, o.y() + (page->height() - dialog.height()) / 2);
    // A cancelled dialog gives an empty string, which BrowseFolder treats as no choice.
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.Folder();
}

QString Name()
{
    return Show(State().ProgramName);
}

std::optional<std::string> ToCp932(const QString& text)
{
    // Empty when the text has no CP932 form; each caller then keeps, restores or refuses the
    // earlier value.
    return Platform::Cp932::FromUtf8(text.toStdString());
}

// A page: pictures, the two grey lines, and its controls placed in dialog units.
class PageWidget final : public QWidget {
public:
    PageWidget(QWidget* parent, const DialogUnits& du) : QWidget(parent), du_(du) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The left picture takes 86 by 205 units and the banner the 273 by 46 strip to its right.
        // A picture that is not loaded is skipped, but the grey lines at x 86 and y 45 are always
        // drawn.
        const QRect left = du_.Rect(0, 0, 86, 205);
        const QRect banner(du_.X(86), 0, du_.X(273), du_.Y(46));
        if (!Pictures().left.isNull())
            p.drawImage(left, Pictures().left);
        if (!Pictures().banner.isNull())
            p.drawImage(banner, Pictures().banner);
        p.setPen(QColor(128, 128, 128));
        p.drawLine(du_.X(86), du_.Y(45), width(), du_.Y(45));
        p.drawLine(du_.X(86), 0, du_.X(86), height());
    }

private:
    DialogUnits du_;
};

template <class W>
W* Add(QWidget* page, int id, const DialogUnits& du, QRect units, W* w)
{
    // Reparents w onto the page, names it after id so Find can get it back, and converts the
    // rectangle from dialog units. Id 0 leaves the name unset, so such controls cannot be found
    // later.
    w->setParent(page);
    if (id)
        w->setObjectName(QString::number(id));
    w->setGeometry(du.Rect(units.x(), units.y(), units.width(), units.height()));
    return w;
}

QLabel* Label(QWidget* page, int id, const DialogUnits& du, int x, int y, int w, int h, const QString& text)
{
    auto* l = Add(page, id, du, QRect(x, y, w, h), new QLabel(text));
    // Labels wrap by default; RefreshSummary turns wrapping off for the folder line.
    l->setWordWrap(true);
    return l;
}

template <class W>
W* Find(QWidget* page, int id)
{
    // A null page, or no child of that type under that name, gives null.
    return page ? page->findChild<W*>(QString::number(id)) : nullptr;
}

bool Checked(QWidget* page, int id)
{
    auto* box = Find<QCheckBox>(page, id);
    // A missing box reads as unchecked; for example, the start-up box that FillPage deletes reads
    // false.
    return box && box->isChecked();
}

} // namespace

int IsControlEnabled(const QWidget* control)
{
    // Gives 1 or 0 as an int, and a null control counts as disabled.
    return control && control->isEnabled() ? 1 : 0;
}

WizardPictures& Pictures()
{
    // One set of pictures for every page; PageWidget draws only those that are loaded.
    static WizardPictures pictures;
    return pictures;
}

void SetReadmeOpener(ReadmeOpener opener)
{
    OpenerOverride() = std::move(opener);
}

void SetFolderChooser(FolderChooser chooser)
{
    ChooserOverride() = std::move(chooser);
}

SetupWizard::SetupWizard(Platform::Dispatcher& dispatcher, QWidget* parent) : QDialog(parent), dispatcher_(dispatcher)
{
    InstallerState& s = State();
    // A nonzero UninstallMode makes an uninstall wizard. Preview applies only to an install, and
    // is chosen by the command line's start mode.
    uninstall_ = s.UninstallMode != 0;
    preview_ = !uninstall_ && ModeOf(s.CommandLine) == StartMode::Preview;
    s.WizardFrame = this;
    // The starting base folder is kept so that a refused or rejected folder can be put back.
    s.DefaultBaseFolder = s.BaseFolder;
    setFont(DialogFont());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    const DialogUnits du(font());
    setFixedSize(du.X(360), du.Y(234));
    setWindowIcon(Pictures().icon);

    const SetupIni ini = SetupIni::Load(s.SetupIniPath);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("1021"));
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    frame->setGeometry(du.Rect(0, 0, 360, 206));
    company_ = Label(this, 1022, du, 6, 215, 170, 10, QString());
    company_->setFont(CompanyFont());
    // The company line is shown disabled.
    company_->setEnabled(false);

    // The uninstall wizard has no Back button, so back_ stays null there; OnNext and OnBack return
    // early in uninstall mode before touching it.
    if (uninstall_) {
        next_ = Add(this, 1, du, QRect(248, 212, 50, 16), new QPushButton(QStringLiteral(" 開始 ")));
        cancel_ = Add(this, 2, du, QRect(302, 212, 50, 16), new QPushButton(QStringLiteral(" 中止 ")));
        next_->setDefault(true);
        QObject::connect(next_, &QPushButton::clicked, this, [this] { OnStart(); });
    } else {
        back_ = Add(this, 1032, du, QRect(188, 212, 50, 16), new QPushButton(QStringLiteral("< 戻る")));
        next_ = Add(this, 1031, du, QRect(242, 212, 50, 16), new QPushButton(QStringLiteral("次へ >")));
        cancel_ = Add(this, 1033, du, QRect(302, 212, 50, 16), new QPushButton(QStringLiteral("中止")));
        back_->setEnabled(false);
        back_->setAutoDefault(false);
        next_->setDefault(true);
        QObject::connect(next_, &QPushButton::clicked, this, [this] { OnNext(); });
        QObject::connect(back_, &QPushButton::clicked, this, [this] { OnBack(); });
    }
    cancel_->setAutoDefault(false);
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { OnCancel(); });

    // Which pages there are.
    std::array<bool, PageCount> exists{true, false, false, false, false, true, true};
    if (uninstall_) {
        // An uninstall shows only the first page and the last.
        exists = {true, false, false, false, false, false, true};
    } else {
        exists[Licence] = ini.InstLicenseCall();
        exists[Folder] = ini.InstFolderSelect();
        exists[AllUsersPage] = ini.InstStartAllUser();
        exists[Group] = ini.InstStartSetUp();
        // checkIndex_ is the page at which FolderCheck runs: 3 when the all-users page is enabled,
        // otherwise 4 when the group page is, otherwise 5.
        checkIndex_ = ini.InstStartAllUser() ? 3 : ini.InstStartSetUp() ? 4 : 5;
        skipGroup_ = ini.InstStartMenuSkip();
    }
    // Preview keeps only the first page; Next is disabled below, and Cancel becomes the close
    // button.
    if (preview_)
        exists = {true, false, false, false, false, false, false};
    // Pages that do not exist stay null in pages_, and OnNext and OnBack step over them.
    for (int i = 0; i < PageCount; ++i)
        if (exists[static_cast<std::size_t>(i)])
            pages_[static_cast<std::size_t>(i)] = MakePage(i);
    if (preview_) {
        next_->setEnabled(false);
        cancel_->setText(QStringLiteral("閉じる"));
    }
    // FillPage builds the README line and box disabled; they are enabled and checked only here,
    // when the ini asks for the README.
    if (!uninstall_ && ini.InstReadMeCall() && pages_[Finish]) {
        if (auto* line = Find<QLabel>(pages_[Finish], 1054))
            line->setEnabled(true);
        if (auto* box = Find<QCheckBox>(pages_[Finish], 1151)) {
            box->setEnabled(true);
            box->setChecked(true);
        }
    }
    const std::string title = ini.InstGuiTitle();
    setWindowTitle(title.empty() ? QStringLiteral("Vensar Installer Ver 1.01")
                                 : Show(title.substr(0, Platform::Cp932::SafeCut(title, 255))));
    const std::string co = ini.InstGuiCoName();
    company_->setText(co.empty() ? QStringLiteral("Lumawerk Co.ltd.,") : Show(co.substr(0, Platform::Cp932::SafeCut(co, 255))));
    // The wizard always opens on page 0, which exists in every mode.
    index_ = 0;
    current_ = pages_[0];
    current_->show();
}

SetupWizard::~SetupWizard()
{
    // The README stays only for the viewer it was handed to.
    if (!readmeHandedOver_) {
        // Remove deletes the temporary folder, and clearing ReadmePath keeps the state from naming
        // a file that is gone.
        readme_.Remove();
        State().ReadmePath.clear();
    }
    if (State().WizardFrame == this)
        State().WizardFrame = nullptr;
}

QWidget* SetupWizard::MakePage(int index)
{
    const DialogUnits du(font());
    auto* page = new PageWidget(this, du);
    page->setObjectName(QString::number(173 + index));
    page->setGeometry(0, 0, du.X(360), du.Y(206) - 2);
    auto* pic = Add(page, 121, du, QRect(0, 0, 86, 205), new QWidget);
    auto* ban = Add(page, 122, du, QRect(86, 0, 273, 46), new QWidget);
    // The placeholder widgets over the pictures let mouse clicks through to the page beneath.
    pic->setAttribute(Qt::WA_TransparentForMouseEvents);
    ban->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* title = Label(page, 1051, du, 90, 8, 260, 12, QString());
    title->setFont(TitleFont());
    // A transparent background lets the banner picture show behind the title and subtitle.
    title->setStyleSheet(QStringLiteral("color: black; background: transparent"));
    auto* sub = Label(page, 1052, du, 100, 24, 255, 18, QString());
    sub->setStyleSheet(QStringLiteral("color: black; background: transparent"));
    // FillPage looks up the title and subtitle by ids 1051 and 1052, so both must exist before
    // this call.
    FillPage(index, page);
    page->hide();
    return page;
}

void SetupWizard::FillPage(int index, QWidget* page)
{
    const DialogUnits du(font());
    InstallerState& s = State();
    // The ini is loaded again from its path on every call.
    const SetupIni ini = SetupIni::Load(s.SetupIniPath);
    auto* title = Find<QLabel>(page, 1051);
    auto* sub = Find<QLabel>(page, 1052);
    auto text = [&](int id, int x, int y, int w, int h, const QString& t) { return Label(page, id, du, x, y, w, h, t); };
    switch (index) {
    case Welcome: {
        if (uninstall_) {
            title->setText(QStringLiteral("<%1> UnInstall Wizard").arg(Name()));
            sub->setText(QStringLiteral("アンインストールウィザードへようこそ。"));
            text(1053, 100, 52, 250, 10, QStringLiteral("<%1> のアンインストールを開始します。").arg(Name()));
            text(1054, 100, 180, 250, 18, QStringLiteral("実行する場合は［開始］を、中止する場合は［中止］をクリックして下さい。"));
        } else {
            title->setText(QStringLiteral("<%1> Setup Wizard").arg(Name()));
            sub->setText(QStringLiteral("セットアップウィザードへようこそ。"));
            text(1053, 100, 52, 250, 10, QStringLiteral("<%1> のインストールを開始します。").arg(Name()));
            text(0, 100, 70, 250, 30,
                 QStringLiteral("本ウィザードは、システムファイルや共有ファイルが使用中の時、そのファイルを追加したり更新"
                                "したりすることが出来ません。\n起動している他のアプリケーションを終了させて下さい。"));
            text(1054, 100, 180, 250, 18, QStringLiteral("続行する場合は［次へ］を、中止する場合は［中止］をクリックして下さい。"));
        }
        // The box has id 0, so it cannot be found by name; the edition label inside it is named
        // 1057 directly.
        auto* box = Add(page, 0, du, QRect(100, 120, 250, 40), new QGroupBox);
        const std::string top = ini.InstGuiTopMsg();
        auto* edition = new QLabel(top.empty() ? QStringLiteral("Install Utility - Vensar Entry Edition ( 無償版 )")
                                               : Show(top.substr(0, Platform::Cp932::SafeCut(top, 256))),
                                   box);
        edition->setObjectName(QStringLiteral("1057"));
        edition->setGeometry(du.Rect(6, 14, 238, 10));
        Find<QWidget>(page, 121)->setEnabled(false);
        break;
    }
    case Licence: {
        title->setText(QStringLiteral("使用許諾契約"));
        sub->setText(QStringLiteral("使用許諾契約の条件をよくお読み下さい。"));
        text(0, 100, 50, 250, 20,
             QStringLiteral("以下の使用許諾契約をよくお読み下さい。\n本使用許諾契約の条件に同意される場合は、［同意する］を選択して下さい。"));
        // The licence is resource 503 of the program file; a missing or empty one is replaced by a
        // short built-in text.
        std::string licence = ReadResource(s.ProgramPath, 503).value_or(std::string());
        if (licence.empty())
            licence = Platform::Cp932::FromUtf8OrThrow("\r\n\r\n  ライセンス情報を表示します。\r\n");
        licence = licence.substr(0, Platform::Cp932::SafeCut(licence, 84255));
        auto* edit = Add(page, 1101, du, QRect(100, 72, 250, 100), new QPlainTextEdit);
        edit->setReadOnly(true);
        edit->setPlainText(Show(licence));
        auto* agree = Add(page, 1102, du, QRect(100, 176, 120, 10), new QRadioButton(QStringLiteral("同意する(&Y)")));
        auto* disagree = Add(page, 1103, du, QRect(100, 188, 120, 10), new QRadioButton(QStringLiteral("同意しない(&N)")));
        // Disagree starts checked, so Next stays off until the player picks agree; OnNext and
        // OnBack check this again whenever the page is shown.
        disagree->setChecked(true);
        QObject::connect(agree, &QRadioButton::clicked, this, [this] {
            next_->setEnabled(true);
            next_->setDefault(true);
            next_->setFocus();
        });
        // Uses back_, which exists because only the install wizard builds this page.
        QObject::connect(disagree, &QRadioButton::clicked, this, [this] {
            next_->setEnabled(false);
            back_->setDefault(true);
            back_->setFocus();
        });
        break;
    }
    case Folder: {
        title->setText(QStringLiteral("インストール先の選択"));
        sub->setText(QStringLiteral("ファイルをインストールするフォルダを選択して下さい。"));
        text(1053, 100, 52, 250, 10, QStringLiteral("<%1> を、以下に表示したフォルダにインストールします。").arg(Name()));
        text(0, 100, 70, 250, 30,
             QStringLiteral("別のフォルダにインストールする場合は、［参照］をクリックして別のフォルダを選択して下さい。\n"
                            "インストールを続行する場合は、［次へ］をクリックして下さい。"));
        Add(page, 0, du, QRect(100, 150, 250, 36), new QGroupBox(QStringLiteral("インストール先フォルダ")));
        // The field starts with the current BaseFolder; FolderCheck later reads the typed text
        // back from it.
        auto* edit = Add(page, 1111, du, QRect(106, 164, 184, 13), new QLineEdit(Show(s.BaseFolder)));
        edit->raise();
        auto* browse = Add(page, 1112, du, QRect(294, 163, 50, 15), new QPushButton(QStringLiteral("参照")));
        browse->setAutoDefault(false);
        QObject::connect(browse, &QPushButton::clicked, this, [this] { BrowseFolder(); });
        break;
    }
    case AllUsersPage: {
        title->setText(QStringLiteral("インストールユーザーオプション"));
        sub->setText(QStringLiteral("インストールユーザーのオプションを選択して下さい。"));
        text(1053, 100, 52, 250, 10, QStringLiteral("全てのユーザーに対して、<%1> の登録を行ないますか？").arg(Name()));
        text(0, 100, 70, 250, 20,
             QStringLiteral("チェックボックスをオンにすると、全てのユーザーで利用可能な共通グループに登録を行ないます。"));
        Add(page, 1121, du, QRect(100, 120, 250, 10),
            new QCheckBox(QStringLiteral("全てのユーザーに対して、<%1> の登録を行なう(&Y)").arg(Name())));
        break;
    }
    case Group: {
        title->setText(QStringLiteral("プログラムグループオプション"));
        sub->setText(QStringLiteral("プログラムグループ/ショートカットの登録オプションを選択して下さい。"));
        text(1053, 100, 52, 250, 10, QStringLiteral("インストーラはスタートメニューにプログラムのショートカットを作成します。"));
        text(0, 100, 66, 250, 20,
             QStringLiteral("別のフォルダに作成する場合は、［参照］をクリックして別のフォルダを選択して下さい。\n"
                            "インストールを続行する場合は、「次へ」をクリックして下さい。"));
        Add(page, 0, du, QRect(100, 90, 250, 34), new QGroupBox(QStringLiteral("登録プログラム名称（グループ名称）")));
        auto* edit = Add(page, 1131, du, QRect(106, 104, 184, 13), new QLineEdit(Show(s.GroupName)));
        edit->setMaxLength(256);
        auto* browse = Add(page, 1132, du, QRect(294, 103, 50, 15), new QPushButton(QStringLiteral("参照")));
        browse->setAutoDefault(false);
        auto* menu = Add(page, 1133, du, QRect(100, 132, 250, 10),
                         new QCheckBox(QStringLiteral("スタートメニューにプログラムのショートカットを作成する。(&S)")));
        auto* desk = Add(page, 1134, du, QRect(100, 146, 250, 10),
                         new QCheckBox(QStringLiteral("デスクトップにプログラムのショートカットを作成する。(&D)")));
        auto* startUp = Add(page, 1135, du, QRect(100, 160, 250, 10),
                            new QCheckBox(QStringLiteral("スタートアップにプログラムを登録する。(&R)")));
        // Without a start menu, the name, Browse and menu box are all disabled; the menu-modify
        // and name-edit flags can only disable more.
        if (!ini.InstStartMenu()) {
            edit->setEnabled(false);
            browse->setEnabled(false);
            menu->setEnabled(false);
        }
        if (!ini.InstMenuModify())
            browse->setEnabled(false);
        if (!ini.InstStartNameEdit())
            edit->setEnabled(false);
        desk->setEnabled(ini.InstStartDeskTop());
        startUp->setEnabled(ini.InstStartUp());
        menu->setChecked(ini.InstStartMenu());
        desk->setChecked(ini.InstStartDeskTop());
        startUp->setChecked(ini.InstStartUp());
        // The start-up box is deleted, not hidden. Checked then reads it as false, and OnNext
        // decides the start-up flag from the ini's item count instead.
        if (ini.InstStartUpItemSkip())
            delete startUp;
        // textEdited fires only for the player's edits, so OnGroupEdited can call setText without
        // running itself again.
        QObject::connect(edit, &QLineEdit::textEdited, this, [this] { OnGroupEdited(); });
        QObject::connect(browse, &QPushButton::clicked, this, [this] { BrowseGroup(); });
        break;
    }
    case Summary: {
        title->setText(QStringLiteral("インストール情報"));
        sub->setText(QStringLiteral("インストール設定に問題が無いか確認して下さい。"));
        text(1057, 100, 52, 250, 10, QStringLiteral("プログラムのインストールに必要な情報の設定が完了しました。"));
        text(1058, 100, 64, 250, 18,
             QStringLiteral("設定の確認または変更を行なう場合は、［戻る］をクリックして下さい。この設定で問題なければ、"));
        text(1059, 100, 82, 250, 10, QStringLiteral("［インストール］をクリックしてインストールを開始して下さい。"));
        Add(page, 0, du, QRect(100, 100, 250, 76), new QGroupBox(QStringLiteral("インストール情報")));
        const QString labels[] = {QStringLiteral("プログラム名："), QStringLiteral("バージョン："),
                                  QStringLiteral("インストール先："), QStringLiteral("対象ユーザー：")};
        // Each row sits 14 units below the one before, starting at 114, so the fourth row is at
        // 156. The value labels get ids 1053 to 1056, which RefreshSummary fills in.
        for (int i = 0; i < 4; ++i) {
            text(0, 106, 114 + 14 * i, 60, 10, labels[i]);
            text(1053 + i, 166, 114 + 14 * i, 180, 10, QString());
        }
        break;
    }
    case Finish: {
        if (uninstall_) {
            title->setText(QStringLiteral("アンインストールの完了"));
            sub->setText(QStringLiteral("お疲れ様でした。アンインストールは無事完了しました。"));
            text(1053, 100, 52, 250, 10, QStringLiteral("<%1> のアンインストールが完了しました。").arg(Name()));
            text(1054, 100, 80, 250, 10, QString());
            break;
        }
        title->setText(QStringLiteral("インストールの完了"));
        sub->setText(QStringLiteral("お疲れ様でした。インストールは無事完了しました。"));
        text(1053, 100, 52, 250, 10, QStringLiteral("<%1> のインストールが完了しました。").arg(Name()));
        text(1054, 100, 80, 250, 10, QStringLiteral("READMEファイルの表示を行ないますか？"))->setEnabled(false);
        Add(page, 1151, du, QRect(100, 96, 250, 10), new QCheckBox(QStringLiteral("READMEファイルの表示を行なう(&Y)")))
            ->setEnabled(false);
        text(1055, 100, 120, 250, 10, QString());
        text(1056, 100, 134, 250, 10, QString());
        // The finish page is built from the constructor, so the README is written once when the
        // wizard opens, except in preview.
        if (!preview_)
            WriteReadme();
        break;
    }
    default:
        break;
    }
}

void SetupWizard::WriteReadme()
{
    const auto readme = ReadResource(State().ProgramPath, 504);
    // A resource of 12 bytes or fewer counts as no README.
    if (!readme || readme->size() <= 12)
        return;
    // The viewer reads UTF-8. The copy lies in a folder of its own that the run holds; handed to
    // a viewer, it stays after the installer ends, until a later run's sweep finds it unchanged
    // for a while.
    const std::string utf8 = Platform::Cp932::ToDisplay(*readme);
    // Without its folder, no README is written; ReadmePath stays empty, and OnCancel then has
    // nothing to open.
    if (!readme_.Create(TemporaryBase(), ReadmeFolderPrefix))
        return;
    const std::string path = readme_.Path() + "README.txt";
    // O_EXCL and O_NOFOLLOW make the open fail instead of reusing or following an existing entry,
    // and mode 0600 keeps the file to its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A short write counts as a failure, as does a failed close below.
    bool ok = fd >= 0 && ::write(fd, utf8.data(), utf8.size()) == static_cast<ssize_t>(utf8.size());
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    // Only a fully written file is recorded; otherwise the folder is removed at once.
    if (ok)
        State().ReadmePath = path;
    else
        readme_.Remove();
}

void SetupWizard::ShowPage(int index)
{
    if (current_)
        current_->hide();
    // An index whose page does not exist leaves nothing shown.
    current_ = pages_[static_cast<std::size_t>(index)];
    if (current_) {
        current_->show();
        current_->activateWindow();
    }
}

void SetupWizard::OnGroupEdited()
{
    // Runs on every keystroke, and does nothing when name editing is disabled.
    auto* edit = Find<QLineEdit>(pages_[Group], 1131);
    if (IsControlEnabled(edit) == 0)
        return;
    const auto typed = ToCp932(edit->text());
    const std::string name = typed ? NormaliseFolderField(SetupPath(*typed)) : std::string();
    // A group name must convert to CP932, be non-empty after normalising, not start with '/', and
    // pass IsValidFolderPath; otherwise the last accepted name comes back.
    if (!typed || name.empty() || name[0] == '/' || IsValidFolderPath(name) != 1) {
        // The restored name is not tested again: it was accepted before (or is the description's).
        edit->setText(Show(State().GroupName));
        CenteredMessageBox(pages_[Group], pages_[Group], 0, 0, Caption::Confirmation, LoadText(2321), BoxStyle::Question);
        return;
    }
    // An accepted name goes straight into the state, with no later check.
    State().GroupName = name;
}

void SetupWizard::BrowseGroup()
{
    InstallerState& s = State();
    // The all-users choice sets the lowest bit of the flags passed to the browser.
    const std::string result = BrowseProgramGroup(pages_[Group], this, 0x8002 | (s.AllUsers ? 1 : 0), s.GroupName, 0);
    s.GroupName = result;
    if (auto* edit = Find<QLineEdit>(pages_[Group], 1131))
        edit->setText(Show(result));
}

void SetupWizard::BrowseFolder()
{
    auto* edit = Find<QLineEdit>(pages_[Folder], 1111);
    // The dialog starts from at most the first 256 characters of the field.
    const QString chosen = ChooseFolder(pages_[Folder], edit->text().left(256));
    if (chosen.isEmpty())
        return;
    // A choice with no CP932 form is ignored, leaving both the field and BaseFolder unchanged.
    if (const auto path = ToCp932(chosen)) {
        edit->setText(chosen);
        State().BaseFolder = *path;
    }
}

bool SetupWizard::FolderCheck()
{
    InstallerState& s = State();
    std::string folder;
    bool ok = true;
    // Without a folder page, the current BaseFolder is checked; otherwise the typed text is
    // checked, cut with SafeCut at 280.
    if (!pages_[Folder]) {
        folder = NormaliseFolderField(s.BaseFolder);
    } else {
        const auto typed = ToCp932(Find<QLineEdit>(pages_[Folder], 1111)->text());
        ok = typed.has_value();
        if (typed)
            folder = NormaliseFolderField(typed->substr(0, Platform::Cp932::SafeCut(*typed, 280)));
    }
    // Only a non-empty absolute path shorter than MaxPath, for which IsValidFolderPath gives 1,
    // passes; for example, 'games/x' fails for lacking its leading slash.
    ok = ok && !folder.empty() && folder[0] == '/' && folder.size() < MaxPath && IsValidFolderPath(folder) == 1;
    // OnNext has already advanced index_ before calling this, so refuse moves it back to the
    // folder page, restores the default folder, and shows the given message.
    auto refuse = [&](int message) {
        index_ = Folder;
        s.BaseFolder = s.DefaultBaseFolder;
        if (auto* edit = Find<QLineEdit>(pages_[Folder], 1111))
            edit->setText(Show(s.BaseFolder));
        CenteredMessageBox(this, this, 0, 0, Caption::Confirmation, LoadText(message), BoxStyle::Question);
        return false;
    };
    if (!ok)
        return refuse(2326);
    // The field shows the folder as it was understood.
    if (auto* edit = Find<QLineEdit>(pages_[Folder], 1111))
        edit->setText(Show(folder));
    s.BaseFolder = folder;
    // A folder that does not exist is made only when the player agrees.
    if (ListFolder(folder) == -2) {
        if (CenteredMessageBox(this, this, 0, 0, Caption::Confirmation, LoadText(2322),
                               BoxStyle::Question | BoxStyle::YesNo)
            != BoxAnswer::Yes) {
            index_ = Folder;
            s.BaseFolder = s.DefaultBaseFolder;
            if (auto* edit = Find<QLineEdit>(pages_[Folder], 1111))
                edit->setText(Show(s.BaseFolder));
            return false;
        }
        // Marks the folder for InstallStep to create; nothing is made yet.
        folderState_ = 1;
    }
    const auto slot = ReadStampSlot(s.ProgramPath, 1);
    // The needed size is the slot's second value, or 0 while it still holds SlotPlaceholder. The
    // request adds 51200 to it times 1024, so 100 gives 153600.
    const std::uint64_t needMb = slot && (*slot)[1] != SlotPlaceholder ? (*slot)[1] : 0;
    std::uint64_t freeKb = 0, totalKb = 0;
    int err = 0;
    // Any nonzero answer, whether too little space or an error, refuses with message 2325.
    if (GetDriveFreeSpace(folder, needMb * 1024 + 51200, freeKb, totalKb, err) != 0)
        return refuse(2325);
    s.BaseFolder = folder;
    return true;
}

void SetupWizard::RefreshSummary()
{
    QWidget* page = pages_[Summary];
    if (!page)
        return;
    const InstallerState& s = State();
    // Version parts are joined with '-' and stop at the first empty one: major 1, minor 2 and an
    // empty build give '1-2-'; an empty major leaves '##-##-##'.
    std::string version = "##-##-##";
    if (!s.VersionMajor.empty()) {
        version = s.VersionMajor + "-";
        if (!s.VersionMinor.empty()) {
            version += s.VersionMinor + "-";
            if (!s.VersionBuild.empty())
                version += s.VersionBuild;
        }
    }
    // Labels 1053 to 1056 are the summary's value labels that FillPage made.
    Find<QLabel>(page, 1053)->setText(Name());
    Find<QLabel>(page, 1054)->setText(Show(version));
    // The folder has one line: a long one loses its middle, and its tooltip shows it whole.
    auto* folder = Find<QLabel>(page, 1055);
    const QString whole = Show(s.InstallFolder);
    folder->setWordWrap(false);
    // Elided to the label's width in pixels.
    folder->setText(folder->fontMetrics().elidedText(whole, Qt::ElideMiddle, folder->width()));
    folder->setToolTip(whole);
    Find<QLabel>(page, 1056)->setText(s.AllUsers ? QStringLiteral("全てのユーザー") : Show(s.UserName));
}

void SetupWizard::OnNext()
{
    // Nothing lies past Finish, and the uninstall wizard moves on through OnStart instead.
    if (index_ >= Finish || uninstall_)
        return;
    InstallerState& s = State();
    const SetupIni ini = SetupIni::Load(s.SetupIniPath);
    const int from = index_;
    int to = index_ + 1;
    // Skips absent pages; the search stops at Finish, so a move never passes it.
    while (to < Finish && !pages_[static_cast<std::size_t>(to)])
        ++to;
    // below is the page just before the target, whose fields are read when the target is the
    // summary. If that page does not exist, below is null, the shortcut flags read false and
    // GroupName becomes empty.
    QWidget* below = pages_[static_cast<std::size_t>(to - 1)];
    // The all-users box counts whenever its page is left.
    if (from == AllUsersPage)
        s.AllUsers = Checked(pages_[AllUsersPage], 1121);
    if (to == AllUsersPage) {
        // On entering the all-users page, the folder typed on the page before it is taken into
        // BaseFolder.
        if (auto* edit = Find<QLineEdit>(below, 1111); edit && !edit->text().isEmpty())
            if (const auto t = ToCp932(edit->text()))
                s.BaseFolder = t->substr(0, Platform::Cp932::SafeCut(*t, 256));
    }
    if (to == Group || (from == AllUsersPage && to > Group)) {
        // The group name goes back to the ini default only when the all-users choice has changed
        // since the last time, so a typed name survives moving back and forth without a change.
        if (s.AllUsers != lastAllUsers_) {
            lastAllUsers_ = s.AllUsers;
            s.GroupName = ini.InstStartGroupName();
            if (auto* edit = Find<QLineEdit>(pages_[Group], 1131))
                edit->setText(Show(s.GroupName));
        }
        // When the ini skips the group page, the move lands on the summary and reads the group
        // page's controls, which still hold their defaults.
        if (to == Group && skipGroup_) {
            to = Summary;
            below = pages_[Group];
        }
    }
    index_ = to;
    if (to == Summary) {
        s.MakeStartMenu = Checked(below, 1133);
        s.MakeDesktop = Checked(below, 1134);
        s.MakeStartUp = Checked(below, 1135);
        // If the ini removed the start-up box, start-up is still turned on when ItemCount for
        // InstStartUpItemCount is above zero.
        if (!s.MakeStartUp && ini.InstStartUpItemSkip() && ini.ItemCount("InstStartUpItemCount", 3) > 0)
            s.MakeStartUp = true;
        auto* edit = Find<QLineEdit>(below, 1131);
        s.GroupName = edit ? ToCp932(edit->text()).value_or(s.GroupName) : std::string();
        if (edit)
            s.GroupName = NormaliseFolderField(SetupPath(s.GroupName));
    }
    // The folder check, also when the check page itself was skipped.
    if (from < checkIndex_ && to >= checkIndex_ && to <= Summary) {
        // On refusal, index_ already points back at the folder page and the shown page is
        // unchanged.
        if (!FolderCheck())
            return;
    }
    if (to == Summary) {
        // The trailing separator is dropped before SubFolder is joined to the base folder.
        s.BaseFolder = WithoutTrailingSeparator(s.BaseFolder);
        if (auto* edit = Find<QLineEdit>(pages_[Folder], 1111))
            edit->setText(Show(s.BaseFolder));
        s.InstallFolder = JoinFolder(s.BaseFolder, s.SubFolder);
        RefreshSummary();
    }
    // On the summary, Next serves as the install button.
    next_->setText(index_ >= Summary ? QStringLiteral("インストール") : QStringLiteral("次へ >"));
    back_->setEnabled(true);
    // Reaching Finish runs the install; InstallStep shows the finish page afterwards.
    if (index_ == Finish) {
        InstallStep();
        return;
    }
    ShowPage(index_);
    // On the licence page, Next stays off while disagree is selected.
    if (index_ == Licence && Find<QRadioButton>(pages_[Licence], 1103)->isChecked()) {
        next_->setEnabled(false);
        back_->setDefault(true);
        back_->setFocus();
    }
}

void SetupWizard::InstallStep()
{
    InstallerState& s = State();
    int err = 0;
    bool failed = false;
    // A missing install folder is also created here when FolderCheck did not ask; a path with no
    // native form skips this test.
    if (NativePath(s.InstallFolder) && !std::filesystem::exists(*NativePath(s.InstallFolder)))
        folderState_ = 1;
    if (folderState_ == 1) {
        created_.clear();
        // 0 means the chain was made, and created_ lists the levels made. -133 is passed over like
        // success but leaves folderState_ at 1. Any other value ends the step with message 2324.
        const int r = CreateFolderChainLogged(s.InstallFolder, true, created_, err);
        if (r == 0) {
            folderState_ = 2;
        } else if (r != -133) {
            // folderFailed_ makes FinishHandling remove whatever levels the broken chain made.
            folderFailed_ = true;
            CenteredMessageBox(this, this, 0, 0, Caption::Error, FormatText(2324, {err}), BoxStyle::Question);
            FinishHandling(true);
            return;
        }
    }
    back_->setEnabled(false);
    next_->setEnabled(false);
    // A run killed during its copy is taken back by the next one, the folders made here too.
    s.InstallFolderMade = folderState_ == 2 ? created_ : std::vector<std::string>{};
    s.ClearAbort();
    int result = 0;
    {
        // The dialog, the launchers and the thread share this block. The jthread, declared last,
        // is joined first on leaving it, so the worker ends before the objects it captured by
        // reference are destroyed.
        ProgressDialog progress(this, dispatcher_);
        DesktopLaunchers launchers;
        std::atomic<bool> finished{false};
        std::jthread worker;
        bool started = false;
        try {
            // The worker's last two acts, setting finished and notifying, end the wait below.
            worker = std::jthread([&] {
                InstallWorker(progress, &launchers);
                finished = true;
                dispatcher_.Notify();
            });
            started = true;
        } catch (const std::system_error& e) {
            CenteredMessageBox(this, this, 0, 0, Caption::Error, FormatText(2334, {e.code().value()}), BoxStyle::Question);
            result = -1;
        }
        if (started) {
            // exec returns End's code; the dispatcher then keeps serving calls such as DetailText
            // until the worker has set finished.
            result = progress.exec();
            // The worker's end is its last act; the queue is served while it returns.
            dispatcher_.ServeWhileWaiting([&] { return finished.load(); });
        }
    }
    // 2 counts as cancelled, -1 as a failure already reported, 1 as success, and any other value
    // as a failure explained with InstallFailureText.
    if (result == 2) {
        installCancelled_ = true;
    } else if (result == -1) {
        failed = true;
    } else if (result != 1) {
        failed = true;
        // A step that could not write a folder says which, and why; so does a roll-back that
        // could not put everything back.
        CenteredMessageBox(this, this, 0, 0, Caption::Error, InstallFailureText(result), BoxStyle::Question);
    }
    // The finish page is rewritten to say nothing was installed, and the README option is switched
    // off.
    if (failed || installCancelled_) {
        QWidget* page = pages_[Finish];
        Find<QLabel>(page, 1054)->setEnabled(false);
        auto* box = Find<QCheckBox>(page, 1151);
        box->setEnabled(false);
        box->setChecked(false);
        Find<QLabel>(page, 1052)->setText(QStringLiteral("インストールは中断されました。"));
        Find<QLabel>(page, 1053)->setText(QStringLiteral("<%1> のインストールは行われていません。").arg(Name()));
    }
    stepFailed_ = failed || installCancelled_;
    FinishHandling(stepFailed_);
    ShowPage(Finish);
    // Ended by a signal: the install is rolled back and the run ends without waiting for anyone.
    if (TerminationWatch::Requested())
        QDialog::done(1);
}

void SetupWizard::FinishHandling(bool failedStep)
{
    InstallerState& s = State();
    if (folderFailed_ || installCancelled_) {
        if (auto* line = Find<QLabel>(pages_[Finish], 1053))
            line->setText(Show(FormatText(folderFailed_ ? 2332 : 2333, {s.ProgramName})));
        int err = 0;
        if (folderState_ == 2 && !created_.empty()) {
            // The topmost folder the wizard made goes with everything in it.
            DeleteTree(created_.front(), true, std::nullopt, err);
            RemoveFolder(created_.front(), err);
        } else if (folderFailed_) {
            // A chain that broke off: the levels it made, deepest first.
            for (auto it = created_.rbegin(); it != created_.rend(); ++it)
                RemoveFolder(*it, err);
        }
    }
    // This runs only when the roll-back named no folder it failed to restore.
    if (failedStep && s.RollbackFailedFolder.empty()) {
        // Nothing was installed and the roll-back took back what the install put in place: the
        // folders the wizard made go while empty, and so does what the start-up made for the
        // uninstall data.
        int err = 0;
        if (folderState_ == 2)
            for (auto it = created_.rbegin(); it != created_.rend(); ++it)
                RemoveFolder(*it, err);
        RemoveUninstallDataMade();
    }
    stepFailed_ = failedStep;
    back_->setEnabled(false);
    next_->setEnabled(false);
    next_->setText(QStringLiteral("インストール"));
    // Cancel becomes the only live button; at Finish, OnCancel closes the dialog.
    cancel_->setText(failedStep ? QStringLiteral("終了") : QStringLiteral("完了"));
    cancel_->setDefault(true);
    cancel_->setFocus();
}

void SetupWizard::OnBack()
{
    if (index_ <= 0 || uninstall_ || index_ >= Finish)
        return;
    int to = index_ - 1;
    // Steps over absent pages and a skipped group page, and never goes below 0.
    while (to > 0 && (!pages_[static_cast<std::size_t>(to)] || (to == Group && skipGroup_)))
        --to;
    index_ = to;
    // On the licence page, Next is enabled only if agree is checked.
    next_->setEnabled(index_ != Licence || Find<QRadioButton>(pages_[Licence], 1102)->isChecked());
    next_->setText(QStringLiteral("次へ >"));
    ShowPage(index_);
    // On the first page, Back is disabled and Next becomes the default again.
    if (index_ == 0) {
        next_->setEnabled(true);
        next_->setDefault(true);
        next_->setFocus();
        back_->setEnabled(false);
    }
}

void SetupWizard::OnCancel()
{
    if (uninstall_) {
        // UninstallMode 2 is set by OnStart after a run; Cancel is disabled from then on, and this
        // returns without asking.
        if (State().UninstallMode == 2)
            return;
        if (CenteredMessageBox(this, this, 0, 0, Caption::UnInstallWizard, LoadText(2336),
                               BoxStyle::Warning | BoxStyle::YesNo) == BoxAnswer::Yes)
            QDialog::done(2);
        return;
    }
    // At Finish, or when there is no finish page, Cancel closes without asking.
    if (index_ == Finish || !pages_[Finish]) {
        const bool ok = !folderFailed_ && !installCancelled_ && !stepFailed_;
        // The README is opened only after a successful install, with its box checked and a file
        // written.
        if (pages_[Finish] && index_ == Finish && Checked(pages_[Finish], 1151) && ok && !State().ReadmePath.empty()) {
            // Without a viewer to take it, the copy is removed with the wizard.
            readmeHandedOver_ = OpenReadme(State().ReadmePath);
            // Release keeps readme_ from removing a folder that the viewer now holds.
            if (readmeHandedOver_)
                readme_.Release();
        }
        QDialog::done(1);
        return;
    }
    // Before the install, closing needs the player's confirmation through message 2331.
    if (CenteredMessageBox(this, this, 0, 0, Caption::SetupWizard, LoadText(2331), BoxStyle::Warning | BoxStyle::YesNo)
        == BoxAnswer::Yes)
        QDialog::done(1);
}

bool SetupWizard::UninstallDataUntouched() const
{
    const InstallerState& s = State();
    // Slot 9 holds CRCs of the ini, of instcopy.list, and of the InstallLocation value. A missing
    // slot or an unreadable file counts as changed.
    const auto slot = ReadStampSlot(s.ProgramPath, 9);
    if (!slot)
        return false;
    std::string location;
    // A missing registry value leaves location empty.
    if (const auto v = ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(s.InstallGuid), "InstallLocation"))
        location = v->data.substr(0, Platform::Cp932::SafeCut(v->data, 255));
    std::uint32_t iniCrc = 0, listCrc = 0;
    int err = 0;
    if (FileCrc32(s.SetupIniPath, iniCrc, err) != 0 || FileCrc32(s.ProgramFolder + "/instcopy.list", listCrc, err) != 0)
        return false;
    return (*slot)[1] == iniCrc && (*slot)[2] == listCrc && (*slot)[3] == Crc32(location);
}

void SetupWizard::OnStart()
{
    InstallerState& s = State();
    // After a run, Start serves as the close button.
    if (s.UninstallMode == 2) {
        QDialog::done(1);
        return;
    }
    bool ok = false;
    if (UninstallDataUntouched()) {
        s.ClearAbort();
        int result = 0;
        {
            ProgressDialog progress(this, dispatcher_);
            std::atomic<bool> finished{false};
            std::jthread worker;
            try {
                // As in InstallStep, but here exec and the wait both sit inside the try.
                worker = std::jthread([&] {
                    UninstallWorker(progress);
                    finished = true;
                    dispatcher_.Notify();
                });
                result = progress.exec();
                dispatcher_.ServeWhileWaiting([&] { return finished.load(); });
            } catch (const std::system_error& e) {
                CenteredMessageBox(this, this, 0, 0, Caption::Error, FormatText(2337, {e.code().value()}),
                                   BoxStyle::Question);
            }
        }
        // Only EndCode::Done counts as success; 0 and Aborted show no message.
        ok = result == EndCode::Done;
        // Something could not be removed: which folder, and why; the entry stays for a later run.
        if (result != 0 && result != EndCode::Done && result != EndCode::Aborted)
            CenteredMessageBox(this, this, 0, 0, Caption::Error, UninstallFailureText(result), BoxStyle::Warning);
    } else {
        // Changed uninstall data gets warning 2217, and no worker runs.
        CenteredMessageBox(this, this, 0, 0, Caption::Warning, LoadText(2217), BoxStyle::Warning);
    }
    cancel_->setEnabled(false);
    if (ok) {
        next_->setText(QStringLiteral(" 完了 "));
    } else {
        QWidget* page = pages_[Finish];
        Find<QLabel>(page, 1051)->setText(QStringLiteral("アンインストールを中止"));
        Find<QLabel>(page, 1052)->setText(QStringLiteral("アンインストールで異常が発生しましたので、処理を中止しました。"));
        Find<QLabel>(page, 1053)->setText(QStringLiteral("<%1> のアンインストールは正常に終了していません。").arg(Name()));
        next_->setText(QStringLiteral("閉じる"));
    }
    // Marks the run as done: the next Start closes the dialog, and Cancel does nothing.
    s.UninstallMode = 2;
    index_ = 1;
    ShowPage(Finish);
    // Ended by a signal: the wizard closes without waiting for the player.
    if (TerminationWatch::Requested())
        QDialog::done(1);
}

void SetupWizard::reject()
{
    // Esc behaves as the Cancel button; the frame has no close button.
    if (cancel_->isEnabled())
        OnCancel();
}

void SetupWizard::closeEvent(QCloseEvent* event)
{
    // Window close requests are always ignored; the dialog ends only through done.
    event->ignore();
}

} // namespace Installer
