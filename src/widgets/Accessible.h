// Names for assistive technology (a screen reader reads them through the
// desktop's accessibility bus). A control that shows no text of its own, an
// edit box or a combo box, is named after the text that stands beside it on
// the left: a label, or the caption of a radio button or check box, as a
// sighted user reads the row. Controls with nothing beside them are named by
// their dialog.
#pragma once

#include <QString>

class QWidget;

// The text a label or caption shows, as a name: without its mnemonic marks
// ("&&" stays one "&") and without the trailing colon ("Device ID:" gives
// "Device ID").
QString AccessibleTextOf(const QString& strShown);

// Names pControl; an editable combo box's edit field takes the same name.
void SetAccessibleNameOf(QWidget* pControl, const QString& strName);

// Names every unnamed control of pWindow (its direct children, hidden ones
// left out) after the text that stands beside it: the nearest label, radio
// button or check box to its left whose middle is within the control's
// height. A label also becomes the control's buddy, which ties the two for
// assistive technology, unless its text has a mnemonic: a buddy would then
// add a keyboard shortcut the window does not have. An editable combo box's
// edit field takes its combo's name.
void NameControlsAfterLabels(QWidget* pWindow);
