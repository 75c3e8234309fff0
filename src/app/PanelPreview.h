// How the window lays pictures on the panel: the options, kept in the user's
// settings between runs, and the preview window that shows exactly what the
// panel will show for the selected picture before anything is sent.
#pragma once

#include "download/PanelFit.h"
#include "platform/win32.h"

#include <QImage>
#include <QWidget>

#include <string>
#include <vector>

class QLabel;

// The options from the user's settings (lumivo/lumivo.conf in the
// configuration folder); the defaults for what is missing or not understood.
CPanelOptions LoadPanelOptions();
void SavePanelOptions(const CPanelOptions& options);
// Whether a stored picture is shown at once (DISPLAY n); off unless chosen.
bool LoadShowStored();
void SaveShowStored(bool bShow);

// The panel's view of a picture file with the options: the data block the
// download would send, decoded back (8-bit red, green, blue, top row first).
// Empty when the picture gives no block.
std::vector<BYTE> PanelViewRgb(const std::string& strPath, int nWidth, int nHeight,
                               const CPanelOptions& options);

// A small window beside the thumbnail dialog with the panel's view, enlarged
// by a whole factor so every panel pixel is a square of screen pixels.
class CPanelPreviewWnd : public QWidget
{
    Q_OBJECT
public:
    static constexpr int ENLARGE = 3;

    explicit CPanelPreviewWnd(QWidget* pParent);
    // Shows the picture as the panel will (a note instead when it gives no
    // block, or when strPath is empty: nothing selected).
    void ShowPicture(const std::string& strPath, int nWidth, int nHeight,
                     const CPanelOptions& options);
    // The enlarged picture shown; null when none.
    const QImage& Image() const { return m_image; }

private:
    QLabel* m_pPicture = nullptr;
    QImage m_image;
};
