// Text built from names others chose (file and port names, a holder's
// process name, a module's reply) shown as it stands.
#pragma once

#include <QString>

// A tooltip that shows strText as plain text. Qt takes any tooltip that looks
// like rich text (Qt::mightBeRichText) as HTML, so "<h1>x</h1>" in a name
// would render, and <img> would load; the text is escaped into a paragraph
// instead. Empty stays empty (no tooltip).
QString PlainToolTip(const QString& strText);
