#include "support/gui/shortcutcensus.h"

#include <QAction>
#include <QApplication>
#include <QJSValue>
#include <QMenu>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickRenderControl>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QShortcut>
#include <QShortcutEvent>
#include <QtTest>

#include <functional>

namespace {

using Owner = ShortcutCensus::Owner;

QString describeWidget(const QWidget* widget)
{
    if (!widget)
        return QStringLiteral("nothing");
    QString text = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        text += QStringLiteral(" \"%1\"").arg(widget->objectName());
    return text;
}

// The widgets from which a binding of `context` on `widget` is live, as
// Qt's widget shortcut matcher decides it.
void addWidgetPlaces(Owner& owner, Qt::ShortcutContext context, QWidget* widget)
{
    switch (context) {
    case Qt::ApplicationShortcut:
        // Every widget window, but no window without widgets: the widget
        // matcher finds no active widget window there.
        for (QWidget* candidate : QApplication::allWidgets())
            owner.places.insert(candidate);
        return;
    case Qt::WidgetShortcut:
        owner.places.insert(widget);
        return;
    case Qt::WidgetWithChildrenShortcut:
        // The focus widget, or one of its parents up to the first window
        // that is not a popup, is the widget.
        for (QWidget* candidate : QApplication::allWidgets()) {
            const QWidget* up = candidate;
            while (up && up != widget
                   && (up->windowType() == Qt::Widget || up->windowType() == Qt::Popup
                       || up->windowType() == Qt::SubWindow))
                up = up->parentWidget();
            if (up == widget)
                owner.places.insert(candidate);
        }
        return;
    case Qt::WindowShortcut:
        for (QWidget* candidate : QApplication::allWidgets()) {
            if (candidate->window() == widget->window())
                owner.places.insert(candidate);
        }
        return;
    }
}

// An action is live through the widgets it was added to; through a menu
// only as that menu's own entry is live, in a menu bar or a parent menu.
void addActionPlaces(Owner& owner, QAction* action, QSet<QAction*>& seen)
{
    if (seen.contains(action))
        return;
    seen.insert(action);
    for (QWidget* widget : action->associatedWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget))
            addActionPlaces(owner, menu->menuAction(), seen);
        else
            addWidgetPlaces(owner, action->shortcutContext(), widget);
    }
}

// The keys of a QML key value, as Qt Quick reads them: a standard key
// stands for all of the platform's bindings of it when it comes in a list.
QList<QKeySequence> qmlKeys(QVariant value, bool inList)
{
    if (value.userType() == qMetaTypeId<QJSValue>())
        value = value.value<QJSValue>().toVariant();
    if (value.userType() == qMetaTypeId<QKeySequence>())
        return { value.value<QKeySequence>() };
    if (value.userType() == QMetaType::Int) {
        const auto standard = static_cast<QKeySequence::StandardKey>(value.toInt());
        return inList ? QKeySequence::keyBindings(standard) : QList<QKeySequence>{ QKeySequence(standard) };
    }
    const QString text = value.toString();
    if (text.isEmpty())
        return {};
    return { QKeySequence::fromString(text) };
}

QList<QKeySequence> qmlSequences(QVariant value)
{
    if (value.userType() == qMetaTypeId<QJSValue>())
        value = value.value<QJSValue>().toVariant();
    QList<QKeySequence> keys;
    for (const QVariant& entry : value.toList())
        keys += qmlKeys(entry, true);
    return keys;
}

QString qmlPlace(QObject* object)
{
    QQmlContext* context = qmlContext(object);
    return context ? context->baseUrl().toString() : QStringLiteral("an unknown file");
}

// Every object of a QML scene: its object tree and its item tree (the items
// a Repeater or a Loader made hang in the second only).
void walkQml(QObject* object, QSet<QObject*>& seen, const std::function<void(QObject*)>& visit)
{
    if (!object || seen.contains(object))
        return;
    seen.insert(object);
    visit(object);
    for (QObject* child : object->children())
        walkQml(child, seen, visit);
    if (auto* item = qobject_cast<QQuickItem*>(object)) {
        for (QQuickItem* child : item->childItems())
            walkQml(child, seen, visit);
    }
}

// The QML Shortcut and Action objects of one scene. `windowPlaces` are the
// places from which a window-wide binding of the scene is live.
void takeQmlScene(std::vector<Owner>& owners, QSet<QObject*>& seen, const QList<QObject*>& roots,
                  const QSet<QObject*>& windowPlaces, const QSet<QObject*>& allPlaces, const QString& host)
{
    auto visit = [&](QObject* object) {
        const bool shortcut = object->inherits("QQuickShortcut");
        const bool action = object->inherits("QQuickAction");
        if (!shortcut && !action)
            return;
        Owner owner;
        owner.object = object;
        owner.enabled = object->property("enabled").toBool();
        int context = Qt::WindowShortcut;
        if (shortcut) {
            owner.keys = qmlKeys(object->property("sequence"), false) + qmlSequences(object->property("sequences"));
            context = object->property("context").toInt();
        } else {
            owner.keys = qmlKeys(object->property("shortcut"), false);
        }
        owner.keys.removeAll(QKeySequence());
        if (owner.keys.isEmpty())
            return;
        owner.name = QStringLiteral("QML %1 in %2 (%3)")
                         .arg(QLatin1String(shortcut ? "Shortcut" : "Action"), qmlPlace(object), host);
        if (context == Qt::ApplicationShortcut)
            owner.places = allPlaces;
        else if (context == Qt::WindowShortcut)
            owner.places = windowPlaces;
        // Qt Quick matches no other context: such a binding is never live.
        owners.push_back(owner);
    };
    for (QObject* root : roots)
        walkQml(root, seen, visit);
}

// Holds back every shortcut event and every key that gets past the
// shortcuts, and notes the ambiguous ones.
class PressCatcher : public QObject
{
public:
    QStringList ambiguous;
    QString where;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Shortcut: {
            auto* shortcut = static_cast<QShortcutEvent*>(event);
            if (shortcut->isAmbiguous()) {
                ambiguous << QStringLiteral("%1 at %2 (one owner: %3)")
                                 .arg(shortcut->key().toString(), where,
                                      QString::fromLatin1(watched->metaObject()->className()));
            }
            return true;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return true;
        default:
            return false;
        }
    }
};

} // namespace

std::vector<ShortcutCensus::Owner> ShortcutCensus::take()
{
    std::vector<Owner> owners;
    const QWidgetList widgets = QApplication::allWidgets();

    // Widget actions and QShortcuts.
    QSet<QAction*> actions;
    for (QWidget* widget : widgets) {
        for (QAction* action : widget->actions())
            actions.insert(action);
    }
    for (QAction* action : actions) {
        if (action->shortcuts().isEmpty())
            continue;
        Owner owner;
        owner.object = action;
        owner.keys = action->shortcuts();
        owner.enabled = action->isEnabled();
        owner.name = QStringLiteral("QAction \"%1\" (%2) of %3")
                         .arg(action->text(), action->objectName(),
                              describeWidget(qobject_cast<QWidget*>(action->parent())));
        QSet<QAction*> seen;
        addActionPlaces(owner, action, seen);
        owners.push_back(owner);
    }
    QSet<QShortcut*> shortcuts;
    for (QWidget* widget : widgets) {
        for (QShortcut* shortcut : widget->findChildren<QShortcut*>(QString(), Qt::FindDirectChildrenOnly))
            shortcuts.insert(shortcut);
    }
    for (QShortcut* shortcut : shortcuts) {
        if (shortcut->key().isEmpty())
            continue;
        Owner owner;
        owner.object = shortcut;
        owner.keys = { shortcut->key() };
        owner.enabled = shortcut->isEnabled();
        owner.name = QStringLiteral("QShortcut of %1").arg(describeWidget(shortcut->parentWidget()));
        addWidgetPlaces(owner, shortcut->context(), shortcut->parentWidget());
        owners.push_back(owner);
    }

    // QML scenes: in widgets, live across the widget's window; in windows
    // of their own, live in that window.
    QSet<QQuickWindow*> hosted;
    for (QWidget* widget : widgets) {
        if (auto* quick = qobject_cast<QQuickWidget*>(widget))
            hosted.insert(quick->quickWindow());
    }
    QList<QQuickWindow*> standalone;
    QSet<QObject*> allPlaces;
    for (QWidget* widget : widgets)
        allPlaces.insert(widget);
    for (QWindow* window : QGuiApplication::allWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (quick && !hosted.contains(quick) && !QQuickRenderControl::renderWindowFor(quick)) {
            standalone << quick;
            allPlaces.insert(quick);
        }
    }
    QSet<QObject*> seen;
    for (QWidget* widget : widgets) {
        auto* quick = qobject_cast<QQuickWidget*>(widget);
        if (!quick)
            continue;
        QSet<QObject*> places;
        for (QWidget* candidate : widgets) {
            if (candidate->window() == quick->window())
                places.insert(candidate);
        }
        takeQmlScene(owners, seen, { quick->rootObject(), quick->quickWindow()->contentItem() }, places, allPlaces,
                     describeWidget(quick) + QStringLiteral(" in ") + describeWidget(quick->window()));
    }
    for (QQuickWindow* quick : standalone) {
        takeQmlScene(owners, seen, { quick, quick->contentItem() }, { quick }, allPlaces,
                     QStringLiteral("window %1 \"%2\"").arg(QLatin1String(quick->metaObject()->className()),
                                                             quick->title()));
    }
    return owners;
}

QList<QKeySequence> ShortcutCensus::keys(const std::vector<Owner>& owners)
{
    QList<QKeySequence> keys;
    for (const Owner& owner : owners) {
        for (const QKeySequence& key : owner.keys) {
            if (!keys.contains(key))
                keys << key;
        }
    }
    return keys;
}

QStringList ShortcutCensus::clashes(const std::vector<Owner>& owners)
{
    QStringList found;
    for (size_t i = 0; i < owners.size(); ++i) {
        for (size_t j = i + 1; j < owners.size(); ++j) {
            const Owner& a = owners[i];
            const Owner& b = owners[j];
            if (a.object == b.object)
                continue;
            if (!a.places.intersects(b.places))
                continue;
            for (const QKeySequence& key : a.keys) {
                if (b.keys.contains(key))
                    found << QStringLiteral("%1: %2 and %3").arg(key.toString(), a.name, b.name);
            }
        }
    }
    return found;
}

QStringList ShortcutCensus::ambiguousPresses(QWidget* window, const QList<QKeySequence>& keys)
{
    QList<QWidget*> places{ window };
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->isVisible() && widget->isEnabled() && widget->focusPolicy() != Qt::NoFocus)
            places << widget;
    }
    PressCatcher catcher;
    qApp->installEventFilter(&catcher);
    for (QWidget* place : places) {
        place->setFocus(Qt::OtherFocusReason);
        QWidget* focus = QApplication::focusWidget();
        if (!focus)
            continue;
        catcher.where = describeWidget(focus) + QStringLiteral(" of ")
                        + describeWidget(focus->parentWidget());
        for (const QKeySequence& key : keys)
            QTest::keySequence(focus, key);
    }
    qApp->removeEventFilter(&catcher);
    return catcher.ambiguous;
}
