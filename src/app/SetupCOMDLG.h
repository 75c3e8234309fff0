// The COM port setup dialog (template 133), behind the control panel's
// "Setup" command: the ports COM1 to COM10 and the fixed baud rate. It only
// hands back the chosen list position (GetPortIndex); the control panel turns
// it into a port name and opens that port. OK ends it with IDOK; Cancel,
// Escape and the close box with IDIGNORE (5), which is what the caller tests.
#pragma once

#include "widgets/Dialog.h"

#include "resource.h"

class QComboBox;

class CSetupCOMDLG : public CDialog
{
    Q_OBJECT
public:
    enum
    {
        IDD = IDD_SETUP_COM
    };
    // Control ids of template 133.
    enum
    {
        IDC_PORT = 1003,     // the port list
        IDC_BAUD_RATE = 1004 // disabled: the baud rate is fixed
    };
    // Where no port is chosen (the list reported no selection).
    static constexpr int NO_PORT = -1;

    explicit CSetupCOMDLG(QWidget* pParent = nullptr);

    // The list position taken at OK or at the last selection change;
    // NO_PORT before either.
    int GetPortIndex() const { return m_nPortIndex; }

    void OnSelchangePort();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

private:
    QComboBox* m_cbPort = nullptr;
    int m_nPortIndex = NO_PORT;
};
