/*
 * The main window shows a list of the table's visible rows above a two-column grid of field names
 * and the selected row's fields, which the player edits. TCsvModel reads whatever table its Csv
 * pointer names, and the window repoints it whenever it swaps tables. Loading, merging, saving and
 * reloading run on a worker through RunOffUiThread while the UI thread turns its event loop; a
 * worker reports a save only as the change count it covered (savedAt_), which SettleSaveState
 * applies on the UI thread. Each edited or deleted row is kept in edited_ with its texts as of the
 * last save, so that ReloadKeepingChanges can make the edits again on a file another program
 * changed.
 */
#include "datrova/widgets/Form1.h"

#include "datrova/UpdateMerge.h"
#include "datrova/widgets/MultiLineGrid.h"
#include "foundation/Constants.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QProgressDialog>
#include <QTimer>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QToolBar>

#include <atomic>
#include <cmath>
#include <thread>
#include <malloc.h>
#include <unordered_map>

namespace Datrova {

namespace {

using Platform::Cp932::Text;

QString Q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The column marks of the list's header: 0 filter, 1 descending, 2 ascending.
QIcon ColumnPicture(int picture)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    if (picture == 0) {
        path.moveTo(2, 3);
        path.lineTo(14, 3);
        path.lineTo(9, 9);
        path.lineTo(9, 14);
        path.lineTo(7, 13);
        path.lineTo(7, 9);
        path.closeSubpath();
        p.fillPath(path, QColor(40, 110, 200));
    } else {
        if (picture == 1) {
            path.moveTo(3, 5);
            path.lineTo(13, 5);
            path.lineTo(8, 12);
        } else {
            path.moveTo(3, 12);
            path.lineTo(13, 12);
            path.lineTo(8, 5);
        }
        path.closeSubpath();
        p.fillPath(path, QColor(80, 80, 80));
    }
    return QIcon(pixmap);
}

// Where the file name starts and where its extension starts (npos: none) in a code page 932 path.
std::pair<std::size_t, std::size_t> NameParts(const std::string& path)
{
    std::size_t nameStart = 0, dot = std::string::npos;
    // Steps a character at a time, so that a trail byte of a double-byte character that equals '\'
    // (0x5C) is never read as a separator. A separator forgets any dot before it, and the last dot
    // wins: "data\a.b\item.csv" gives name start 9 and dot 13.
    for (std::size_t p = 0; p < path.size();) {
        const std::size_t length = Platform::Cp932::CharLength(path, p);
        if (length == 1 && path[p] == '.') {
            dot = p;
        } else if (length == 1 && (path[p] == '/' || path[p] == '\\')) {
            nameStart = p + 1;
            dot = std::string::npos;
        }
        p += length;
    }
    return {nameStart, dot};
}

// What the player learns of update records too wide for any table: how many, why, and where
// they stay.
std::string KeptMessage(std::size_t kept, const std::string& updatePath)
{
    return Text("列が多すぎる更新データが ") + std::to_string(kept) + Text(" 件あるので、マージせずに更新ファイルに残しました (") +
           std::to_string(MaxColumns) + Text(" 列まで): ") + Platform::Fs::Shown(updatePath);
}

// What the player learns of the lines a table's reading had to bend: which lines and why, and
// that they are kept as they were unless edited.
std::string BentMessage(const TCsvData& csv)
{
    constexpr std::size_t Listed = 20;
    std::string text = Text("この表には形式どおりに読めない行があります。編集しない行は読み込んだとおりに保存し、"
                            "編集した行は表示されているとおりに保存します。");
    // At most 20 lines are described and the rest only counted: with 20 listed and BentLineCount
    // 35, the text ends with 15 more lines.
    const std::size_t listed = std::min(csv.BentLines.size(), Listed);
    for (std::size_t k = 0; k < listed; ++k) {
        const TBentLine& line = csv.BentLines[k];
        std::vector<std::string> why;
        if (line.Nul)
            why.push_back(Text("NUL 文字があります"));
        if (line.Unclosed)
            why.push_back(Text("引用符が閉じていません"));
        if (line.AfterQuote)
            why.push_back(Text("閉じた引用符の後に文字があります"));
        if (line.Stray)
            why.push_back(Text("見出し、項目名、compare、データのどの行でもありません (この位置のまま保存します)"));
        if (line.LastLine > 0)
            why.push_back(Text("引用符の中に改行があります (") + std::to_string(line.LastLine) +
                          Text(" 行目までを一つの行として読みます)"));
        if (line.LoneCr)
            why.push_back(Text("単独の CR があります (行の終わりとして読みます)"));
        if (line.Invalid)
            why.push_back(Text("コードページ 932 にないバイトがあります"));
        if (line.Wider > 0)
            why.push_back(Text("列が項目名の行より多くあります (") + std::to_string(line.Wider) + Text(" 列、項目名は ") +
                          std::to_string(csv.Columns.size()) + Text(" 列)"));
        text.append("\n").append(std::to_string(line.Line)).append(Text(" 行目: "));
        for (std::size_t i = 0; i < why.size(); ++i)
            text += (i > 0 ? Text("、") : std::string()) + why[i];
    }
    if (csv.BentLineCount > listed)
        text += "\n" + Text("ほか ") + std::to_string(csv.BentLineCount - listed) + Text(" 行");
    return text;
}

// The update file of a table: its extension replaced by ".udt".
std::string UpdatePathOf(const std::string& path)
{
    // Only a dot in the file name counts: "data\item.csv" becomes "data\item" plus UdtExt, while
    // "v1.2\item" has no extension and gets UdtExt appended whole.
    const std::size_t dot = NameParts(path).second;
    return (dot == std::string::npos ? path : path.substr(0, dot)) + UdtExt;
}

}  // namespace

QString TForm1::ToQt(const std::string& cp932)
{
    return QString::fromStdString(Platform::Cp932::ToDisplay(cp932));
}

namespace {

// The bytes a list cell shows of a field: up to its first line break, at most two bytes for
// each character a cell shows (CR and LF are never bytes of a double-byte character).
std::string_view CellBytes(std::string_view text)
{
    // Cutting to the byte budget first bounds both the line-break search and the later conversion,
    // however long the field is; SafeCut decides where within that budget the cut falls.
    text = text.substr(0, Platform::Cp932::SafeCut(text, 2 * static_cast<std::size_t>(TForm1::ListCellChars)));
    if (const std::size_t end = text.find_first_of("\r\n"); end != std::string_view::npos)
        text = text.substr(0, end);
    return text;
}

QString CutToCell(QString shown)
{
    // The cut counts UTF-16 units; when the last unit kept is the first half of a surrogate pair,
    // it goes too, so a cell never ends in half a character.
    if (shown.size() > TForm1::ListCellChars) {
        qsizetype cut = TForm1::ListCellChars;
        if (shown[cut - 1].isHighSurrogate())
            --cut;
        shown.truncate(cut);
    }
    return shown;
}

}  // namespace

QString TForm1::ListText(const std::string& cp932)
{
    return CutToCell(ToQt(std::string(CellBytes(cp932))));
}

// ---- the list's model -----------------------------------------------------------------------

int TCsvModel::rowCount(const QModelIndex& parent) const
{
    // Rows come from the table's Visible list, not from all its Rows. With no table, as after the
    // window's destructor, there are no rows.
    return parent.isValid() || !Csv ? 0 : static_cast<int>(Csv->Visible.size());
}

int TCsvModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !Csv ? 0 : static_cast<int>(Csv->Columns.size());
}

QVariant TCsvModel::data(const QModelIndex& index, int role) const
{
    // The row check answers nothing for an index that outlived a shrink of Visible. A column past
    // the row's own fields reads as empty through Field.
    if (role != Qt::DisplayRole || !Csv || index.row() >= static_cast<int>(Csv->Visible.size()))
        return {};
    const TCsvRow* row = Csv->Visible[static_cast<std::size_t>(index.row())];
    return TForm1::ListText(row->Field(static_cast<std::size_t>(index.column())));
}

QVariant TCsvModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || !Csv || section >= static_cast<int>(Csv->Columns.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return TForm1::ToQt(Csv->Columns[static_cast<std::size_t>(section)].Name);
    if (role == Qt::DecorationRole && section < static_cast<int>(Pictures.size()) && Pictures[section] >= 0)
        return ColumnPicture(Pictures[section]);
    return {};
}

// ---- the window -----------------------------------------------------------------------------

TForm1::TForm1(const TFolders& folders, std::shared_ptr<TClientLink> link, QWidget* parent)
    : QMainWindow(parent), Csv(new TCsvData), link_(std::move(link))
{
    ClientFolder = folders.ClientFolder;
    DataPath = folders.DataPath;
    setWindowTitle(QStringLiteral("datrova"));
    resize(800, 600);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    auto* style = QApplication::style();
    auto action = [this](const char* caption, const char* hint, QIcon icon = QIcon()) {
        auto* a = new QAction(icon, Q(caption), this);
        if (hint) {
            a->setToolTip(Q(hint));
            a->setStatusTip(Q(hint));
        }
        return a;
    };
    ActionNewCreate = action("新規作成(&N)", "新規作成", style->standardIcon(QStyle::SP_FileIcon));
    ActionNewCreate->setEnabled(false);
    ActionOpen = action("開く(&O)", "開く", style->standardIcon(QStyle::SP_DialogOpenButton));
    ActionSave = action("上書き保存(&S)", "上書き保存", style->standardIcon(QStyle::SP_DialogSaveButton));
    ActionSave->setEnabled(false);
    ActionSaveAs = action("名前を付けて保存(&A)", nullptr);
    ActionClose = action("終了(&X)", nullptr);
    ActionAddData = action("データ追加(&A)", nullptr);
    ActionDeleteData = action("データ削除", nullptr, style->standardIcon(QStyle::SP_TrashIcon));
    ActionUpdate = action("最新のデータをマージ(&M)", "最新のデータをマージ", style->standardIcon(QStyle::SP_BrowserReload));
    ActionGet = action("拾う", "このアイテムを拾うコマンドを Karvel に送信する");
    connect(ActionOpen, &QAction::triggered, this, &TForm1::ActionOpenExecute);
    connect(ActionSave, &QAction::triggered, this, &TForm1::ActionSaveExecute);
    connect(ActionClose, &QAction::triggered, this, &QWidget::close);
    connect(ActionDeleteData, &QAction::triggered, this, &TForm1::ActionDeleteDataExecute);
    connect(ActionUpdate, &QAction::triggered, this, &TForm1::ActionUpdateExecute);
    connect(ActionGet, &QAction::triggered, this, &TForm1::ActionGetExecute);

    QMenu* file = menuBar()->addMenu(Q("ファイル(&F)"));
    file->addAction(ActionNewCreate);
    file->addSeparator();
    file->addAction(ActionOpen);
    file->addAction(ActionSave);
    file->addAction(ActionSaveAs);
    file->addSeparator();
    file->addAction(ActionClose);
    QMenu* edit = menuBar()->addMenu(Q("編集(&E)"));
    edit->addAction(Q("削除(&D)"));
    edit->addSeparator();
    edit->addAction(Q("最新の情報に更新(&U)"));

    QToolBar* toolBar = addToolBar(QStringLiteral("ToolBar1"));
    toolBar->setMovable(false);
    toolBar->setFixedHeight(29);
    toolBar->addAction(ActionOpen);
    toolBar->addAction(ActionSave);
    toolBar->addAction(ActionUpdate);
    toolBar->addAction(ActionDeleteData);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setHandleWidth(3);
    ListView = new QTableView(splitter);
    Model = new TCsvModel(this);
    // The model holds a plain pointer to the table Csv owns; InstallTable, MergeUpdateFile and the
    // destructor each repoint it when the table changes.
    Model->Csv = Csv.get();
    ListView->setModel(Model);
    QFont listFont(QStringLiteral("IPAPGothic"));
    listFont.setPixelSize(15);
    ListView->setFont(listFont);
    ListView->horizontalHeader()->setFont(listFont);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setShowGrid(true);
    ListView->setWordWrap(false);
    ListView->setSortingEnabled(false);
    ListView->verticalHeader()->setVisible(false);
    ListView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ListView->verticalHeader()->setDefaultSectionSize(QFontMetrics(listFont).height() + 4);
    ListView->horizontalHeader()->setSectionsClickable(true);
    ListView->horizontalHeader()->setHighlightSections(false);
    ListView->horizontalHeader()->setStretchLastSection(false);
    ListView->horizontalHeader()->setMaximumSectionSize(MaxColumnWidth);
    ListView->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    ListView->setContextMenuPolicy(Qt::CustomContextMenu);
    ListView->setStyleSheet(QStringLiteral("QTableView { background: white; }"));
    connect(ListView->horizontalHeader(), &QHeaderView::sectionClicked, this, &TForm1::ListViewColumnClick);
    connect(ListView->horizontalHeader(), &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A right click past the last column gives -1 and opens nothing; otherwise the filter menu
        // is rebuilt for that column each time.
        const int column = ListView->horizontalHeader()->logicalIndexAt(at);
        if (column < 0)
            return;
        BuildFilterMenu(column);
        FilterMenu->popup(ListView->horizontalHeader()->mapToGlobal(at));
    });
    connect(ListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The row menu opens only over a selection, since its one action sends the selected row.
        if (SelectedIndex() >= 0)
            ContextMenu->popup(ListView->viewport()->mapToGlobal(at));
    });
    connect(ListView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ListViewSelectItem(); });

    FilterMenu = new QMenu(this);
    ContextMenu = new QMenu(this);
    ContextMenu->addAction(ActionGet);

    DetailGrid = new TQorGrid(splitter);
    DetailGrid->MultiLine = true;
    DetailGrid->AutoHeight = true;
    DetailGrid->DefaultRowHeight = 20;
    DetailGrid->setColumnCount(2);
    DetailGrid->setRowCount(1);
    DetailGrid->setColumnWidth(0, 100);
    DetailGrid->setColumnWidth(1, 100);
    // The field column follows the grid's width (FormResize).
    DetailGrid->viewport()->installEventFilter(this);
    QFont gridFont = DetailGrid->font();
    gridFont.setPointSize(11);
    DetailGrid->setFont(gridFont);
    DetailGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(DetailGrid, &TMultiLineGrid::EditText, this, &TForm1::GridEditSetEditText);
    connect(DetailGrid, &TMultiLineGrid::EditRefused, this, [] {
        Platform::Ui().ShowMessage(
            Text("この文字列はこの表の文字コードで表せません。選択した文字を直してください (入力した文字列はそのまま残っています)。"),
            "Datrova", Platform::MessageIcon::Warning, Platform::MessageButtons::Ok);
    });
    // An edit in the open cell editor is a change to save; when it was the only one, the editor
    // closing without handing a change over (Esc) leaves nothing to save again.
    connect(DetailGrid, &TMultiLineGrid::EditorChanged, this, [this](bool changed) {
        // saveForEditor_ records that the open editor alone enabled Save. With nothing to save,
        // typing enables Save and sets the mark, and Esc disables Save again. With a change
        // already pending, the mark stays false and Esc leaves Save on. MarkChanged clears the
        // mark, so an edit handed over keeps Save enabled.
        if (changed && !ActionSave->isEnabled()) {
            saveForEditor_ = true;
            ActionSave->setEnabled(true);
        } else if (!changed && saveForEditor_) {
            saveForEditor_ = false;
            ActionSave->setEnabled(false);
        }
    });
    splitter->addWidget(ListView);
    splitter->addWidget(DetailGrid);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    // The list takes 400 and the grid 200 of the initial 600 pixels of height, and only the list
    // grows with the window.
    splitter->setSizes({600 - 200, 200});
    setCentralWidget(splitter);
    statusBar();
}

TForm1::~TForm1()
{
    // Members are destroyed before the base destructor deletes the child widgets. The viewport and
    // the model therefore outlive the table Csv owns, so the filter is removed and the model cut
    // from the table first.
    DetailGrid->viewport()->removeEventFilter(this);
    Model->Csv = nullptr;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && DetailGrid && watched == DetailGrid->viewport())
        FormResize();
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::FormResize()
{
    // The field column fills what the viewport leaves after the name column and 21 pixels, never
    // less than zero: a viewport of 400 and a name column of 100 give 279.
    DetailGrid->setColumnWidth(1, std::max(0, DetailGrid->viewport()->width() - DetailGrid->columnWidth(0) - 21));
}

void TForm1::OpenCommandLine(const QStringList& arguments)
{
    std::vector<std::string> texts;
    for (const QString& argument : arguments) {
        try {
            // An argument that cannot be converted still takes its place, as an empty text.
            // FileArgument skips it, so a later argument may be opened instead.
            texts.push_back(Platform::Fs::FromNative(argument.toStdString()));
        } catch (const std::exception&) {
            texts.push_back(std::string());   // a name without a code page 932 form opens nothing
        }
    }
    if (const std::optional<std::string> file = FileArgument(texts))
        OpenFile(*file);
}

void TForm1::ShowError(const std::string& message)
{
    Platform::Ui().ShowMessage(message, "Datrova", Platform::MessageIcon::Error, Platform::MessageButtons::Ok);
}

bool TForm1::AskToSave()
{
    // A disabled Save means nothing is waiting to be saved. Ok counts as Yes for hooks that answer
    // Ok; any other answer stops the caller.
    if (!ActionSave->isEnabled())
        return true;
    switch (Platform::Ui().ShowMessage(Text("変更されています。保存しますか？"), "Datrova", Platform::MessageIcon::Question,
                                       Platform::MessageButtons::YesNoCancel)) {
    case Platform::MessageResult::Yes:
    case Platform::MessageResult::Ok:
        return Save();
    case Platform::MessageResult::No:
        return true;
    default:
        return false;
    }
}

bool TForm1::OpenFile(const std::string& path)
{
    // The editor's text goes into the current table before the question, so the question sees it;
    // a refusal from either one leaves the current table open.
    if (!TakeEditedText() || !AskToSave())
        return false;
    // The table loads, the client's update rows next to it ("<name>.udt") are merged into it and
    // saved, and the list's column widths are measured, all on a worker: the window shows the
    // previous table meanwhile. A read-only table is written over only once the player has said
    // so: its update rows are merged afterwards, through the merge's question.
    auto loaded = std::make_unique<TCsvData>();
    const std::string updatePath = UpdatePathOf(path);
    const QFont font = ListView->font();
    TMergeOutcome merge;
    bool mergeLater = false;
    // Capturing locals by reference holds because RunOffUiThread joins the worker before it
    // returns.
    const std::optional<std::string> error = RunOffUiThread(Q("読み込んでいます…"), [&](TProgress& progress) {
        loaded->LoadFromFile(path, [&progress](std::size_t done, std::size_t total) {
            progress.Total.store(total);
            progress.Done.store(done);
        });
        // A read-only table with update rows is only measured here, and MergeUpdateFile asks
        // before writing over it once the table is shown. For any other table the merge happens
        // now, and with it a save when an update file exists.
        mergeLater = IsReadOnly(path) && HasUpdateFile(updatePath);
        if (mergeLater)
            merge.Widths.Measure(*loaded, font);
        else
            MergeAndMeasure(*loaded, updatePath, font, merge);
    });
    // On failure the new table is dropped, and the window keeps the previous table with all its
    // unsaved state.
    if (error) {
        ShowError(*error);
        return false;
    }
    InstallTable(std::move(loaded), std::move(merge.Widths));
    // The new table has nothing to save and no recorded edits. savedAt_ goes to -1, so no earlier
    // save mark is applied to it.
    ActionSave->setEnabled(false);
    saveForEditor_ = false;
    edited_.clear();
    editedAt_.clear();
    savedAt_.store(-1);
    const auto [nameStart, dot] = NameParts(path);
    // The title is the file name without its extension: "data\item.csv" shows as "item (Datrova)".
    const std::string name = path.substr(nameStart, (dot != std::string::npos ? dot : path.size()) - nameStart);
    setWindowTitle(ToQt(name) + QStringLiteral(" (Datrova)"));
    // Reading a large table leaves much freed memory behind (the file's text, its lines): give
    // it back to the system.
    ::malloc_trim(0);
    if (Csv->BentLineCount > 0)
        Platform::Ui().ShowMessage(BentMessage(*Csv), "Datrova", Platform::MessageIcon::Warning,
                                   Platform::MessageButtons::Ok);
    // savedAt_ was just cleared, so the SettleSaveState in MergeDone changes nothing and Save
    // stays disabled; a merge made here saved the loaded table as it stands.
    MergeDone(merge, updatePath);
    // The delayed merge comes after the table and any warning are shown, so its read-only question
    // has the table behind it.
    if (mergeLater)
        MergeUpdateFile(updatePath);
    return true;
}

void TForm1::InstallTable(std::unique_ptr<TCsvData> table, TColumnWidths widths)
{
    // The table is swapped inside a model reset, so the view never reads the old table after it is
    // freed. The grid is emptied first, and shownRow_ is cleared because it pointed into the old
    // table.
    Model->beginResetModel();
    DetailGrid->setRowCount(0);
    Csv.reset(table.release());
    Model->Csv = Csv.get();
    Model->Pictures.assign(Csv->Columns.size(), -1);
    Model->endResetModel();
    shownRow_ = nullptr;
    widths_ = std::move(widths);
    BuildColumns();
    RefreshList();
    ApplyColumnWidths(widths_.Widths());
}

std::optional<std::string> TForm1::RunOffUiThread(const QString& label, const std::function<void(TProgress&)>& work)
{
    // Earlier work finishes before this starts, so only one worker runs at a time. running_ names
    // this job so that a wait nested in the loop below, from an editor or a close, waits for it
    // too.
    WaitForWork();
    const auto job = std::make_shared<TJob>();
    running_ = job;

    TProgress progress;
    std::optional<std::string> error;
    std::thread worker([&work, &progress, &error, job] {
        try {
            // Only a std::exception is turned into a message; Failed is what lets closeEvent keep
            // the window open.
            work(progress);
        } catch (const std::exception& e) {
            error = e.what();
            job->Failed = true;
        }
        // Done is set before the empty queued call is posted, so the UI loop that the call wakes
        // sees the job finished.
        job->Done.store(true);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });

    // Work that takes a while shows its progress (a busy bar until the first report).
    QProgressDialog dialog(label, QString(), 0, 1000, this);
    dialog.setWindowTitle(QStringLiteral("Datrova"));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(0);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.reset();   // hidden until the timer shows it
    QTimer tick;
    int ticks = 0;
    connect(&tick, &QTimer::timeout, &dialog, [&] {
        if (++ticks < 3)
            return;
        if (!dialog.isVisible())
            dialog.show();
        const std::size_t all = progress.Total.load();
        // A total of 0 (no report yet) shows a busy bar. Otherwise 250 done of 500 shows 500 of
        // 1000, capped at 1000.
        if (all == 0) {
            dialog.setRange(0, 0);
        } else {
            dialog.setRange(0, 1000);
            dialog.setValue(static_cast<int>(std::min<std::size_t>(1000, progress.Done.load() * 1000 / all)));
        }
    });
    tick.start(100);
    // The worker has set Done when this wait ends, so join returns at once; running_ is cleared
    // only while it still names this job.
    WaitForWork();
    worker.join();
    if (running_ == job)
        running_.reset();
    return error;
}

std::shared_ptr<TForm1::TJob> TForm1::WaitForWork()
{
    // The UI thread waits in its own loop for the mark that the worker sets, woken by an empty
    // call the worker posts; a wait nested inside (work or a close asked for meanwhile) waits
    // the same way.
    std::shared_ptr<TJob> job = running_;
    // User input stays queued during the wait, while paints, timers and the worker's wake-up call
    // run. The job waited for, or null, is returned so that closeEvent can check whether it
    // failed.
    while (job && !job->Done.load())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    return job;
}

void TForm1::MergeAndMeasure(TCsvData& table, const std::string& updatePath, const QFont& font, TMergeOutcome& outcome)
{
    // A failed merge becomes a message rather than an exception, so the widths are still measured
    // for the table as the failure left it.
    try {
        outcome.Merged = Datrova::MergeUpdateFile(table, updatePath, &outcome.Kept);
    } catch (const std::exception& e) {
        outcome.Error = e.what();
        outcome.Kept = 0;
    }
    outcome.Widths.Measure(table, font);
}

void TForm1::MergeDone(const TMergeOutcome& outcome, const std::string& updatePath)
{
    // After an error only the error is shown, and the save state is not settled.
    if (outcome.Error) {
        ShowError(*outcome.Error);
        return;
    }
    // A merge saves the whole table; without an update file nothing was saved.
    SettleSaveState();
    // Merged has a value only when an update file existed, and the table was then saved, so a
    // failed backup is worth reporting.
    if (outcome.Merged)
        ReportBackup();
    if (outcome.Kept > 0)
        Platform::Ui().ShowMessage(KeptMessage(outcome.Kept, updatePath), "Datrova", Platform::MessageIcon::Warning,
                                   Platform::MessageButtons::Ok);
}

void TForm1::MergeUpdateFile(const std::string& updatePath)
{
    // The edit goes into the table the merge saves.
    if (!TakeEditedText())
        return;
    // A merge with rows to merge saves the table: it asks first, as a save does.
    WaitForWork();
    // Settling first makes the question and Save's state reflect a save that earlier work
    // finished. Without an update file no question is asked, and the merge then finds nothing and
    // saves nothing.
    SettleSaveState();
    if (HasUpdateFile(updatePath) && !MayOverwrite(true))
        return;
    // The worker merges into the table while the list shows an empty one with the same columns,
    // so that painting never reads rows that the merge moves.
    TCsvData shown;
    shown.Columns = Csv->Columns;
    shown.HasNames = Csv->HasNames;
    Model->beginResetModel();
    Model->Csv = &shown;
    Model->endResetModel();
    TMergeOutcome outcome;
    const QFont font = ListView->font();
    TCsvData& table = *Csv;
    // The merge saves every change made so far, up to this count, so a successful merge records
    // that count as saved.
    const std::uint64_t at = changes_;
    // Errors come back in outcome.Error, since MergeAndMeasure catches them.
    RunOffUiThread(Q("マージしています…"), [&, at](TProgress&) {
        MergeAndMeasure(table, updatePath, font, outcome);
        if (outcome.Merged && !outcome.Error)
            savedAt_.store(static_cast<std::int64_t>(at));
    });
    // The model goes back to the real table. The merge may have widened its columns, so the
    // columns and grid rows are rebuilt.
    Model->beginResetModel();
    Model->Csv = Csv.get();
    Model->endResetModel();
    BuildColumns();
    RefreshList();
    widths_ = std::move(outcome.Widths);
    ApplyColumnWidths(widths_.Widths());
    MergeDone(outcome, updatePath);
}

void TForm1::BuildColumns()
{
    // Every mark goes to -1 here; RefreshList then marks the filtered columns, and no sort mark is
    // kept.
    Model->Pictures.assign(Csv->Columns.size(), -1);
    BuildDetailRows();
}

void TForm1::BuildDetailRows()
{
    const int count = static_cast<int>(Csv->Columns.size());
    Model->Pictures.resize(Csv->Columns.size(), -1);
    DetailGrid->setRowCount(count);
    for (int i = 0; i < count; ++i) {
        auto* name = new QTableWidgetItem(ToQt(Csv->Columns[i].Name));
        name->setFlags(Qt::ItemIsEnabled);
        DetailGrid->setItem(i, 0, name);
        auto* value = new TFieldItem;
        value->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        DetailGrid->setItem(i, 1, value);
    }
    DetailGrid->ResetRowHeights();
}

void TForm1::UpdatePictures()
{
    Model->headerDataChanged(Qt::Horizontal, 0, std::max(0, Model->columnCount() - 1));
}

void TForm1::RefreshList()
{
    Model->Pictures.resize(Csv->Columns.size(), -1);
    for (std::size_t i = 0; i < Csv->Columns.size(); ++i)
        Model->Pictures[i] = Csv->Columns[i].Filter.empty() ? -1 : 0;
    Model->beginResetModel();
    Csv->ApplyFilter();
    Model->endResetModel();
    UpdatePictures();
    // The reset leaves no row selected, so the grid is refilled to match.
    ListViewSelectItem();
}

std::vector<int> TForm1::ColumnWidths(const TCsvData& csv, const QFont& font)
{
    // Only what a cell shows is measured (what ListText shows), so a large field costs no more
    // than a cell's worth of text.
    const QFontMetrics metrics(font);
    std::vector<int> widths;
    // Keys are views into the rows' fields, so each distinct shown text of a column is measured
    // once.
    std::unordered_map<std::string_view, int> measured;   // columns repeat their values a lot
    for (std::size_t c = 0; c < csv.Columns.size(); ++c) {
        int widest = 0;
        measured.clear();
        for (const auto& row : csv.Rows) {
            const std::string& field = row->Field(c);
            if (field.empty())
                continue;
            const std::string_view shown = CellBytes(field);
            auto [at, added] = measured.try_emplace(shown, 0);
            if (added) {
                const std::u16string text = ToUtf16(shown);
                at->second = metrics.horizontalAdvance(
                    CutToCell(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()))));
            }
            widest = std::max(widest, at->second);
        }
        widths.push_back(ColumnWidth(widest));
    }
    return widths;
}

int TForm1::ColumnWidth(int widest)
{
    // The widest text plus 30 percent and 20 pixels, capped: a widest text of 100 pixels gives
    // 150.
    return std::min(MaxColumnWidth, static_cast<int>(std::trunc(widest * 1.3)) + 20);
}

void TForm1::FitColumnWidths()
{
    ApplyColumnWidths(widths_.Widths());
}

// ---- the list's column widths, kept as the table changes ------------------------------------

std::string_view TColumnWidths::ShownPart(std::string_view field)
{
    return CellBytes(field);
}

int TColumnWidths::Advance(const QFontMetrics& metrics, std::string_view field)
{
    const std::u16string text = ToUtf16(CellBytes(field));
    return metrics.horizontalAdvance(
        CutToCell(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()))));
}

void TColumnWidths::Measure(const TCsvData& csv, const QFont& font)
{
    font_ = font;
    const QFontMetrics metrics(font);
    // For each column, counts_ maps a width in pixels to how many non-empty cells have it, and the
    // column's width is the largest key. Counting lets Change and Remove shrink a column: with
    // {80: 3, 120: 1}, editing the 120 cell to one of 90 leaves {80: 3, 90: 1}, so the column
    // sizes for 90.
    counts_.assign(csv.Columns.size(), {});
    std::unordered_map<std::string_view, int> measured;   // columns repeat their values a lot
    for (std::size_t c = 0; c < csv.Columns.size(); ++c) {
        measured.clear();
        for (const auto& row : csv.Rows) {
            const std::string_view shown = CellBytes(row->Field(c));
            if (shown.empty())
                continue;
            auto [at, added] = measured.try_emplace(shown, 0);
            if (added)
                at->second = Advance(metrics, shown);
            ++counts_[c][at->second];
        }
    }
}

void TColumnWidths::Change(std::size_t column, std::string_view before, std::string_view after)
{
    if (column >= counts_.size())
        counts_.resize(column + 1);
    std::map<int, std::size_t>& counts = counts_[column];
    const QFontMetrics metrics(font_);
    // The old text's width loses one count, and its key goes when the count reaches zero; a width
    // not found changes nothing.
    if (!CellBytes(before).empty()) {
        const auto at = counts.find(Advance(metrics, before));
        if (at != counts.end() && --at->second == 0)
            counts.erase(at);
    }
    if (!CellBytes(after).empty())
        ++counts[Advance(metrics, after)];
}

void TColumnWidths::Remove(const TCsvRow& row)
{
    for (std::size_t c = 0; c < counts_.size(); ++c)
        Change(c, row.Field(c), std::string_view());
}

std::vector<int> TColumnWidths::Widths() const
{
    std::vector<int> widths;
    widths.reserve(counts_.size());
    for (const auto& counts : counts_)
        widths.push_back(TForm1::ColumnWidth(counts.empty() ? 0 : counts.rbegin()->first));
    return widths;
}

void TForm1::ApplyColumnWidths(const std::vector<int>& widths)
{
    for (std::size_t c = 0; c < widths.size(); ++c)
        ListView->setColumnWidth(static_cast<int>(c), widths[c]);
}

void TForm1::ListViewColumnClick(int column)
{
    if (column < 0 || column >= static_cast<int>(Model->Pictures.size()) || !TakeEditedText())
        return;
    const int old = Model->Pictures[column];
    // Marks 2 (ascending) and 1 (descending) alternate on each click, starting with 2 for a column
    // whose mark is not 2. Other columns lose their sort marks but keep their filter marks.
    Model->Pictures[column] = old == 2 ? 1 : 2;
    for (std::size_t i = 0; i < Model->Pictures.size(); ++i)
        if (static_cast<int>(i) != column && (Model->Pictures[i] == 1 || Model->Pictures[i] == 2))
            Model->Pictures[i] = -1;
    const int selected = SelectedIndex();
    // The selected row is kept by pointer and selected again at its new place after the sort.
    const TCsvRow* keep = selected >= 0 ? Csv->Visible[static_cast<std::size_t>(selected)] : nullptr;
    Model->beginResetModel();
    Csv->SortByColumn(column, old != 2);
    Model->endResetModel();
    UpdatePictures();
    if (keep) {
        const auto at = std::find(Csv->Visible.begin(), Csv->Visible.end(), keep) - Csv->Visible.begin();
        ListView->selectRow(static_cast<int>(at));
    }
}

void TForm1::BuildFilterMenu(int column)
{
    std::vector<std::string> values;
    Csv->GetDistinctValues(column, values, 30);
    FilterMenu->clear();
    const std::string& filter = Csv->Columns[static_cast<std::size_t>(column)].Filter;
    QAction* clear = FilterMenu->addAction(Q("フィルタ解除"));
    clear->setCheckable(true);
    clear->setChecked(filter.empty());
    connect(clear, &QAction::triggered, this, [this, column] { FilterClearClick(column); });
    QAction* input = FilterMenu->addAction(Q("フィルタ文字列を入力する"));
    connect(input, &QAction::triggered, this, [this, column] { FilterInputClick(column); });
    FilterMenu->addSeparator();
    for (const std::string& value : values) {
        QString caption = ToQt(value);
        // A single '&' would be read as a mnemonic mark, so it is doubled.
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* item = FilterMenu->addAction(caption);
        item->setCheckable(true);
        item->setChecked(value == filter);
        item->setData(QByteArray::fromStdString(value));
        // Each action copies its value, since the vector ends with this call.
        connect(item, &QAction::triggered, this, [this, column, value] { FilterValueClick(column, value); });
    }
    for (QAction* a : FilterMenu->actions())
        a->setProperty("column", column);
}

void TForm1::FilterValueClick(int column, const std::string& value)
{
    if (!TakeEditedText())
        return;
    Csv->SetFilter(column, value);
    RefreshList();
}

void TForm1::FilterClearClick(int column)
{
    if (!TakeEditedText())
        return;
    Csv->SetFilter(column, std::string());
    RefreshList();
}

void TForm1::FilterInputClick(int column)
{
    if (!TakeEditedText())
        return;
    const std::optional<QString> typed = AskFilterText();
    if (!typed)
        return;
    // The filter is kept in code page 932 like the table, so a typed text without that form is
    // refused.
    const std::optional<std::string> text = Platform::Cp932::FromUtf8(typed->toStdString());
    if (!text) {
        Platform::Ui().ShowMessage(Text("この文字列はこの表の文字コードで表せません。"), "Datrova",
                                   Platform::MessageIcon::Warning, Platform::MessageButtons::Ok);
        return;
    }
    Csv->SetFilter(column, *text);
    RefreshList();
}

std::optional<QString> TForm1::AskFilterText()
{
    bool ok = false;
    const QString text = QInputDialog::getText(this, QStringLiteral("Datrova"), Q("フィルタする文字列を入力してください"),
                                               QLineEdit::Normal, QString(), &ok);
    // Cancel answers nothing. An accepted empty text goes on to SetFilter as the same empty filter
    // that clearing sets.
    return ok ? std::optional<QString>(text) : std::nullopt;
}

std::optional<QString> TForm1::AskOpenFileName()
{
    QString start;
    try {
        start = QString::fromStdString(Platform::Fs::Native(DataPath));
    } catch (const std::exception&) {
        // A data folder without a native name: the dialog starts where it likes.
    }
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDirectory(start);
    dialog.setNameFilters({Q("CSV ファイル (*.csv)"), Q("すべてのファイル (*.*)")});
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

int TForm1::SelectedIndex() const
{
    const QModelIndexList rows = ListView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return -1;
    const int row = rows.first().row();
    return row < static_cast<int>(Csv->Visible.size()) ? row : -1;
}

void TForm1::ListViewSelectItem()
{
    // The selection signal is connected before the grid is created.
    if (!DetailGrid)
        return;
    const int selected = SelectedIndex();
    TCsvRow* row = selected >= 0 ? Csv->Visible[static_cast<std::size_t>(selected)] : nullptr;
    // While an edit is open, reselecting the shown row changes nothing. Selecting another row
    // first takes the editor's text; if that is refused, the list goes back to the shown row so
    // that list and grid agree.
    if (DetailGrid->Editing()) {
        // The grid goes on showing the edited row until the editor's text is in it.
        if (row == shownRow_)
            return;
        if (!TakeEditedText()) {
            SelectShownRow();
            return;
        }
    }
    shownRow_ = row;
    const int count = static_cast<int>(Csv->Columns.size());
    // The grid is rebuilt when its row count no longer matches the columns or its field cells are
    // gone, as after InstallTable empties it.
    if (DetailGrid->rowCount() != count || (count > 0 && !DetailGrid->item(count - 1, 1)))
        BuildDetailRows();
    for (int i = 0; i < count; ++i) {
        // The grid keeps the field's bytes and reads only the lines it shows.
        TFieldItem* cell = DetailGrid->FieldItem(i);
        // Signals are blocked so that filling a cell sends no model signals.
        const QSignalBlocker block(DetailGrid->model());
        cell->SetField(row ? std::string_view(row->Field(static_cast<std::size_t>(i))) : std::string_view());
        cell->setFlags(row ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable
                           : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
    DetailGrid->setEditTriggers(row ? QAbstractItemView::DoubleClicked : QAbstractItemView::NoEditTriggers);
    DetailGrid->ResetRowHeights();
    DetailGrid->GrowRows();
    DetailGrid->viewport()->update();
}

void TForm1::SelectShownRow()
{
    const auto at = std::find(Csv->Visible.begin(), Csv->Visible.end(), shownRow_);
    if (shownRow_ && at != Csv->Visible.end())
        ListView->selectRow(static_cast<int>(at - Csv->Visible.begin()));
}

void TForm1::GridEditSetEditText(int row, int column, const QString& value)
{
    // An editor hands its text over when it loses the focus, also to the progress box of a save:
    // the table changes only once no work reads it.
    WaitForWork();
    // The edit belongs to the row the grid shows, which may differ from the selection by now.
    TCsvRow* target = shownRow_;
    // A grid row is a table column, so row must name an existing column and column must be the
    // field column.
    if (!target || column != 1 || row < 0 || row >= static_cast<int>(Csv->Columns.size()))
        return;
    const std::optional<std::string> text = Platform::Cp932::FromUtf8(value.toStdString());
    if (!text) {
        Platform::Ui().ShowMessage(Text("この文字列はこの表の文字コードで表せません。"), "Datrova",
                                   Platform::MessageIcon::Warning, Platform::MessageButtons::Ok);
        return;
    }
    // An unchanged text records no change and leaves Save as it is.
    if (target->Field(static_cast<std::size_t>(row)) == *text)
        return;
    // The old shown part is copied because SetField replaces the field that a view would point
    // into.
    const std::string shownBefore(TColumnWidths::ShownPart(target->Field(static_cast<std::size_t>(row))));
    // What SetField answers reaches NoteEdit as the column's previous text, and the width counts
    // then move from the old text to the new one.
    NoteEdit(target, static_cast<std::size_t>(row), Csv->SetField(*target, row, *text));
    widths_.Change(static_cast<std::size_t>(row), shownBefore, *text);
    {
        const QSignalBlocker block(DetailGrid->model());
        DetailGrid->FieldItem(row)->SetField(*text);
    }
    DetailGrid->GrowRows();
    DetailGrid->viewport()->update();
    // The list's cell, where the list shows the row (it is the selected one unless the program
    // changed the selection meanwhile).
    int visible = SelectedIndex();
    if (visible < 0 || Csv->Visible[static_cast<std::size_t>(visible)] != target) {
        const auto at = std::find(Csv->Visible.begin(), Csv->Visible.end(), target);
        visible = at == Csv->Visible.end() ? -1 : static_cast<int>(at - Csv->Visible.begin());
    }
    if (visible >= 0) {
        // The list cell is at the row's visible place, and at column row, since grid rows are
        // table columns.
        const QModelIndex changed = Model->index(visible, row);
        emit Model->dataChanged(changed, changed);
    }
    FitColumnWidths();
    MarkChanged();
}

void TForm1::ActionDeleteDataExecute()
{
    if (!TakeEditedText())
        return;
    const int selected = SelectedIndex();
    if (selected < 0)
        return;
    TCsvRow* deleted = Csv->Visible[static_cast<std::size_t>(selected)];
    Model->beginResetModel();
    // Order matters: the width counts read the row's fields, NoteDelete then moves them out, and
    // only then does the table delete the row.
    widths_.Remove(*deleted);
    NoteDelete(deleted);
    Csv->DeleteRow(deleted);
    Model->endResetModel();
    // Example: with 5 visible rows, deleting index 2 selects the row that moved into index 2.
    // Deleting index 4 leaves no selection, with the list scrolled to the new last row.
    const int count = static_cast<int>(Csv->Visible.size());
    if (count > 0)
        ListView->scrollTo(Model->index(std::min(selected, count - 1), 0));
    // The selection stays at its place: the row after the deleted one, or none after the last.
    if (selected < count)
        ListView->selectRow(selected);
    ListViewSelectItem();
    MarkChanged();
}

bool TForm1::Save()
{
    if (!TakeEditedText())
        return false;
    // Asked for while other work runs (a save among them), it waits for that work first, and
    // writes nothing when that work saved every change.
    WaitForWork();
    // Settling after the wait shows whether earlier work already saved every change; if so, Save
    // is disabled and nothing is written.
    SettleSaveState();
    if (!ActionSave->isEnabled())
        return true;
    if (!MayOverwrite(false))
        return false;
    // The file is replaced atomically: a failed save leaves the previous file as it was.
    const std::uint64_t at = changes_;
    // The worker records the count the save covers, and SettleSaveState applies it on the UI
    // thread, so edits counted later stay to be saved. A failed save records nothing, and Save
    // stays enabled.
    const std::optional<std::string> error = RunOffUiThread(Q("保存しています…"), [this, at](TProgress&) {
        Csv->SaveToFile(Csv->FileName);
        savedAt_.store(static_cast<std::int64_t>(at));
    });
    if (error) {
        ShowError(*error);
        return false;
    }
    SettleSaveState();
    ReportBackup();
    return true;
}

bool TForm1::MayOverwrite(bool merging)
{
    const std::string shown = Platform::Fs::Shown(Csv->FileName);
    // A file changed on disk offers three ways: Yes reads it again and makes this window's edits
    // on it, No writes this window's table over it, and any other answer stops. After Yes, Csv is
    // the table read again.
    if (Csv->ChangedOnDisk()) {
        switch (Platform::Ui().ShowMessage(
            shown + Text(" は読み込んだ後でほかのプログラムに変更されています。\nファイルを読み込み直して、この画面での変更を加えますか？\n(「いいえ」: この画面の内容で上書きします)"),
            "Datrova", Platform::MessageIcon::Question, Platform::MessageButtons::YesNoCancel)) {
        case Platform::MessageResult::Yes:
        case Platform::MessageResult::Ok:
            if (!ReloadKeepingChanges())
                return false;
            break;
        case Platform::MessageResult::No:
            break;
        default:
            return false;
        }
    }
    // A read-only file is written only on an explicit Yes; the default answer is No.
    if (IsReadOnly(Csv->FileName)) {
        const char* question = merging ? " は読み取り専用です。更新データをマージして上書きしますか？" : " は読み取り専用です。上書きしますか？";
        if (Platform::Ui().ShowMessage(shown + Text(question), "Datrova", Platform::MessageIcon::Question,
                                       Platform::MessageButtons::YesNoDefaultNo) != Platform::MessageResult::Yes)
            return false;
    }
    return true;
}

bool TForm1::ReloadKeepingChanges()
{
    std::vector<TRowChange> changes;
    changes.reserve(edited_.size());
    for (const TEditedRow& row : edited_)
        changes.push_back({row.Before(), row.Row ? std::optional<std::vector<std::string>>(row.Row->Fields) : std::nullopt});
    auto fresh = std::make_unique<TCsvData>();
    const std::string path = Csv->FileName;
    const QFont font = ListView->font();
    TColumnWidths widths;
    std::size_t missed = 0;
    std::vector<TCsvRow*> changed;
    const std::optional<std::string> error = RunOffUiThread(Q("読み込んでいます…"), [&](TProgress& progress) {
        fresh->LoadFromFile(path, [&progress](std::size_t done, std::size_t total) {
            progress.Total.store(total);
            progress.Done.store(done);
        });
        // Widths are measured only when every change was made, since otherwise the table read
        // again is discarded.
        missed = ReplayChanges(*fresh, changes, &changed);
        if (missed == 0)
            widths.Measure(*fresh, font);
    });
    if (error) {
        ShowError(*error);
        return false;
    }
    // When any change cannot be made, nothing is installed or written. The window keeps its table
    // and edits, and the caller's save or merge stops.
    if (missed > 0) {
        Platform::Ui().ShowMessage(Text("ファイルを読み込み直すと、この画面での変更のうち ") + std::to_string(missed) +
                                       Text(" 件を加えられません (ほかのプログラムがその行を変更または削除しています)。ファイルには何も書き込んでいません。"),
                                   "Datrova", Platform::MessageIcon::Warning, Platform::MessageButtons::Ok);
        return false;
    }
    // The columns keep their filters, and the list its selected row.
    for (std::size_t c = 0; c < std::min(fresh->Columns.size(), Csv->Columns.size()); ++c)
        fresh->Columns[c].Filter = Csv->Columns[c].Filter;
    const std::optional<std::vector<std::string>> shown =
        shownRow_ ? std::optional<std::vector<std::string>>(shownRow_->Fields) : std::nullopt;
    InstallTable(std::move(fresh), std::move(widths));
    // The changes are still to be saved, now as changes of the rows read again (which had the
    // fields each change found, so the texts kept for them still hold).
    for (std::size_t i = 0; i < edited_.size(); ++i)
        edited_[i].Row = changed[i];
    IndexEditedRows();
    if (shown) {
        const auto at = std::find_if(Csv->Visible.begin(), Csv->Visible.end(),
                                     [&shown](const TCsvRow* row) { return row->Fields == *shown; });
        if (at != Csv->Visible.end())
            ListView->selectRow(static_cast<int>(at - Csv->Visible.begin()));
    }
    return true;
}

void TForm1::ReportBackup()
{
    if (!Csv->BackupFailure.empty())
        Platform::Ui().ShowMessage(Text("ファイルは保存しましたが、バックアップを作成できませんでした: ") + Csv->BackupFailure, "Datrova",
                                   Platform::MessageIcon::Warning, Platform::MessageButtons::Ok);
}

bool TForm1::TakeEditedText()
{
    // Without a grid there is no editor to end. Otherwise the grid's EndEditing decides, and false
    // stops the caller.
    return !DetailGrid || DetailGrid->EndEditing();
}

std::size_t TForm1::EditedPlace(TCsvRow* row)
{
    // There is one entry per row, and editedAt_ maps a row to its place in edited_. Last is
    // changes_ + 1 because MarkChanged counts this change next: with changes_ at 7, Last is 8, so
    // a save recorded at 7 keeps the entry and one at 8 drops it.
    const auto [at, added] = editedAt_.try_emplace(row, edited_.size());
    if (added)
        edited_.push_back({row, {}, {}, 0});
    edited_[at->second].Last = changes_ + 1;   // the change MarkChanged counts next
    return at->second;
}

void TForm1::NoteEdit(TCsvRow* row, std::size_t column, std::string previous)
{
    TEditedRow& edited = edited_[EditedPlace(row)];
    // Only a column's first previous text since the last save is kept, so Saved holds the file's
    // text however often the column changes.
    for (const auto& [changed, text] : edited.Saved)
        if (changed == column)
            return;   // the text of the last save is kept already
    edited.Saved.emplace_back(column, std::move(previous));
}

void TForm1::NoteDelete(TCsvRow* row)
{
    TEditedRow& edited = edited_[EditedPlace(row)];
    // The fields are moved out of the row, which the table deletes next, and the saved texts are
    // put back, so Deleted is the row as the file has it. The entry stays in edited_ so that a
    // replay deletes that row.
    std::vector<std::string> fields = std::move(row->Fields);
    for (auto& [column, text] : edited.Saved) {
        if (fields.size() <= column)
            fields.resize(column + 1);
        fields[column] = std::move(text);
    }
    edited.Saved.clear();
    edited.Deleted = std::move(fields);
    edited.Row = nullptr;
    editedAt_.erase(row);
}

std::vector<std::string> TForm1::TEditedRow::Before() const
{
    // Before is the row as of the last save: the current fields with each saved text put back,
    // widened where a saved column lies past them.
    if (!Row)
        return Deleted;
    std::vector<std::string> fields = Row->Fields;
    for (const auto& [column, text] : Saved) {
        if (fields.size() <= column)
            fields.resize(column + 1);
        fields[column] = text;
    }
    return fields;
}

void TForm1::IndexEditedRows()
{
    editedAt_.clear();
    for (std::size_t i = 0; i < edited_.size(); ++i)
        if (edited_[i].Row)
            editedAt_.emplace(edited_[i].Row, i);
}

void TForm1::MarkChanged()
{
    ++changes_;
    saveForEditor_ = false;
    ActionSave->setEnabled(true);
}

void TForm1::SettleSaveState()
{
    // The mark is taken once (-1 afterwards), since the worker sets it and only the UI thread
    // applies it. Example: entries with Last 5, 8 and 9 and a save at 8 leave only the 9 entry,
    // and Save stays enabled unless changes_ is 8.
    const std::int64_t at = savedAt_.exchange(-1);
    if (at < 0)
        return;
    // The changes up to `at` are in the file: only rows changed since are still to be changed
    // again on a file that another program writes. (A row changed while the save ran, which only
    // the program itself can do, keeps its fields from before the save: the file read again then
    // has other fields there, and the window says that the change could not be made.)
    const auto saved = static_cast<std::uint64_t>(at);
    std::erase_if(edited_, [saved](const TEditedRow& row) { return row.Last <= saved; });
    IndexEditedRows();
    if (saved == changes_)
        ActionSave->setEnabled(false);
}

void TForm1::ActionSaveExecute()
{
    if (!Csv->FileName.empty())
        Save();
}

void TForm1::ActionUpdateExecute()
{
    if (Csv->FileName.empty())
        return;
    MergeUpdateFile(UpdatePathOf(Csv->FileName));
}

void TForm1::ActionOpenExecute()
{
    // The edit first, before the dialog takes the focus.
    if (!TakeEditedText())
        return;
    const std::optional<QString> name = AskOpenFileName();
    if (!name)
        return;
    // FromNative throws for a name without a code page 932 form; the player sees why, and nothing
    // opens.
    try {
        OpenFile(Platform::Fs::FromNative(name->toStdString()));
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

void TForm1::ActionGetExecute()
{
    const int selected = SelectedIndex();
    if (selected < 0)
        return;
    const std::string& name = Csv->Visible[static_cast<std::size_t>(selected)]->Field(0);
    const std::optional<std::vector<std::string>> macro = GetMacro(name);
    if (!macro) {
        Platform::Ui().ShowMessage(Text("この項目は複数行なので Karvel に送信できません。"), "Datrova",
                                   Platform::MessageIcon::Warning, Platform::MessageButtons::Ok);
        return;
    }
    SendToClient(*macro);
}

void TForm1::SendToClient(const std::vector<std::string>& lines)
{
    // While the client starts, the window keeps repainting.
    const bool sent = link_ && SendMacro(*link_, lines, ClientFolder + "Karvel", [] {
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    // Without a link, or after a failed send, the message says the client is not running. The
    // program started is ClientFolder + "Karvel".
    if (!sent)
        Platform::Ui().ShowMessage(Text("Karvel が起動していないので送信できません。"), "Datrova",
                                   Platform::MessageIcon::Warning, Platform::MessageButtons::Ok);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // What the cell editor holds is a change like any other: the question below sees it. A text
    // that cannot go into the table keeps the window open.
    if (!TakeEditedText()) {
        event->ignore();
        return;
    }
    // A close that comes while work runs off the UI thread (a save, a merge, a load) waits for
    // it, so that the question below sees what that work saved. When the work failed, the window
    // stays and shows why.
    if (const std::shared_ptr<TJob> job = WaitForWork()) {
        // The job waited for tells how the work ended. After a failure the window stays open, and
        // the code that started the work shows why.
        SettleSaveState();
        if (job->Failed) {
            event->ignore();
            return;
        }
    }
    if (AskToSave())
        event->accept();
    else
        event->ignore();
}

}  // namespace Datrova
