/*
 * Gives screen-reader names to controls that show no text of their own. NameControlsAfterLabels
 * looks at one window's direct children. A control that needs a name takes the text of the nearest
 * label, radio button or check box on its row to the left, cleaned by AccessibleTextOf. Controls
 * that need no name still pass their combo box's name on to its edit field.
 */
#include "widgets/Accessible.h"

#include "widgets/CxStatic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QWidget>

namespace
{
// The text a widget shows beside another, or empty when it shows none.
QString ShownText(const QWidget* pWidget)
{
    if (const auto* pLabel = qobject_cast<const QLabel*>(pWidget))
        return pLabel->text();
    if (qobject_cast<const QRadioButton*>(pWidget) || qobject_cast<const QCheckBox*>(pWidget))
        return static_cast<const QAbstractButton*>(pWidget)->text();
    return {};
}

// Controls that carry their own text, or none worth naming, are named by Qt.
bool NeedsNameFromBeside(const QWidget* pWidget)
{
    // Named only if visible, focusable, not a window, still unnamed, and not a button, label or
    // CxStatic.
    return !pWidget->isWindow() && !pWidget->isHidden() && pWidget->focusPolicy() != Qt::NoFocus &&
           pWidget->accessibleName().isEmpty() && !qobject_cast<const QAbstractButton*>(pWidget) &&
           !qobject_cast<const QLabel*>(pWidget) && !qobject_cast<const CxStatic*>(pWidget);
}

void NameComboEdit(QWidget* pControl)
{
    auto* pCombo = qobject_cast<QComboBox*>(pControl);
    // An edit field that already has a name of its own keeps it.
    if (pCombo && pCombo->lineEdit() && pCombo->lineEdit()->accessibleName().isEmpty())
        pCombo->lineEdit()->setAccessibleName(pCombo->accessibleName());
}
} // namespace

QString AccessibleTextOf(const QString& strShown)
{
    QString strName;
    strName.reserve(strShown.size());
    // "&Device ID:" becomes "Device ID:", and "A&&B" becomes "A&B"; a lone "&" at the end is kept
    // because nothing follows it.
    for (qsizetype i = 0; i < strShown.size(); ++i)
    {
        // "&x" marks x as the mnemonic; "&&" shows one "&".
        if (strShown[i] == QLatin1Char('&') && i + 1 < strShown.size())
            ++i;
        strName += strShown[i];
    }
    // Trimming before the chop lets "Port: " lose its colon, and trimming again after it turns
    // "Port :" into "Port".
    strName = strName.trimmed();
    if (strName.endsWith(QLatin1Char(':')))
        strName.chop(1);
    return strName.trimmed();
}

void SetAccessibleNameOf(QWidget* pControl, const QString& strName)
{
    pControl->setAccessibleName(strName);
    if (auto* pCombo = qobject_cast<QComboBox*>(pControl); pCombo && pCombo->lineEdit())
        pCombo->lineEdit()->setAccessibleName(strName);
}

void NameControlsAfterLabels(QWidget* pWindow)
{
    const QList<QWidget*> children = pWindow->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* pControl : children)
    {
        if (!NeedsNameFromBeside(pControl))
        {
            NameComboEdit(pControl);
            continue;
        }
        const QRect rcControl = pControl->geometry();
        QWidget* pBeside = nullptr;
        for (QWidget* pText : children)
        {
            const QRect rcText = pText->geometry();
            // A candidate lies wholly left of the control, and its vertical middle falls between
            // the control's top and bottom.
            if (pText == pControl || pText->isHidden() || ShownText(pText).trimmed().isEmpty() ||
                rcText.right() >= rcControl.left() || rcText.center().y() < rcControl.top() ||
                rcText.center().y() > rcControl.bottom())
                continue;
            if (auto* pLabel = qobject_cast<QLabel*>(pText); pLabel && pLabel->buddy())
                continue; // it names another control
            // The largest right edge is the nearest text to the control.
            if (!pBeside || rcText.right() > pBeside->geometry().right())
                pBeside = pText;
        }
        if (!pBeside)
            continue;
        const QString strShown = ShownText(pBeside);
        auto* pLabel = qobject_cast<QLabel*>(pBeside);
        // A label whose text has no mnemonic becomes the control's buddy, so the window gains no
        // keyboard shortcut it did not have.
        if (pLabel && QKeySequence::mnemonic(strShown).isEmpty())
            pLabel->setBuddy(pControl);
        SetAccessibleNameOf(pControl, AccessibleTextOf(strShown));
    }
}
