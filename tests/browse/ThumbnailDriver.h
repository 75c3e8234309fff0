// Drives the thumbnail dialog inside the modal loop the control panel's APPLY
// starts: the test's steps run once the dialog is up and active.
#pragma once

#include "app/ThumbnailDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>

// Runs drive(dialog) once the thumbnail dialog is up and active.
inline void WhenThumbnailDialogShown(std::function<void(CThumbnailDLG&)> drive)
{
    auto* pTimer = new QTimer;
    pTimer->setInterval(10);
    QObject::connect(pTimer, &QTimer::timeout, pTimer,
                     [pTimer, drive]
                     {
                         auto* pDlg =
                             qobject_cast<CThumbnailDLG*>(QApplication::activeModalWidget());
                         if (!pDlg || !pDlg->isVisible())
                             return;
                         pTimer->stop();
                         pTimer->deleteLater();
                         pDlg->activateWindow();
                         if (!QTest::qWaitForWindowActive(pDlg))
                             ADD_FAILURE() << "the thumbnail dialog never became active";
                         const QPointer<CThumbnailDLG> pGuard(pDlg);
                         drive(*pDlg);
                         // A drive that stopped at a failed assertion leaves the
                         // dialog open: end it, so that the test fails instead of hanging.
                         if (pGuard && pGuard->isVisible())
                             pGuard->EndDialog(IDCANCEL);
                     });
    pTimer->start();
}
