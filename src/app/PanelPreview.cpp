#include "app/PanelPreview.h"

#include "bitmap/PixelBitmap.h"
#include "download/DeviceImage.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace
{
// By path rather than by organisation and application name: the path is
// looked up each time, so the configuration folder in force is the one used.
QSettings UserSettings()
{
    return QSettings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/lumivo/lumivo.conf"),
                     QSettings::IniFormat);
}
} // namespace

CPanelOptions LoadPanelOptions()
{
    const QSettings settings = UserSettings();
    CPanelOptions options;
    if (auto fit = ParsePanelFit(settings.value("panel/fit").toString().toStdString()))
        options.fit = *fit;
    if (auto degrees = ParseRotation(settings.value("panel/rotate").toString().toStdString()))
        options.nRotate = *degrees;
    if (auto colour = ParseBackground(settings.value("panel/background").toString().toStdString()))
        options.dwBackground = *colour;
    options.bDither = settings.value("panel/dither").toString() == QStringLiteral("true");
    return options;
}

void SavePanelOptions(const CPanelOptions& options)
{
    QSettings settings = UserSettings();
    settings.setValue("panel/fit", QString::fromLatin1(PanelFitName(options.fit)));
    settings.setValue("panel/rotate", QString::number(options.nRotate));
    settings.setValue("panel/background",
                      QString::fromStdString(BackgroundText(options.dwBackground)));
    settings.setValue("panel/dither",
                      options.bDither ? QStringLiteral("true") : QStringLiteral("false"));
    settings.sync();
}

std::vector<BYTE> PanelViewRgb(const std::string& strPath, int nWidth, int nHeight,
                               const CPanelOptions& options)
{
    // A bitmap of its own: the control panel's keeps its previous picture.
    CPixelBitmap bitmap;
    std::vector<BYTE> vecBlock;
    if (EncodeImage(bitmap, strPath.c_str(), nWidth, nHeight, vecBlock, options) !=
        ImageSource::File)
        return {};
    return DecodeDataBlock(vecBlock);
}

CPanelPreviewWnd::CPanelPreviewWnd(QWidget* pParent) : QWidget(pParent, Qt::Tool)
{
    setWindowTitle(QStringLiteral("Panel preview"));
    auto* pLayout = new QVBoxLayout(this);
    m_pPicture = new QLabel(this);
    m_pPicture->setAlignment(Qt::AlignCenter);
    pLayout->addWidget(m_pPicture);
}

void CPanelPreviewWnd::ShowPicture(const std::string& strPath, int nWidth, int nHeight,
                                   const CPanelOptions& options)
{
    const std::vector<BYTE> vecRgb = PanelViewRgb(strPath, nWidth, nHeight, options);
    // A screen reader names the picture by its file (the note, when it cannot be sent, follows).
    m_pPicture->setAccessibleName(QFileInfo(QFile::decodeName(strPath.c_str())).fileName());
    const QString strOptions = QString::fromStdString(PanelOptionsText(options));
    setWindowTitle(QStringLiteral("Panel preview %1x%2%3")
                       .arg(nWidth)
                       .arg(nHeight)
                       .arg(strOptions.isEmpty() ? QString() : QStringLiteral(", ") + strOptions));
    if (vecRgb.empty())
    {
        m_image = QImage();
        m_pPicture->setPixmap(QPixmap());
        m_pPicture->setText(QStringLiteral("This picture cannot be sent."));
        // Without a file the note is the name itself.
        m_pPicture->setAccessibleDescription(
            m_pPicture->accessibleName().isEmpty() ? QString() : m_pPicture->text());
        return;
    }
    // The copy detaches the image from vecRgb before it goes out of scope.
    m_image = QImage(vecRgb.data(), nWidth, nHeight, nWidth * 3, QImage::Format_RGB888)
                  .scaled(nWidth * ENLARGE, nHeight * ENLARGE, Qt::IgnoreAspectRatio,
                          Qt::FastTransformation)
                  .copy();
    m_pPicture->setPixmap(QPixmap::fromImage(m_image));
    m_pPicture->setAccessibleDescription(QString());
}
