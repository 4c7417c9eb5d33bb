/*
 * Shows file and peer names in tool tips exactly as written, including text that would otherwise
 * be read as rich text.
 */
#include "filer/plaintooltip.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>

QString PlainToolTip::text(const QString& plain)
{
    // Text that looks like markup is escaped into a plain paragraph, and any other text is
    // returned unchanged.
    return Qt::mightBeRichText(plain) ? Qt::convertFromPlainText(plain, Qt::WhiteSpaceNormal)
                                      : plain;
}

void PlainToolTip::showForItem(QAbstractItemView* view, const QHelpEvent* event)
{
    const QModelIndex index = view->indexAt(event->pos());
    const QString tip = index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString();
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    // Passing the item's rect lets the tip follow the item until the pointer leaves it.
    QToolTip::showText(event->globalPos(), text(tip), view->viewport(), view->visualRect(index));
}
