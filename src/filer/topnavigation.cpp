#include "filer/topnavigation.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QResizeEvent>

TopNavigation::TopNavigation(QQmlEngine* engine, QWidget* parent) : QQuickWidget(engine, parent)
{
    setResizeMode(QQuickWidget::SizeViewToRootObject);
    setSource(QUrl(QStringLiteral("qrc:/qml/BreadCrumb.qml")));
    // Only the height is held: a minimum width taken from the parent would
    // keep the Filer from ever getting narrower than it was at birth.
    Q_UNUSED(parent)
    setMinimumSize(0, 96);
    setAttribute(Qt::WA_NoSystemBackground, false);
    setAutoFillBackground(false);
    setClearColor(palette().color(QPalette::Window));
    setContentsMargins(0, 0, 0, 0);
}

void TopNavigation::paintEvent(QPaintEvent* event)
{
    QQuickWidget::paintEvent(event);
}

void TopNavigation::showEvent(QShowEvent* event)
{
    QQuickWidget::showEvent(event);
    // A resize while the Filer is first laid out, after the widget's last
    // resize event but before it shows (the narrow bar's path row adds to
    // the height then), reaches no resize event: the scene would keep the
    // old size, drawn stretched over the new one, with the row left out.
    QQuickWindow* scene = quickWindow();
    if (scene && scene->size() != size()) {
        QResizeEvent resize(size(), scene->size());
        QQuickWidget::resizeEvent(&resize);
    }
}
