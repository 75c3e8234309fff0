// The row of the thumbnail dialog that shows how pictures are laid on the
// panel (fit, turn, background, dither) with their current values, and opens
// the preview: the same choices as the list's context menu, in sight.
#pragma once

#include "download/PanelFit.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QPushButton;

class CPanelOptionsRow : public QWidget
{
    Q_OBJECT
public:
    // Object names of the row's controls, for tests and the tour.
    static constexpr const char* FIT = "panelFit";
    static constexpr const char* ROTATE = "panelRotate";
    static constexpr const char* BACKGROUND = "panelBackground";
    static constexpr const char* DITHER = "panelDither";
    static constexpr const char* PREVIEW = "panelPreview";

    explicit CPanelOptionsRow(QWidget* pParent);

    // Shows the options; emits nothing.
    void SetOptions(const CPanelOptions& options);
    const CPanelOptions& Options() const { return m_options; }

signals:
    // The user changed a choice in the row.
    void optionsChanged(const CPanelOptions& options);
    void previewRequested();

private:
    void Change(const CPanelOptions& options);
    void ChooseBackground();

    CPanelOptions m_options;
    bool m_bShowing = false;
    QComboBox* m_pFit = nullptr;
    QComboBox* m_pRotate = nullptr;
    QPushButton* m_pBackground = nullptr;
    QCheckBox* m_pDither = nullptr;
};

// The texts of the choices, shared with the context menu.
const char* PanelFitCaption(PanelFit fit);
QString RotationCaption(int nDegrees);
