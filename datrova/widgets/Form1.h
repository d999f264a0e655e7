// Datrova's window: the open table as a list with per-column sorts and filters, the selected
// row in the detail grid, deletes, the merge of the client's update rows, saving, and "拾う",
// which sends the selected item to the client.
#pragma once

#include "datrova/ClientLink.h"
#include "datrova/CsvData.h"
#include "datrova/Folders.h"
#include "datrova/TableChanges.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QFontMetrics>
#include <QMainWindow>

#include <boost/scoped_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

class QAction;
class QMenu;
class QSplitter;
class QTableView;

namespace Datrova {

class TQorGrid;

// The list's model over the table's visible rows.
class TCsvModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TCsvModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    TCsvData* Csv = nullptr;
    std::vector<int> Pictures;   // per column: -1 none, 0 filtered, 1 descending, 2 ascending

    using QAbstractTableModel::beginResetModel;
    using QAbstractTableModel::endResetModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
};

// The list's column widths (FitColumnWidths): for each column the widest text that a cell of it
// shows, over all rows of the table. A whole table is measured once (on any thread: the font's
// metrics serve any thread); after that an edit or a delete measures only the texts it changes,
// so it costs the same on a table of any size. The widths are always those that measuring
// every row gives (TForm1::ColumnWidths).
class TColumnWidths {
public:
    void Measure(const TCsvData& csv, const QFont& font);
    // A field of the column changes from `before` to `after` (whole fields or what a cell shows
    // of them, ShownPart).
    void Change(std::size_t column, std::string_view before, std::string_view after);
    // The row leaves the table.
    void Remove(const TCsvRow& row);
    std::vector<int> Widths() const;

    // What a list cell shows of a field, as bytes (see TForm1::ListText): a copy of it stands
    // for the field here.
    static std::string_view ShownPart(std::string_view field);

private:
    static int Advance(const QFontMetrics& metrics, std::string_view field);

    QFont font_;
    // Per column: the advances of the fields that show something, and how many fields have each.
    std::vector<std::map<int, std::size_t>> counts_;
};

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    TForm1(const TFolders& folders, std::shared_ptr<TClientLink> link, QWidget* parent = nullptr);
    ~TForm1() override;

    boost::scoped_ptr<TCsvData> Csv;
    TQorGrid* DetailGrid = nullptr;
    std::string ClientFolder;
    std::string DataPath;

    QTableView* ListView = nullptr;
    TCsvModel* Model = nullptr;
    QMenu* FilterMenu = nullptr;
    QMenu* ContextMenu = nullptr;
    QAction* ActionNewCreate = nullptr;
    QAction* ActionOpen = nullptr;
    QAction* ActionSave = nullptr;
    QAction* ActionSaveAs = nullptr;
    QAction* ActionClose = nullptr;
    QAction* ActionAddData = nullptr;
    QAction* ActionDeleteData = nullptr;
    QAction* ActionUpdate = nullptr;
    QAction* ActionGet = nullptr;

    // Opens a table (code page 932 path): asks about unsaved changes first; a table that fails
    // to load leaves the open one as it was. False when nothing was opened. The client's update
    // rows are merged at once, into a read-only table only when the player says so.
    bool OpenFile(const std::string& path);
    // Opens the first of the program's arguments (native, after its name) that is not empty and
    // does not begin with '-'.
    void OpenCommandLine(const QStringList& arguments);
    void MergeUpdateFile(const std::string& updatePath);
    void BuildColumns();
    // The detail grid's rows, one a column, keeping the list's column marks.
    void BuildDetailRows();
    void RefreshList();
    void FitColumnWidths();
    void BuildFilterMenu(int column);
    void ListViewColumnClick(int column);
    // The detail grid's field column takes the grid's width less the names column and 21 pixels.
    void FormResize();
    // The selected item's visible row; -1 when none.
    int SelectedIndex() const;
    // The detail grid shows the selected row. While a cell's editor keeps a text that the table
    // cannot hold, the selection stays on the edited row.
    void ListViewSelectItem();
    // A field of the row the detail grid shows (grid row `row`) takes the text of its cell.
    void GridEditSetEditText(int row, int column, const QString& value);
    void SendToClient(const std::vector<std::string>& lines);

    void ActionOpenExecute();
    void ActionSaveExecute();
    // Saves the table on a worker thread (after a save that is running has ended), once the
    // player has agreed to write over a file that another program changed since it was read, or
    // over a read-only one (MayOverwrite); a failure shows its message and keeps the previous
    // file, and a backup that could not be made is reported. True when saved.
    bool Save();
    void ActionDeleteDataExecute();
    void ActionUpdateExecute();
    void ActionGetExecute();

    // The list's column widths as FitColumnWidths computes them, for the table's rows: every
    // row measured (TColumnWidths keeps the same widths as the table changes).
    static std::vector<int> ColumnWidths(const TCsvData& csv, const QFont& font);
    // From the measured widest text of a column.
    static int ColumnWidth(int widest);
    static QString ToQt(const std::string& cp932);
    // What a list cell shows of a field: the text up to its first line break, and at most
    // ListCellChars characters of it.
    static QString ListText(const std::string& cp932);
    static constexpr int ListCellChars = 1024;
    // The widest a list column gets.
    static constexpr int MaxColumnWidth = 32767;

protected:
    // Dialogs that tests replace.
    virtual std::optional<QString> AskFilterText();
    virtual std::optional<QString> AskOpenFileName();

    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FilterValueClick(int column, const std::string& value);
    void FilterClearClick(int column);
    void FilterInputClick(int column);
    void ShowError(const std::string& message);
    // Asks about unsaved changes: true when the caller may go on (saved or dropped).
    bool AskToSave();
    // A field of the row changed from `previous`: the first change of each field since the last
    // save keeps the text it had.
    void NoteEdit(TCsvRow* row, std::size_t column, std::string previous);
    // The row is about to be deleted: its fields as they were at the last save go with the note.
    void NoteDelete(TCsvRow* row);
    // The row's place in edited_, made when it has none.
    std::size_t EditedPlace(TCsvRow* row);
    // A change of the table that a save has yet to write.
    void MarkChanged();
    // editedAt_ anew from edited_.
    void IndexEditedRows();
    // An open cell editor hands its text to its row now: every road that saves, replaces,
    // reorders or ends the table (open, merge, save, delete, sort, filter, another row, close)
    // takes it first, while the grid still shows the row that was edited. False when the text
    // cannot go into the table: the player was told, the editor keeps the text, and the road
    // goes no further.
    bool TakeEditedText();
    // The list selects the row the detail grid shows.
    void SelectShownRow();
    // Once a save of the open table has ended: nothing is left to save when nothing changed
    // since it began.
    void SettleSaveState();
    // Before the table is written over its file: when another program changed the file since it
    // was read, asks whether to read it again and make this window's changes on it (done here)
    // or to write over it; when the file is read-only, asks whether to write over it. False when
    // nothing may be written.
    bool MayOverwrite(bool merging);
    // Reads the table's file again and makes the changes of this window on it; when some cannot
    // be made (another program changed or deleted their rows), says so and keeps the table.
    bool ReloadKeepingChanges();
    // The table the window shows from now on, with its columns' widths.
    void InstallTable(std::unique_ptr<TCsvData> table, TColumnWidths widths);
    // Tells the player when the last save could not copy the previous file into the backup folder.
    void ReportBackup();
    void UpdatePictures();

    // Progress of work off the UI thread: Done of Total, a busy bar while Total is 0.
    struct TProgress {
        std::atomic<std::size_t> Done{0}, Total{0};
    };
    // Work running off the UI thread: its done mark, and whether it threw (set before the mark).
    struct TJob {
        std::atomic<bool> Done{false};
        bool Failed = false;
    };
    // Waits (serving events other than input) until the work that runs off the UI thread, if
    // any, has ended, and answers it.
    std::shared_ptr<TJob> WaitForWork();
    // Runs `work` on a thread of its own. Meanwhile the UI thread goes on painting and serving
    // its timers (input waits until the work has ended), and work that takes a while shows
    // `label` with its progress. Work asked for meanwhile (from an event that is no input)
    // first waits for the running work, so two never run at once. The error message when
    // `work` threw.
    std::optional<std::string> RunOffUiThread(const QString& label, const std::function<void(TProgress&)>& work);

    // What a merge of the update file brought, found off the UI thread.
    struct TMergeOutcome {
        std::optional<int> Merged;          // rows inserted; nothing without an update file
        std::size_t Kept = 0;               // records too wide for any table, left in the file
        std::optional<std::string> Error;   // the merge or its save failed
        TColumnWidths Widths;               // the list's column widths afterwards
    };
    // Merges the update file into the table and measures the list's column widths (the font's
    // metrics serve any thread). Runs on a worker.
    static void MergeAndMeasure(TCsvData& table, const std::string& updatePath, const QFont& font,
                                TMergeOutcome& outcome);
    // The UI's part after a merge: the save state and the box about records kept back.
    void MergeDone(const TMergeOutcome& outcome, const std::string& updatePath);
    void ApplyColumnWidths(const std::vector<int>& widths);

    std::shared_ptr<TClientLink> link_;
    // The work running off the UI thread, if any.
    std::shared_ptr<TJob> running_;
    TColumnWidths widths_;
    // Changes of the open table so far; a save that began after `changes_` of them stores that
    // number in savedAt_ once it has written them (-1: no save ended since SettleSaveState).
    std::uint64_t changes_ = 0;
    std::atomic<std::int64_t> savedAt_{-1};
    // The rows changed since the last save, to be changed again on a file that another program
    // wrote meanwhile: the row (none once deleted), the text each changed field had at the last
    // save (the row's other fields still have theirs), a deleted row's fields as they were then,
    // and the number of the row's last change. Nothing of the row is copied: a field keeps the
    // text its change replaced, a deleted row its fields.
    struct TEditedRow {
        TCsvRow* Row = nullptr;
        std::vector<std::pair<std::size_t, std::string>> Saved;
        std::vector<std::string> Deleted;
        std::uint64_t Last = 0;

        // The row's fields at the last save.
        std::vector<std::string> Before() const;
    };
    std::vector<TEditedRow> edited_;
    std::unordered_map<const TCsvRow*, std::size_t> editedAt_;   // a row's place in edited_
    // 上書き保存 (enabled while the table holds a change no save has written) is enabled only
    // for the edit in the open cell editor.
    bool saveForEditor_ = false;
    // The row the detail grid shows (of Csv's rows), or none.
    TCsvRow* shownRow_ = nullptr;
};

}  // namespace Datrova
