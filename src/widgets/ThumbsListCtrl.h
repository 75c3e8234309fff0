// CThumbsListCtrl: the pictures of one folder as 80x62 thumbnails with their
// file names underneath, in an icon-mode list (QListWidget). Several items may
// be selected at once; the owner reads the first selected name.
//
// Listing a folder reads every matching picture in full and scales it to
// 80x62 (aspect not kept; a picture of exactly 80x62 is used as it is;
// transparent parts come out white). The pictures are decoded on every core
// (up to four) at once, each worker with a reader of its own, and the items are inserted in
// the directory's order once all are done: the listing is finished when
// LoadFolder returns, as the caller expects.
#pragma once

#include "platform/win32.h"

#include <QListWidget>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

class CPreviewReader;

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
    // selected and focused and the list has the keyboard focus.
    void LoadFolder(const QString& strFolder);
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
    static QImage MakeThumbnail(const QImage& picture);

    const QString& GetFolder() const { return m_strFolder; }
    const QStringList& GetExtensions() const { return m_extensions; }
    // Thumbnail i, belonging to item i.
    QPixmap GetThumbnail(int nIndex) const;

private:
    // Reads and scales the pictures, on every core (up to four); the thumbnails in path order.
    std::vector<QImage> MakeThumbnails(const std::vector<std::string>& vecPaths);

    std::vector<QPixmap> m_imageList;
    std::unique_ptr<CPreviewReader> m_pReader;
    QString m_strFolder;
    QStringList m_extensions;
};
