/*
 * Builds a row of controls that mirror one CPanelOptions value. The combo boxes map indices to
 * kFits and kTurns by position, the button shows a swatch of the background colour, and the check
 * box shows dither. Each user edit copies m_options, changes one field and passes the copy to
 * Change. Change ignores echoes raised while SetOptions updates the controls, and emits
 * optionsChanged only when the value differs.
 */
#include "app/PanelOptionsRow.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

namespace
{
// The table's order is the combo's item order: item i stands for kFits[i].
constexpr PanelFit kFits[] = {PanelFit::Stretch, PanelFit::Fit, PanelFit::Fill};
// Indexed like the rotation combo's items, so item 2 means 180 degrees.
constexpr int kTurns[] = {0, 90, 180, 270};

QColor ColourOf(DWORD dwRgb)
{
    // Reads 0xRRGGBB and ignores the top byte: 0x00FF8000 gives red 255, green 128, blue 0.
    return QColor((dwRgb >> 16) & 0xFF, (dwRgb >> 8) & 0xFF, dwRgb & 0xFF);
}

// A swatch of the colour with a frame, so black and white both show.
QIcon Swatch(DWORD dwRgb, int nSize)
{
    QPixmap pixmap(nSize, nSize);
    pixmap.fill(ColourOf(dwRgb));
    QPainter painter(&pixmap);
    painter.setPen(Qt::gray);
    // The rectangle is nSize - 1 wide, so its right and bottom edges land on the last pixel row
    // and column rather than outside the pixmap.
    painter.drawRect(0, 0, nSize - 1, nSize - 1);
    return QIcon(pixmap);
}
} // namespace

const char* PanelFitCaption(PanelFit fit)
{
    // Stretch breaks out to the final return, so that return covers Stretch and any value not
    // listed.
    switch (fit)
    {
    case PanelFit::Fit:
        return "Fit inside the panel";
    case PanelFit::Fill:
        return "Fill the panel";
    case PanelFit::Stretch:
        break;
    }
    return "Stretch to the panel";
}

QString RotationCaption(int nDegrees)
{
    // For example, 90 gives "Rotate 90° clockwise".
    return nDegrees == 0 ? QStringLiteral("Not rotated")
                         : QStringLiteral("Rotate %1\u00B0 clockwise").arg(nDegrees);
}

CPanelOptionsRow::CPanelOptionsRow(QWidget* pParent) : QWidget(pParent)
{
    auto* pLayout = new QHBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);

    m_pFit = new QComboBox(this);
    m_pFit->setObjectName(FIT);
    for (PanelFit fit : kFits)
        m_pFit->addItem(QString::fromLatin1(PanelFitCaption(fit)));
    m_pFit->setToolTip(QStringLiteral("How a picture is laid on the panel"));
    connect(m_pFit, &QComboBox::currentIndexChanged, this,
            [this](int nIndex)
            {
                // The combo reports -1 when it has no current item; such an index maps to no fit.
                if (nIndex < 0 || nIndex >= int(std::size(kFits)))
                    return;
                CPanelOptions options = m_options;
                options.fit = kFits[nIndex];
                Change(options);
            });

    m_pRotate = new QComboBox(this);
    m_pRotate->setObjectName(ROTATE);
    for (int nDegrees : kTurns)
        m_pRotate->addItem(RotationCaption(nDegrees));
    connect(m_pRotate, &QComboBox::currentIndexChanged, this,
            [this](int nIndex)
            {
                if (nIndex < 0 || nIndex >= int(std::size(kTurns)))
                    return;
                CPanelOptions options = m_options;
                options.nRotate = kTurns[nIndex];
                Change(options);
            });

    m_pBackground = new QPushButton(QStringLiteral("Background..."), this);
    m_pBackground->setObjectName(BACKGROUND);
    connect(m_pBackground, &QPushButton::clicked, this, [this] { ChooseBackground(); });

    m_pDither = new QCheckBox(QStringLiteral("Dither"), this);
    m_pDither->setObjectName(DITHER);
    connect(m_pDither, &QCheckBox::toggled, this,
            [this](bool bChecked)
            {
                CPanelOptions options = m_options;
                options.bDither = bChecked;
                Change(options);
            });

    auto* pPreview = new QPushButton(QStringLiteral("Preview..."), this);
    pPreview->setObjectName(PREVIEW);
    pPreview->setToolTip(QStringLiteral("What the panel will show for the selected picture"));
    connect(pPreview, &QPushButton::clicked, this, [this] { emit previewRequested(); });

    pLayout->addWidget(m_pFit);
    pLayout->addWidget(m_pRotate);
    pLayout->addWidget(m_pBackground);
    pLayout->addWidget(m_pDither);
    pLayout->addStretch(1);
    pLayout->addWidget(pPreview);
    // Called once every control exists, so the default options are displayed. Signals raised
    // during this call reach Change while m_bShowing is set, and are dropped.
    SetOptions(m_options);
}

void CPanelOptionsRow::SetOptions(const CPanelOptions& options)
{
    m_options = options;
    // Showing a value is no change of the user's.
    m_bShowing = true;
    // A value missing from the table, such as a rotation of 45, leaves the combo on its previous
    // item.
    for (int i = 0; i < int(std::size(kFits)); ++i)
        if (kFits[i] == options.fit)
            m_pFit->setCurrentIndex(i);
    for (int i = 0; i < int(std::size(kTurns)); ++i)
        if (kTurns[i] == options.nRotate)
            m_pRotate->setCurrentIndex(i);
    m_pDither->setChecked(options.bDither);
    const QString strColour = QString::fromStdString(BackgroundText(options.dwBackground));
    m_pBackground->setIcon(Swatch(options.dwBackground, fontMetrics().height() - 2));
    m_pBackground->setToolTip(
        QStringLiteral("Where a fitted picture leaves the panel: #%1").arg(strColour));
    m_bShowing = false;
}

void CPanelOptionsRow::Change(const CPanelOptions& options)
{
    // Comparing with m_options stops a re-selection of the current item from emitting anything.
    if (m_bShowing || options == m_options)
        return;
    m_options = options;
    SetOptions(options);
    emit optionsChanged(options);
}

void CPanelOptionsRow::ChooseBackground()
{
    const QColor colour = QColorDialog::getColor(ColourOf(m_options.dwBackground), this);
    // A cancelled colour dialog returns an invalid colour, which leaves the options unchanged.
    if (!colour.isValid())
        return;
    CPanelOptions options = m_options;
    // QRgb is 0xAARRGGBB; the mask drops alpha to give the 0xRRGGBB form ColourOf reads, so opaque
    // 0xFFFF8000 becomes 0x00FF8000.
    options.dwBackground = static_cast<DWORD>(colour.rgb()) & 0xFFFFFF;
    Change(options);
}
