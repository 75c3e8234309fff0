#include "widgets/ThumbsListCtrl.h"

#include "widgets/PlainText.h"
#include "widgets/WaitCursor.h"

#include "platform/findfile.h"
#include "widgets/PreviewReaders.h"
#include "widgets/ThumbnailOrder.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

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

// What the workers share with the list: the pictures to make, and the
// thumbnails made and not yet shown. A listing that is let go keeps it until
// its workers have ended.
struct CThumbsListCtrl::CLoad
{
    explicit CLoad(std::vector<std::string> paths)
        : vecPaths(std::move(paths)), order(vecPaths.size())
    {
    }

    const std::vector<std::string> vecPaths;
    CThumbnailOrder order;
    std::mutex mutex;
    std::vector<std::pair<size_t, QImage>> vecMade; // under mutex
    bool bPosted = false; // under mutex: a call to show them is on its way
};

CThumbsListCtrl::CThumbsListCtrl(QWidget* pParent) : QListWidget(pParent)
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
    // The thumbnails still to come are made from the first row on screen on.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this]
            {
                if (m_pLoad && IsMakingThumbnails())
                    m_pLoad->order.SetFirstShown(FirstShownItem());
            });
    // The frame an item shows until its thumbnail is made.
    m_pending = QPixmap(THUMB_WIDTH, THUMB_HEIGHT);
    m_pending.fill(palette().color(QPalette::Window));
}

CThumbsListCtrl::~CThumbsListCtrl()
{
    StopThumbnails();
}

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
    StopThumbnails();
    m_pLoad.reset(); // what it made and did not show yet is not this folder's
    m_strFolder = strFolder;
    clear();
    m_imageList.clear();
    m_nShown = 0;

    std::vector<std::string> vecPaths;
    std::vector<std::string> vecExtensions;
    for (const QString& strExtension : m_extensions)
        vecExtensions.push_back(QFile::encodeName(strExtension).toStdString());
    FindFiles(vecPaths, QFile::encodeName(strFolder).toStdString(), vecExtensions, false);
    if (vecPaths.empty())
        return;

    setUpdatesEnabled(false);
    const QIcon pending(m_pending);
    for (const std::string& strPath : vecPaths)
    {
        const QString strName = QFile::decodeName(strPath.substr(strPath.rfind('/') + 1).c_str());
        auto* pItem = new QListWidgetItem(pending, strName);
        addItem(pItem);
        if (IsNameCut(count() - 1))
            pItem->setToolTip(PlainToolTip(strName));
    }
    m_imageList.resize(vecPaths.size());
    setUpdatesEnabled(true);

    setFocus();
    setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    StartThumbnails(std::move(vecPaths));
}

void CThumbsListCtrl::StartThumbnails(std::vector<std::string> vecPaths)
{
    m_pLoad = std::make_shared<CLoad>(std::move(vecPaths));
    // Drawn at the screen's pixel density: sharp at 200 %.
    const qreal dRatio = devicePixelRatioF();
    // Each worker holds one whole picture at a time: a few of them use the
    // cores of an ordinary machine without a folder of large photographs
    // taking memory by the core count.
    const size_t nWorkers = std::min<size_t>(
        {std::max(1U, std::thread::hardware_concurrency()), kMaxWorkers, m_pLoad->vecPaths.size()});
    // Transparent parts show the list's own background, not a white box.
    const QRgb rgbBackground = palette().color(QPalette::Base).rgb();
    auto work = [this, pLoad = m_pLoad, dRatio, rgbBackground](const std::stop_token& stop)
    {
        CGdiplusPreviewReader reader;
        reader.SetStop(stop);
        reader.SetBackground(rgbBackground);
        for (size_t i = pLoad->order.Take(); i < pLoad->vecPaths.size() && !stop.stop_requested();
             i = pLoad->order.Take())
        {
            reader.SetFile(QFile::decodeName(pLoad->vecPaths[i].c_str()));
            QImage thumb = MakeThumbnail(*reader.GetImage(), rgbBackground, dRatio);
            // A thumbnail that could not be made at all (no memory for it)
            // shows the placeholder instead of nothing.
            if (thumb.isNull())
                thumb = MakeThumbnail(*LoadNoPreviewImage(), rgbBackground, dRatio);
            const std::lock_guard lock(pLoad->mutex);
            pLoad->vecMade.emplace_back(i, std::move(thumb));
            if (!pLoad->bPosted && !stop.stop_requested())
            {
                // One call shows whatever has been made by the time it runs.
                // The list joins its workers before it goes, so it is here.
                pLoad->bPosted = true;
                QMetaObject::invokeMethod(
                    this,
                    [this, pLoad]
                    {
                        if (pLoad == m_pLoad)
                            ShowMadeThumbnails();
                    },
                    Qt::QueuedConnection);
            }
        }
    };
    for (size_t n = 0; n < nWorkers; ++n)
    {
        try
        {
            m_workers.emplace_back(work);
        }
        catch (const std::system_error&)
        {
            break; // no thread to be had: the others do its share
        }
    }
    if (m_workers.empty())
    {
        // Not one thread: the thumbnails are made here and now.
        work(std::stop_token());
        ShowMadeThumbnails();
    }
}

size_t CThumbsListCtrl::FirstShownItem() const
{
    // Items are laid out in rows in list order: the first whose bottom is
    // inside the view, by halving.
    int nLow = 0, nHigh = count();
    while (nLow < nHigh)
    {
        const int nMiddle = nLow + (nHigh - nLow) / 2;
        if (visualItemRect(item(nMiddle)).bottom() < 0)
            nLow = nMiddle + 1;
        else
            nHigh = nMiddle;
    }
    return static_cast<size_t>(nLow);
}

void CThumbsListCtrl::StopThumbnails()
{
    // All are told first, so that none starts another picture while the
    // others are joined.
    for (std::jthread& worker : m_workers)
        worker.request_stop();
    m_workers.clear(); // joins
}

void CThumbsListCtrl::JoinWorkers()
{
    for (std::jthread& worker : m_workers)
        worker.join();
    m_workers.clear();
}

void CThumbsListCtrl::WaitForThumbnails()
{
    if (!m_pLoad)
        return;
    JoinWorkers(); // every picture is made
    ShowMadeThumbnails();
}

void CThumbsListCtrl::ShowMadeThumbnails()
{
    std::vector<std::pair<size_t, QImage>> vecMade;
    {
        const std::lock_guard lock(m_pLoad->mutex);
        vecMade.swap(m_pLoad->vecMade);
        m_pLoad->bPosted = false;
    }
    for (auto& [nIndex, thumb] : vecMade)
    {
        if (nIndex >= m_imageList.size())
            continue;
        m_imageList[nIndex] = QPixmap::fromImage(std::move(thumb));
        item(static_cast<int>(nIndex))->setIcon(QIcon(m_imageList[nIndex]));
        ++m_nShown;
    }
    if (!vecMade.empty() && m_nShown == m_imageList.size())
    {
        JoinWorkers(); // each has made its last one: they are ending
        emit thumbnailsMade();
    }
}

QImage CThumbsListCtrl::MakeThumbnail(const QImage& picture, QRgb rgbBackground, qreal dRatio)
{
    const QSize size = (QSizeF(THUMB_WIDTH, THUMB_HEIGHT) * std::max<qreal>(dRatio, 1.0)).toSize();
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
    {
        QImage thumb = scaled.convertToFormat(QImage::Format_RGB32);
        thumb.setDevicePixelRatio(std::max<qreal>(dRatio, 1.0));
        return thumb;
    }
    QImage thumb(size, QImage::Format_RGB32);
    if (thumb.isNull())
        return {};
    thumb.fill(rgbBackground);
    QPainter painter(&thumb);
    painter.drawImage(0, 0, scaled);
    painter.end();
    thumb.setDevicePixelRatio(std::max<qreal>(dRatio, 1.0));
    return thumb;
}

bool CThumbsListCtrl::IsNameCut(int nIndex) const
{
    const QListWidgetItem* pItem = item(nIndex);
    if (!pItem)
        return false;
    // The name has the grid cell's width, in the two lines the cell leaves under
    // the thumbnail; the view keeps a few pixels of margin either side.
    const QFontMetrics metrics(font());
    const int nLine = metrics.height();
    const int nWidth = (gridSize().isValid() ? gridSize().width() : THUMB_WIDTH + 2 * nLine) - 4;
    const QRect text = metrics.boundingRect(QRect(0, 0, nWidth, 64 * nLine),
                                            Qt::AlignHCenter | Qt::TextWordWrap, pItem->text());
    return text.width() > nWidth || text.height() > 2 * nLine;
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
