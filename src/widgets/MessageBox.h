// The message box every dialog shows its failures in, behind a seam so that
// tests can answer it without a modal loop.
#pragma once

#include "widgets/WinUi.h"

#include <QString>

#include <functional>

class QWidget;

// Shows text with the buttons and icon of nType (MB_OK...) and returns the
// button pressed (IDOK...). The caption is the application's name.
int AfxMessageBox(const QString& strText, UINT nType = MB_OK, QWidget* pParent = nullptr);

// Replaces the way message boxes are shown; returns the previous handler. An
// empty handler restores the real message box.
using MessageBoxHandler = std::function<int(QWidget* pParent, const QString& strText, UINT nType)>;
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);
