// The About box (dialog template 100): program name, build version, OK.
#pragma once

#include "widgets/Dialog.h"

#include "resource.h"

class CAboutDlg : public CDialog
{
    Q_OBJECT
public:
    enum
    {
        IDD = IDD_ABOUTBOX
    };

    explicit CAboutDlg(QWidget* pParent = nullptr);
};
