/*
 * Draws a QStatusBar whose passing message, when it does not fit, is shortened in the middle
 * rather than cut at the edge, and shows the whole message as a tooltip over it. shownMessage()
 * flattens the message to one line and elides it to the width of messageRect(). paintEvent() draws
 * that text, and event() compares it with the flattened message to decide whether a tooltip is
 * needed. Without a passing message, painting and tooltips fall through to QStatusBar.
 */
#include "filer/filerstatusbar.h"

#include "filer/plaintooltip.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>

namespace {

// A message on one line, as it is drawn.
QString oneLine(QString message)
{
    // Line breaks become spaces so the width that is measured and the text that is compared match
    // the single line that is drawn.
    message.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return message;
}

} // namespace

FilerStatusBar::FilerStatusBar(QWidget* parent) : QStatusBar(parent) {}

QString FilerStatusBar::shownMessage() const
{
    // The text is elided to the room's width as measured in the bar's own font, so with no message
    // it is empty.
    return fontMetrics().elidedText(oneLine(currentMessage()), Qt::ElideMiddle, messageRect().width());
}

QRect FilerStatusBar::messageRect() const
{
    // From the bar's left edge, less QStatusBar's margins, to the first
    // widget still shown beside the message (only the permanent ones are).
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    int left = 6;
    // For example, a 400-pixel bar with one visible child at x = 300 gets right = min(388, 298) =
    // 298, which gives a room from 6 to 298 that is 292 pixels wide.
    int right = width() - 12;
    for (const QWidget* widget : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (widget->isWindow() || !widget->isVisible())
            continue;
        if (rtl)
            left = qMax(left, widget->geometry().right() + 3);
        else
            right = qMin(right, widget->x() - 2);
    }
    // The width is clamped at 0 for when the widgets already cover the bar.
    return QRect(left, 0, qMax(0, right - left), height());
}

void FilerStatusBar::paintEvent(QPaintEvent* event)
{
    // Without a message, QStatusBar paints as usual, including its own frames.
    if (currentMessage().isEmpty()) {
        QStatusBar::paintEvent(event);
        return;
    }
    // What QStatusBar draws, the message shortened to its room.
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
    for (QWidget* widget : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (widget->isWindow() || !widget->isVisible())
            continue;
        // Each frame is drawn just outside its widget, so a 100×20 widget at (300, 2) is framed at
        // (298, 1) with a size of 104×22; a frame outside the repainted area is skipped.
        const QRect frame = widget->geometry().adjusted(-2, -1, 2, 1);
        if (!event->rect().intersects(frame))
            continue;
        QStyleOption item(0);
        item.rect = frame;
        item.palette = palette();
        item.state = QStyle::State_None;
        style()->drawPrimitive(QStyle::PE_FrameStatusBarItem, &item, &painter, widget);
    }
    painter.setPen(palette().windowText().color());
    // The text is drawn in the same room and with the same elided string that event() tests
    // against.
    painter.drawText(messageRect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, shownMessage());
}

bool FilerStatusBar::event(QEvent* event)
{
    // Over a shortened message, the whole of it.
    if (event->type() == QEvent::ToolTip && !currentMessage().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QRect room = messageRect();
        // The tooltip is shown only when elision actually dropped something; the room passed to
        // showText keeps the tip up while the pointer stays inside that room.
        if (room.contains(help->pos()) && shownMessage() != oneLine(currentMessage())) {
            // The tip carries the original message, line breaks included, and returning true keeps
            // QStatusBar from showing a tip of its own.
            QToolTip::showText(help->globalPos(), PlainToolTip::text(currentMessage()), this, room);
            return true;
        }
    }
    return QStatusBar::event(event);
}
