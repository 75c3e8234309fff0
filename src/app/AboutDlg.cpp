#include "app/AboutDlg.h"

#include "platform/version.h"
#include "widgets/Resources.h"

#include <QLabel>

CAboutDlg::CAboutDlg(QWidget* pParent) : CDialog(pParent)
{
    SetTemplate(QStringLiteral("About Lumivo"), 235, 55, QStringLiteral("MS Sans Serif"), 8);
    setWindowIcon(LoadAppIcon());

    AddIcon(-1, LoadAppIconPixmap(32), 11, 17, 20, 20);
    AddStatic(-1, QStringLiteral("Lumivo Button Control Utility"), SS_CENTER | SS_NOPREFIX, 40, 10,
              119, 8);
    AddStatic(-1, QStringLiteral("Copyright (C) 2026"), SS_CENTER, 67, 34, 81, 8);
    AddButton(IDOK, QStringLiteral("OK"), true, 178, 19, 50, 14);
    // The version is joined to the literal at compile time, so LUMIVO_VERSION must expand to a
    // string literal.
    AddStatic(-1, QStringLiteral("Build Ver: " LUMIVO_VERSION), SS_LEFT, 83, 22, 47, 8);
}
