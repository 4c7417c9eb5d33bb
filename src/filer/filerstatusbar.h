#pragma once

#include <QStatusBar>

// A Filer's status bar. A passing message too long for the room beside the
// permanent widgets is shortened in its middle with "…" rather than cut at
// the edge; the whole message is then the tooltip over it.
class FilerStatusBar : public QStatusBar
{
    Q_OBJECT
    Q_PROPERTY(QString shownMessage READ shownMessage)
public:
    explicit FilerStatusBar(QWidget* parent = nullptr);

    // The passing message as it is drawn; empty without one.
    QString shownMessage() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Where the passing message is drawn, as QStatusBar draws it.
    QRect messageRect() const;
};
