// CDialog: the base of our dialogs, built as their templates describe:
// caption, size and controls in dialog units of the template font, control
// ids as object names, OK/Cancel ending the dialog with IDOK/IDCANCEL, and
// DoModal running through a seam that tests can take over.
#pragma once

#include "widgets/DialogUnits.h"
#include "widgets/WinUi.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>

class QLabel;
class QPushButton;
class QTimerEvent;

using UINT_PTR = std::uintptr_t;

class CDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CDialog(QWidget* pParent = nullptr);

    // Runs the dialog modally and returns what it ended with (EndDialog).
    int DoModal();
    void EndDialog(int nResult) { done(nResult); }

    // The control with this id (its object name), or null.
    QWidget* GetDlgItem(int nID) const;
    const CDialogUnits& DialogUnits() const { return m_units; }

    // OnInitDialog runs once, before the dialog is first shown; then the
    // controls without a name are named after the text beside them
    // (NameControlsAfterLabels), and when it returned TRUE, the first
    // control of the tab order gets the focus.
    void EnsureInitDialog();

    // Qt's accept and reject (Enter, Escape, the close box) go through
    // OnOK and OnCancel, as the platform's dialogs do.
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

    // Timers as the platform numbers them: OnTimer gets nIDEvent. Setting an
    // id that runs restarts it with the new period.
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse);
    BOOL KillTimer(UINT_PTR nIDEvent);

protected:
    // Caption, size in dialog units and font of the template. A pop-up with
    // a caption, a close box and a fixed-size frame.
    void SetTemplate(const QString& strCaption, int nDluWidth, int nDluHeight,
                     const QString& strFontFace, int nPointSize);

    // Controls of the template, placed in dialog units. The control id
    // becomes the object name (none for -1).
    QLabel* AddStatic(int nID, const QString& strText, DWORD dwStyle, int x, int y, int cx, int cy);
    // An icon control shows its picture at its own size at the given place.
    QLabel* AddIcon(int nID, const QPixmap& pixmap, int x, int y, int cx, int cy);
    // Id 1 runs OnOK and id 2 OnCancel; other ids are the owner's to connect.
    QPushButton* AddButton(int nID, const QString& strText, bool bDefault, int x, int y, int cx,
                           int cy);
    static void SetDlgItemId(QWidget* pControl, int nID);
    void FocusFirstTabStop();

    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    virtual void OnTimer(UINT_PTR /*nIDEvent*/) {}

    void showEvent(QShowEvent* event) override;
    void timerEvent(QTimerEvent* pEvent) override;

private:
    CDialogUnits m_units{1, 1};
    bool m_bInitDone = false;
    // Qt's timer ids -> the ids OnTimer is given.
    std::map<int, UINT_PTR> m_mapTimers;
};

// Replaces the way DoModal runs a dialog; returns the previous runner. An
// empty runner restores the real modal loop (QDialog::exec).
using ModalRunner = std::function<int(CDialog& dialog)>;
ModalRunner SetModalRunner(ModalRunner runner);
