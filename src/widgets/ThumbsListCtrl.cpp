#include "widgets/ThumbsListCtrl.h"
#include "widgets/WaitCursor.h"

#include "platform/findfile.h"
#include "widgets/PreviewReaders.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace
{
constexpr size_t kMaxWorkers = 4;

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b)
{
    auto lower = [](char ch)
    { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&lower](char x, char y) { return lower(x) == lower(y); });
}

std::string JoinPath(const std::string& strFolder, const std::string& strName)
{
    // A root ("/") already ends in the separator.
    if (!strFolder.empty() && strFolder.back() == '/')
        return strFolder + strName;
    return strFolder + '/' + strName;
}
} // namespace

CThumbsListCtrl::CThumbsListCtrl(QWidget* pParent)
    : QListWidget(pParent), m_pReader(std::make_unique<CGdiplusPreviewReader>())
{
    setViewMode(QListView::IconMode);
    setIconSize(QSize(THUMB_WIDTH, THUMB_HEIGHT));
    // The user picks items; nothing is dragged around or renamed.
    setMovement(QListView::Static);
    setDragEnabled(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setResizeMode(QListView::Adjust);
    setWrapping(true);
    setWordWrap(true);
    setTextElideMode(Qt::ElideMiddle);
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

CThumbsListCtrl::~CThumbsListCtrl() = default;

BOOL CThumbsListCtrl::Create(const QRect& rect, QWidget* pParent, int nID)
{
    setParent(pParent);
    setGeometry(rect);
    if (nID != -1)
        setObjectName(QString::number(nID));
    // Room for the thumbnail and two lines of its name under it.
    const int nLine = QFontMetrics(font()).height();
    setGridSize(QSize(THUMB_WIDTH + 2 * nLine, THUMB_HEIGHT + 2 * nLine + 8));
    show();
    return TRUE;
}

void CThumbsListCtrl::LoadFolder(const QString& strFolder)
{
    const CWaitCursor waitCursor;
    if (strFolder == m_strFolder)
        return;
    m_strFolder = strFolder;
    clear();
    m_imageList.clear();

    std::vector<std::string> vecPaths;
    std::vector<std::string> vecExtensions;
    for (const QString& strExtension : m_extensions)
        vecExtensions.push_back(QFile::encodeName(strExtension).toStdString());
    FindFiles(vecPaths, QFile::encodeName(strFolder).toStdString(), vecExtensions, false);
    if (vecPaths.empty())
        return;

    setUpdatesEnabled(false);
    const std::vector<QImage> thumbs = MakeThumbnails(vecPaths);
    m_imageList.reserve(thumbs.size());
    for (size_t i = 0; i < vecPaths.size(); ++i)
    {
        m_imageList.push_back(QPixmap::fromImage(thumbs[i]));
        const std::string& strPath = vecPaths[i];
        const QString strName = QFile::decodeName(strPath.substr(strPath.rfind('/') + 1).c_str());
        addItem(new QListWidgetItem(QIcon(m_imageList.back()), strName));
    }
    setUpdatesEnabled(true);

    setFocus();
    setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
}

std::vector<QImage> CThumbsListCtrl::MakeThumbnails(const std::vector<std::string>& vecPaths)
{
    std::vector<QImage> thumbs(vecPaths.size());
    std::atomic<size_t> nNext{0};
    auto work = [&vecPaths, &thumbs, &nNext](CPreviewReader& reader)
    {
        for (size_t i = nNext++; i < vecPaths.size(); i = nNext++)
        {
            reader.SetFile(QFile::decodeName(vecPaths[i].c_str()));
            const std::unique_ptr<QImage> pPicture = reader.GetImage();
            thumbs[i] = MakeThumbnail(*pPicture);
            // A thumbnail that could not be made at all (no memory for it)
            // shows the placeholder instead of nothing.
            if (thumbs[i].isNull())
                thumbs[i] = MakeThumbnail(*LoadNoPreviewImage());
        }
    };

    // This thread works too; the helpers bring in the other cores.
    // Each worker holds one whole picture at a time: a few of them use the
    // cores of an ordinary machine without a folder of large photographs
    // taking memory by the core count.
    const size_t nWorkers = std::min<size_t>(
        {std::max(1U, std::thread::hardware_concurrency()), kMaxWorkers, vecPaths.size()});
    const size_t nHelpers = nWorkers - 1;
    std::vector<std::jthread> helpers;
    helpers.reserve(nHelpers);
    for (size_t n = 0; n < nHelpers; ++n)
    {
        try
        {
            helpers.emplace_back(
                [&work]
                {
                    CGdiplusPreviewReader reader;
                    work(reader);
                });
        }
        catch (const std::system_error&)
        {
            break; // no thread to be had: the others do its share
        }
    }
    work(*m_pReader);
    helpers.clear(); // joins
    m_pReader->ReleaseMemory();
    return thumbs;
}

QImage CThumbsListCtrl::MakeThumbnail(const QImage& picture)
{
    const QSize size(THUMB_WIDTH, THUMB_HEIGHT);
    QImage scaled = picture;
    if (picture.size() != size)
    {
        // A large picture is first sampled down to twice the thumbnail, so
        // that each thumbnail pixel averages four samples: nearly the look of
        // averaging every pixel, at a fraction of the cost.
        if (picture.width() > 2 * THUMB_WIDTH && picture.height() > 2 * THUMB_HEIGHT)
            scaled = picture.scaled(2 * size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        scaled = scaled.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (scaled.isNull())
        return {};
    if (!scaled.hasAlphaChannel())
        return scaled.convertToFormat(QImage::Format_RGB32);
    // Transparent parts come out white.
    QImage thumb(size, QImage::Format_RGB32);
    if (thumb.isNull())
        return {};
    thumb.fill(Qt::white);
    QPainter painter(&thumb);
    painter.drawImage(0, 0, scaled);
    return thumb;
}

QString CThumbsListCtrl::GetSelectedName() const
{
    for (int i = 0; i < count(); ++i)
    {
        if (item(i)->isSelected())
            return item(i)->text();
    }
    return {};
}

QPixmap CThumbsListCtrl::GetThumbnail(int nIndex) const
{
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_imageList.size())
        return {};
    return m_imageList[static_cast<size_t>(nIndex)];
}

LONG CThumbsListCtrl::FindFiles(std::vector<std::string>& vecFiles, const std::string& strFolder,
                                const std::vector<std::string>& vecExtensions, bool bSubFolders)
{
    CFindFile find;
    FIND_DATA data;
    if (!find.First(strFolder, data))
        return ERROR_SUCCESS;
    do
    {
        if (data.strName.empty() || data.strName.front() == '.')
            continue;
        const std::string strPath = JoinPath(strFolder, data.strName);
        if (!data.bDirectory)
        {
            const size_t nDot = data.strName.rfind('.');
            const std::string strExt =
                nDot == std::string::npos ? std::string() : data.strName.substr(nDot + 1);
            if (!strExt.empty() && std::any_of(vecExtensions.begin(), vecExtensions.end(),
                                               [&strExt](const std::string& str)
                                               { return EqualsIgnoringAsciiCase(strExt, str); }))
                vecFiles.push_back(strPath);
        }
        else if (bSubFolders)
        {
            const LONG lResult = FindFiles(vecFiles, strPath, vecExtensions, bSubFolders);
            if (lResult != ERROR_SUCCESS)
                return lResult;
        }
    } while (find.Next(data));
    const LONG lError = GetLastError();
    return lError == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : lError;
}
