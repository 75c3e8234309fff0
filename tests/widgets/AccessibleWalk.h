// What a screen reader gets of a window, read through Qt's accessibility
// interface as the desktop's accessibility bridge reads it: the controls
// that can take the focus with their names, and the events the window sends.
#pragma once

#include <QAccessible>
#include <QString>
#include <QWidget>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <vector>

// Turns Qt's accessibility on for the scope, as a screen reader connecting
// does, and records every event sent meanwhile (none reaches a desktop bus).
// QAccessible::setActive only tells the observers: the events go out while
// the platform's accessibility object is active.
class CAccessibilityEvents
{
public:
    struct Event
    {
        QObject* pObject;
        QAccessible::Event type;
    };

    CAccessibilityEvents()
    {
        Events().clear();
        m_previous = QAccessible::installUpdateHandler(&CAccessibilityEvents::Record);
        SetActive(true);
    }
    ~CAccessibilityEvents()
    {
        SetActive(false);
        QAccessible::installUpdateHandler(m_previous);
        Events().clear();
    }
    CAccessibilityEvents(const CAccessibilityEvents&) = delete;
    CAccessibilityEvents& operator=(const CAccessibilityEvents&) = delete;

    // How many events of this type pObject sent since the last Clear.
    static int Count(const QObject* pObject, QAccessible::Event type)
    {
        int n = 0;
        for (const Event& event : Events())
            n += event.pObject == pObject && event.type == type;
        return n;
    }
    static void Clear() { Events().clear(); }

private:
    static void SetActive(bool bActive)
    {
        QPlatformAccessibility* pPlatform =
            QGuiApplicationPrivate::platformIntegration()->accessibility();
        if (pPlatform)
            pPlatform->setActive(bActive); // tells QAccessible's observers too
    }
    static std::vector<Event>& Events()
    {
        static std::vector<Event> s_events;
        return s_events;
    }
    static void Record(QAccessibleEvent* pEvent)
    {
        Events().push_back({pEvent->object(), pEvent->type()});
    }
    QAccessible::UpdateHandler m_previous = nullptr;
};

// The name assistive technology gets for the widget.
inline QString AccessibleName(QObject* pObject)
{
    QAccessibleInterface* pInterface = QAccessible::queryAccessibleInterface(pObject);
    return pInterface ? pInterface->text(QAccessible::Name) : QString();
}

// The name of the label assistive technology is told stands for the
// control (its buddy), or empty.
inline QString LabelledBy(QObject* pControl)
{
    QAccessibleInterface* pInterface = QAccessible::queryAccessibleInterface(pControl);
    if (!pInterface)
        return {};
    for (const auto& [pLabel, relation] : pInterface->relations(QAccessible::Label))
        return pLabel->text(QAccessible::Name);
    return {};
}

// Every control of the window that can take the focus, now or once enabled:
// shown, not a window of its own, with a focus policy, at any depth (a
// combo box's edit field too).
inline std::vector<QWidget*> FocusableControls(QWidget* pWindow)
{
    std::vector<QWidget*> vecControls;
    for (QWidget* pWidget : pWindow->findChildren<QWidget*>())
    {
        if (pWidget->window() == pWindow && pWidget->isVisibleTo(pWindow) &&
            pWidget->focusPolicy() != Qt::NoFocus)
            vecControls.push_back(pWidget);
    }
    return vecControls;
}

// A control as a test failure names it: its class, its id and its parent's.
inline std::string DescribeControl(const QWidget* pWidget)
{
    std::string str = pWidget->metaObject()->className();
    str += " '" + pWidget->objectName().toStdString() + "'";
    if (pWidget->parentWidget())
        str += " in " + std::string(pWidget->parentWidget()->metaObject()->className()) + " '" +
               pWidget->parentWidget()->objectName().toStdString() + "'";
    return str;
}
