#pragma once

#include <QKeySequence>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

class QObject;
class QWidget;

// Every key binding the running program holds, found by walking it: the
// actions and QShortcuts of every widget (menus included), and the Shortcut
// and Action objects of every QML scene loaded in a QQuickWidget or in a
// window of its own. Each binding comes with the places from which its key
// is live, after Qt's own rules for the binding's context: the widgets that
// may hold the keyboard focus, and the QML windows of their own (a widget
// binding, even an application-wide one, is never live in those).
class ShortcutCensus
{
public:
    struct Owner
    {
        QObject* object = nullptr;
        QString name; // what it is and where it lives, for messages
        QList<QKeySequence> keys;
        bool enabled = true;
        QSet<QObject*> places; // where its key is live
    };

    // Walks the application as it is now.
    static std::vector<Owner> take();
    // Every key any owner holds, once each.
    static QList<QKeySequence> keys(const std::vector<Owner>& owners);
    // Two different owners of one key that are live from one place, enabled
    // or not (a disabled owner is enabled by the next change of selection):
    // one line per clash, naming the key and both owners.
    static QStringList clashes(const std::vector<Owner>& owners);

    // Presses every key once at every place of `window` that can take the
    // keyboard focus, with every shortcut event held back, so that nothing
    // is triggered and no key reaches a widget. The presses that Qt found
    // ambiguous (two live, enabled owners: Qt takes neither), one line each.
    static QStringList ambiguousPresses(QWidget* window, const QList<QKeySequence>& keys);
};
