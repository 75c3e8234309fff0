/*
 * Builds dialogs the way their templates describe them. Controls are placed by converting dialog
 * units to pixels through m_units, and they are found again by their id, which is stored as the
 * object name. Initialisation runs once, from DoModal or from the first showEvent, whichever comes
 * first. The modal loop can be replaced by a static runner. Timers keep the caller's ids by
 * mapping Qt's timer ids back to them in m_mapTimers, which SetTimer, KillTimer and timerEvent all
 * share.
 */
#include "widgets/Dialog.h"

#include "widgets/Accessible.h"

#include <QLabel>
#include <QPushButton>
#include <QTimerEvent>

namespace
{
ModalRunner& Runner()
{
    // A function-local static: it is created on first use, and every dialog shares it.
    static ModalRunner runner;
    return runner;
}
} // namespace

ModalRunner SetModalRunner(ModalRunner runner)
{
    // The old runner is handed back so that a test can put it back when it is done.
    ModalRunner previous = std::move(Runner());
    Runner() = std::move(runner);
    return previous;
}

CDialog::CDialog(QWidget* pParent) : QDialog(pParent)
{
    // Measured from the inherited font; SetTemplate measures again after it changes the font.
    m_units = CDialogUnits(font());
}

int CDialog::DoModal()
{
    // A set runner replaces both steps below, so OnInitDialog runs only if the runner shows the
    // dialog or calls EnsureInitDialog itself.
    if (Runner())
        return Runner()(*this);
    EnsureInitDialog();
    return exec();
}

QWidget* CDialog::GetDlgItem(int nID) const
{
    // findChild searches all descendants and returns one match even when ids are duplicated.
    return findChild<QWidget*>(QString::number(nID));
}

void CDialog::EnsureInitDialog()
{
    if (m_bInitDone)
        return;
    // The flag is set before OnInitDialog, so a show triggered from inside it does not start
    // initialisation again.
    m_bInitDone = true;
    const BOOL bFocusFirst = OnInitDialog();
    // Named before anything takes the focus, so the first control is announced by its name.
    NameControlsAfterLabels(this);
    if (bFocusFirst)
        FocusFirstTabStop();
}

void CDialog::FocusFirstTabStop()
{
    // The first control in the tab order that the keyboard can reach now.
    for (QWidget* pWidget = nextInFocusChain(); pWidget && pWidget != this;
         pWidget = pWidget->nextInFocusChain())
    {
        if (pWidget->window() == this && (pWidget->focusPolicy() & Qt::TabFocus) &&
            pWidget->isVisibleTo(this) && pWidget->isEnabled())
        {
            pWidget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void CDialog::showEvent(QShowEvent* event)
{
    EnsureInitDialog();
    QDialog::showEvent(event);
}

void CDialog::SetTemplate(const QString& strCaption, int nDluWidth, int nDluHeight,
                          const QString& strFontFace, int nPointSize)
{
    setFont(TemplateFont(strFontFace, nPointSize));
    // This must come after setFont, because setFixedSize below converts with these units.
    m_units = CDialogUnits(font());
    setWindowTitle(strCaption);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(m_units.Size(nDluWidth, nDluHeight));
    setModal(true);
}

void CDialog::SetDlgItemId(QWidget* pControl, int nID)
{
    if (pControl && nID != -1)
        pControl->setObjectName(QString::number(nID));
}

QLabel* CDialog::AddStatic(int nID, const QString& strText, DWORD dwStyle, int x, int y, int cx,
                           int cy)
{
    auto* pLabel = new QLabel(this);
    pLabel->setTextFormat(Qt::PlainText);
    pLabel->setText(strText);
    // SS_CENTERIMAGE centres vertically; any type other than centre or right aligns left.
    Qt::Alignment align = (dwStyle & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop;
    if ((dwStyle & SS_TYPEMASK) == SS_CENTER)
        align |= Qt::AlignHCenter;
    else if ((dwStyle & SS_TYPEMASK) == SS_RIGHT)
        align |= Qt::AlignRight;
    else
        align |= Qt::AlignLeft;
    pLabel->setAlignment(align);
    pLabel->setGeometry(m_units.Rect(x, y, cx, cy));
    SetDlgItemId(pLabel, nID);
    return pLabel;
}

QLabel* CDialog::AddIcon(int nID, const QPixmap& pixmap, int x, int y, int /*cx*/, int /*cy*/)
{
    auto* pLabel = new QLabel(this);
    pLabel->setPixmap(pixmap);
    // cx and cy are ignored; the device-independent size keeps a high-dpi pixmap at its logical
    // size.
    pLabel->setGeometry(QRect(m_units.Point(x, y), pixmap.deviceIndependentSize().toSize()));
    SetDlgItemId(pLabel, nID);
    return pLabel;
}

QPushButton* CDialog::AddButton(int nID, const QString& strText, bool bDefault, int x, int y,
                                int cx, int cy)
{
    auto* pButton = new QPushButton(strText, this);
    pButton->setGeometry(m_units.Rect(x, y, cx, cy));
    // Enter presses the button that has the focus, and the template's default
    // button while the focus is on any other control.
    pButton->setAutoDefault(true);
    pButton->setDefault(bDefault);
    SetDlgItemId(pButton, nID);
    // These go through the virtual OnOK and OnCancel, so overrides in derived dialogs apply.
    if (nID == IDOK)
        connect(pButton, &QPushButton::clicked, this, [this] { OnOK(); });
    else if (nID == IDCANCEL)
        connect(pButton, &QPushButton::clicked, this, [this] { OnCancel(); });
    return pButton;
}

UINT_PTR CDialog::SetTimer(UINT_PTR nIDEvent, UINT nElapse)
{
    // Killing first keeps each id on a single Qt timer. If startTimer then fails and returns 0,
    // the old timer is already gone.
    KillTimer(nIDEvent);
    const int nQtId = startTimer(static_cast<int>(nElapse));
    if (nQtId == 0)
        return 0;
    m_mapTimers[nQtId] = nIDEvent;
    return nIDEvent;
}

BOOL CDialog::KillTimer(UINT_PTR nIDEvent)
{
    // The map is keyed by Qt's id, so the search is linear. It returns right after erase, so the
    // invalidated iterator is never used.
    for (auto it = m_mapTimers.begin(); it != m_mapTimers.end(); ++it)
    {
        if (it->second == nIDEvent)
        {
            killTimer(it->first);
            m_mapTimers.erase(it);
            return TRUE;
        }
    }
    return FALSE;
}

void CDialog::timerEvent(QTimerEvent* pEvent)
{
    // Timers that are not in the map go to the base class.
    const auto it = m_mapTimers.find(pEvent->timerId());
    if (it == m_mapTimers.end())
    {
        QDialog::timerEvent(pEvent);
        return;
    }
    OnTimer(it->second);
}
