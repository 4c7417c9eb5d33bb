/*
 * Draws one line of text shortened in its middle to fit the width it gets. setText, resizes, and
 * font or style changes all run elide(), which keeps the drawn form in m_shown and sets or clears
 * the tooltip; paintEvent only draws that kept text.
 */
#include "filer/elidedlabel.h"

#include "filer/plaintooltip.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    elide();
    updateGeometry();
}

// Asks for the whole text's width, not the shortened one, plus margins; the layout may grant less,
// and elide() then shortens the text to fit.
QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return QSize(metrics.horizontalAdvance(m_text) + margins.left() + margins.right(),
                 metrics.height() + margins.top() + margins.bottom());
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for a letter and the ellipsis, whatever the text.
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return QSize(metrics.horizontalAdvance(QStringLiteral("M…")) + margins.left() + margins.right(),
                 metrics.height() + margins.top() + margins.bottom());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                          palette(), isEnabled(), m_shown, foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Both change the text's metrics, so the shortened form and the size hint are worked out
    // again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        elide();
        updateGeometry();
    }
}

void ElidedLabel::elide()
{
    // One line: a line break in a name or a message reads as a space.
    QString line = m_text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString shown = fontMetrics().elidedText(line, Qt::ElideMiddle, contentsRect().width());
    // The full text becomes the tooltip only when something was cut; a text that fits gets no
    // tooltip.
    setToolTip(shown == line ? QString() : PlainToolTip::text(m_text));
    // Repaints only when the drawn text actually changed.
    if (shown != m_shown) {
        m_shown = shown;
        update();
    }
}
