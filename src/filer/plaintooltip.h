#pragma once

#include <QString>

class QAbstractItemView;
class QHelpEvent;

// A tool tip shows rich text whenever its text looks like it. Names from a
// peer or a file system are plain text: these show them as they are.
namespace PlainToolTip {

// The text for QWidget::setToolTip() or QToolTip::showText() that shows
// plain as it is.
QString text(const QString& plain);

// Shows the tool tip of the view's item under the event's position as
// plain text, or hides the one shown when that item has none.
void showForItem(QAbstractItemView* view, const QHelpEvent* event);

} // namespace PlainToolTip
