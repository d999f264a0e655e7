// Datrova's window: the open table as a list with per-column sorts and filters, the selected
// row in the detail grid, deletes, the merge of the client's update rows, saving, and "拾う",
// which sends the selected item to the client.
#pragma once

#include "datrova/ClientLink.h"
#include "datrova/CsvData.h"
#include "datrova/Folders.h"

#include <QAbstractTableModel>
#include <QMainWindow>

#include <boost/scoped_ptr.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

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
    // to load leaves the open one as it was. False when nothing was opened.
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
    void ListViewSelectItem();
    void GridEditSetEditText(int row, int column, const QString& value);
    void SendToClient(const std::vector<std::string>& lines);

    void ActionOpenExecute();
    void ActionSaveExecute();
    // Saves the table on a worker thread (after a save that is running has ended); a failure
    // shows its message and keeps the previous file. True when saved.
    bool Save();
    void ActionDeleteDataExecute();
    void ActionUpdateExecute();
    void ActionGetExecute();

    // The list's column widths as FitColumnWidths computes them, for the table's rows.
    static std::vector<int> ColumnWidths(const TCsvData& csv, const QFont& font);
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
    void UpdatePictures();

    // Progress of work off the UI thread: Done of Total, a busy bar while Total is 0.
    struct TProgress {
        std::atomic<std::size_t> Done{0}, Total{0};
    };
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
        std::vector<int> Widths;            // the list's column widths afterwards
    };
    // Merges the update file into the table and measures the list's column widths (the font's
    // metrics serve any thread). Runs on a worker.
    static void MergeAndMeasure(TCsvData& table, const std::string& updatePath, const QFont& font,
                                TMergeOutcome& outcome);
    // The UI's part after a merge: the save state and the box about records kept back.
    void MergeDone(const TMergeOutcome& outcome, const std::string& updatePath);
    void ApplyColumnWidths(const std::vector<int>& widths);

    std::shared_ptr<TClientLink> link_;
    // The done mark of the work running off the UI thread, if any.
    std::shared_ptr<std::atomic<bool>> running_;
};

}  // namespace Datrova
