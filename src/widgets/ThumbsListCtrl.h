// CThumbsListCtrl: the pictures of one folder as 80x62 thumbnails with their
// file names underneath, in an icon-mode list (QListWidget). Several items may
// be selected at once; the owner reads the first selected name.
//
// Listing a folder reads every matching picture in full and scales it to
// 80x62 (aspect not kept; a picture of exactly 80x62 is used as it is;
// transparent parts come out white). LoadFolder inserts every item at once, in
// the directory's order, each with an empty frame for its thumbnail, and
// returns: a folder of large photos would otherwise keep the window from
// showing for seconds. Worker threads (one a core, up to four, each with a
// reader of its own) then decode the pictures in list order from the first
// row on screen (the top, until the user scrolls), and each thumbnail takes
// its item's place as it is made.
#pragma once

#include "platform/win32.h"

#include <QListWidget>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <thread>
#include <vector>

class CThumbsListCtrl : public QListWidget
{
    Q_OBJECT
public:
    static constexpr int THUMB_WIDTH = 80;
    static constexpr int THUMB_HEIGHT = 62;

    explicit CThumbsListCtrl(QWidget* pParent = nullptr);
    ~CThumbsListCtrl() override;

    // Places the control on its parent as a bordered child with scroll bars
    // as needed, control id nID (its object name). TRUE when done.
    BOOL Create(const QRect& rect, QWidget* pParent, int nID);

    // The extensions a listed file may have, without the dot ("bmp", "png").
    void SetExtensions(const QStringList& extensions) { m_extensions = extensions; }
    void SetExtension(const QString& strExtension) { m_extensions = QStringList{strExtension}; }
    // Lists the folder's matching pictures, unless it is the folder listed
    // already (the same text: it is not read again). Afterwards item 0 is
    // selected and focused and the list has the keyboard focus; the
    // thumbnails follow as they are made (a folder listed before is let go,
    // its thumbnails unfinished).
    void LoadFolder(const QString& strFolder);
    // True while thumbnails of the listed folder are still to come.
    bool IsMakingThumbnails() const { return m_nShown < m_imageList.size(); }
    // Waits until every thumbnail is made and shows them all.
    void WaitForThumbnails();
    // The name of the first selected item in list order; empty when none.
    QString GetSelectedName() const;

    // Appends to vecFiles the path (folder, "/", name) of every file of the
    // folder whose last extension (the part of the name after its last ".";
    // a name without a dot has none) is one of vecExtensions, ignoring ASCII
    // case, in the directory's own order: "IMG.2024.05.jpg" is a JPEG, while
    // "d.bmp.txt" is no BMP. Names that start with "." are skipped;
    // sub-folders are searched only with bSubFolders. Returns 0, also when
    // the folder cannot be listed at all, or the error that ended the
    // listing (the paths found before it stay appended).
    static LONG FindFiles(std::vector<std::string>& vecFiles, const std::string& strFolder,
                          const std::vector<std::string>& vecExtensions, bool bSubFolders);
    static LONG FindFiles(std::vector<std::string>& vecFiles, const std::string& strFolder,
                          const std::string& strExtension, bool bSubFolders)
    {
        return FindFiles(vecFiles, strFolder, std::vector<std::string>{strExtension}, bSubFolders);
    }

    // The thumbnail of a picture as the list shows it: 80x62, 32 bits, opaque.
    static QImage MakeThumbnail(const QImage& picture) { return MakeThumbnail(picture, 1.0); }
    // The same at a screen's device pixel ratio: 160x124 pixels at 200 %.
    static QImage MakeThumbnail(const QImage& picture, qreal dRatio);
    // Whether item i's name is too long to show whole under its thumbnail
    // (it is cut in the middle; its tooltip is the whole name).
    bool IsNameCut(int nIndex) const;

    const QString& GetFolder() const { return m_strFolder; }
    const QStringList& GetExtensions() const { return m_extensions; }
    // Thumbnail i, belonging to item i; null until it is made.
    QPixmap GetThumbnail(int nIndex) const;

signals:
    // Every thumbnail of the listed folder is shown.
    void thumbnailsMade();

private:
    struct CLoad;
    // Starts the workers on the listed folder's pictures.
    void StartThumbnails(std::vector<std::string> vecPaths);
    // Stops the workers: a PNG or JPEG in a worker's hands is given up within
    // a row, any other picture is finished first.
    void StopThumbnails();
    // Waits for the workers to end by themselves.
    void JoinWorkers();
    // Shows the thumbnails made since the last call (on this thread).
    void ShowMadeThumbnails();
    // The index of the first item the view shows, at least in part.
    size_t FirstShownItem() const;

    std::vector<QPixmap> m_imageList;
    size_t m_nShown = 0;
    std::shared_ptr<CLoad> m_pLoad;
    std::vector<std::jthread> m_workers;
    QPixmap m_pending;
    QString m_strFolder;
    QStringList m_extensions;
};
