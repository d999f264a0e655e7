// The main window's list window: a check list box that draws the server's markup above the
// buttons "O K", "Cancel", "More" and "書き出し". The active character's list mode fills it
// and shows it when the server answers with a numbered list; the player ticks entries and
// answers. Every answer goes to the active character as one line.
//
// It is the process's classListSelectionWindow: it installs itself in Neighbours when made
// and removes itself before it goes. Main thread only.
#pragma once

#include "client/characters/Neighbours.h"
#include "controls/widgets/QorListBox.h"

#include <QPointer>

#include <functional>

#include <string>

namespace Qor {

class classConfigEx;

class TListWindow : public classListBoxWindow<classQorCheckListBox>, public classListSelectionWindow {
public:
    // The file the write-out button writes, in the program folder (code page 932).
    static const std::string ExportFileName;

    // A hidden window over `parent` (the character tabs), at most `maxWidth` wide, anchored
    // at the right side of the log.
    TListWindow(QWidget* parent, classConfigEx& config, int maxWidth);
    ~TListWindow() override;

    // The log's area within the parent: the window stands against one of its sides, as
    // high as it is. Without one, the parent's whole inside counts.
    void SetLogArea(QWidget* area);
    // Aligned beside the log (alLeft or alRight: the log gives up the window's width while
    // the window shows), or not (alNone: it floats by its anchor side, SetAnchorAlign).
    void SetAlign(TAlign side);
    TAlign GetAlign() const { return align_; }
    // The tab control changed its size: at most the main window's width - 100 wide, at least
    // 300, fitted to the widest entry, back against its side.
    void TabAreaResized(int mainWindowWidth);
    // Back against the side it is anchored or aligned to; then repainted.
    void Invalidate() override;

    // What a player decides (the buttons; OK also on a double click and the list keys).
    // OK: the ticked numbers ("2 5 "), "." when none; the More entry alone when ticked.
    void Ok();
    // ".": the server leaves the list.
    void Cancel();
    // Asks for the next page: the More number; the button stays disabled until the list
    // mode enables it with the next page.
    void More();
    // Writes the active character's list to ExportFileName; sends nothing.
    void Export();

    // Run when the window hides while it holds its main window's focus (the box, or a button
    // a click focused): the owner gives the focus back to the game keys. Without it the focus
    // would go on to the next widget of the window's chain, whose keys the game keys ignore.
    std::function<void()> OnHiddenWithFocus;

    TSpeedButton* OkButton() const { return ok_; }
    TSpeedButton* CancelButton() const { return cancel_; }
    TSpeedButton* MoreButton() const { return more_; }
    TSpeedButton* ExportButton() const { return export_; }

    // ---- classListSelectionWindow ----
    void BeginUpdate() override { List->BeginUpdate(); }
    void EndUpdate() override { List->EndUpdate(); }
    int Count() const override { return List->Count(); }
    void Clear() override { List->Clear(); }
    void ReplaceItem(int index, const std::string& text) override { List->ReplaceItem(index, text); }
    void AddItem(const std::string& text) override { List->AddItem(text); }
    void PrepareItem(const std::string& text) override { List->PrepareItem(text); }
    void SetChecked(int index, bool checked) override { List->SetChecked(index, checked); }
    int WidestItemWidth() const override { return List->WidestItem; }
    // Keeps the right edge against the parent's.
    void FitWidth(int width) override;
    void SetTopIndex(int index) override { List->SetTopIndex(index); }
    void Show() override;
    void Hide() override;
    void Redraw() override { List->Redraw(); }
    void SetMoreEnabled(bool enabled) override;
    int MoreTag() const override { return moreTag_; }
    void SetMoreTag(int tag) override { moreTag_ = tag; }
    bool Visible() const override { return isVisible(); }
    int ItemIndex() const override { return List->currentRow(); }
    void SetItemIndex(int index) override { List->setCurrentRow(index); }
    bool IsChecked(int index) const override { return List->Checked(index); }
    void FocusBox() override { List->setFocus(Qt::OtherFocusReason); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Puts the window against its side of the log area and gives the aligned window its room.
    void Place();
    // One line to the active character (LF added); nothing without one.
    static void Send(const std::string& text);

    TSpeedButton* ok_ = nullptr;
    TSpeedButton* cancel_ = nullptr;
    TSpeedButton* more_ = nullptr;
    TSpeedButton* export_ = nullptr;
    int moreTag_ = 0;
    QPointer<QWidget> logArea_;
    TAlign align_ = alNone;
    bool placing_ = false;
};

}  // namespace Qor
