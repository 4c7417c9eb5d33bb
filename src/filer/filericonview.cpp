/*
 * Sets up a QListView in icon mode for a Filer's files page and adds zoom, drag start and drop
 * handling through its event overrides. The icon side is IconUnit times m_iconStep.
 * increaseItemSize and decreaseItemSize move the step within bounds, and applyIconStep lays the
 * items out again and puts m_scrollAnchor's row back at the top. A key press with Control held
 * sets the anchor and releasing Control clears it, so a zoom in between keeps that item in view.
 * Mouse presses set m_dragState, which mouseMoveEvent reads to start a drag of the selection
 * through m_drop, which also handles drag enter, move and drop.
 */
#include "filer/filericonview.h"

#include "core/logger.h"
#include "filer/filer.h"
#include "filer/icondelegate.h"
#include "filer/plaintooltip.h"
#include "models/vfsmodel.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QScrollBar>

FilerIconView::FilerIconView(Filer* parent)
    : QListView(parent), m_delegate(new IconDelegate(this)),
      m_drop(this, parent, [this](const QString& path) { emit clearDropTarget(path); })
{
    setObjectName(QStringLiteral("FilerIconView"));
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setViewMode(QListView::IconMode);
    setMouseTracking(true);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setSpacing(16);
    setWordWrap(true);
    setWrapping(true);
    setSelectionRectVisible(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(true);
    setContextMenuPolicy(Qt::NoContextMenu);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setViewportMargins(8, 8, 0, 0);
    // Only the delegate decides the item sizes. Many items are laid out in
    // batches between other events, so that a large directory never holds
    // the event loop.
    setUniformItemSizes(false);
    setLayoutMode(QListView::Batched);
    setBatchSize(400);
    m_delegate->setIconSize(QSize(IconUnit * m_iconStep, IconUnit * m_iconStep));
    setItemDelegate(m_delegate);
}

QRegion FilerIconView::visualRegionForSelection(const QItemSelection& selection) const
{
    // More rows than a viewport ever shows at the smallest icon size.
    constexpr int kRowsWorthAWalk = 500;
    int rows = 0;
    for (const QItemSelectionRange& range : selection) {
        rows += range.height();
        // Summing stops as soon as the count passes the limit, so a selection split into many
        // ranges is not walked to its end.
        if (rows > kRowsWorthAWalk)
            return QRegion(viewport()->rect());
    }
    return QListView::visualRegionForSelection(selection);
}

IconDelegate* FilerIconView::iconDelegate() const { return m_delegate; }
int FilerIconView::iconStep() const { return m_iconStep; }
QModelIndex FilerIconView::scrollAnchor() const { return m_scrollAnchor; }
QString FilerIconView::dropTargetPath() const { return m_drop.path(); }
int FilerIconView::dragsStarted() const { return m_drop.dragsStarted(); }

void FilerIconView::increaseItemSize()
{
    // Step bounds by pixels: 24*7=168 is not below 160, so the step stops at 6 (144 px).
    // applyIconStep runs even when the step did not change.
    if (IconUnit * (m_iconStep + 1) < 160)
        ++m_iconStep;
    applyIconStep(m_iconStep);
}

void FilerIconView::decreaseItemSize()
{
    // 24*2=48 is not above 56, so the step stops at 3 (72 px).
    if (IconUnit * (m_iconStep - 1) > 56)
        --m_iconStep;
    applyIconStep(m_iconStep);
}

void FilerIconView::applyIconStep(int step)
{
    const int side = IconUnit * step;
    m_delegate->setIconSize(QSize(side, side));
    // Lay out now, so that the anchor can be put in place in the same call.
    scheduleDelayedItemsLayout();
    executeDelayedItemsLayout();
    if (m_scrollAnchor.isValid() && model()) {
        // The anchor's row and column are looked up again under the current root, so the anchor is
        // used only while that row still exists there.
        const QModelIndex again = model()->index(m_scrollAnchor.row(), m_scrollAnchor.column(), rootIndex());
        if (again.isValid())
            scrollTo(again, QAbstractItemView::PositionAtTop);
    }
}

// An item's name is shown as it is, never as rich text.
bool FilerIconView::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QListView::viewportEvent(event);
    PlainToolTip::showForItem(this, static_cast<QHelpEvent*>(event));
    return true;
}

void FilerIconView::keyPressEvent(QKeyEvent* event)
{
    // Only Control alone sets the anchor, and only once per hold. Eight probes at x=32, y=32..144
    // in steps of 16 pick the first item near the top left.
    if (event->modifiers() == Qt::ControlModifier && !m_scrollAnchor.isValid()) {
        for (int y = 32; y < 160; y += 16) {
            const QModelIndex index = indexAt(QPoint(32, y));
            if (index.isValid()) {
                m_scrollAnchor = index;
                Logger::log(Logger::NFO2, "scroll lock on: %s",
                            qUtf8Printable(index.data(VfsModel::NameRole).toString()));
                break;
            }
        }
    }
    QListView::keyPressEvent(event);
}

void FilerIconView::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Control)
        m_scrollAnchor = QPersistentModelIndex();
    QListView::keyReleaseEvent(event);
}

void FilerIconView::mousePressEvent(QMouseEvent* event)
{
    // Every press starts from no state: a left press on an item arms a drag (2), a left press on
    // empty space only rubber-bands (1), and any other button arms nothing.
    m_dragState = 0;
    m_pressPos = QPoint();
    if (event->button() == Qt::LeftButton) {
        if (indexAt(event->pos()).isValid()) {
            m_pressPos = event->pos();
            m_dragState = 2;
        } else {
            m_dragState = 1;
        }
    }
    QListView::mousePressEvent(event);
    // Emitted after the base handling on every press, whatever the button.
    emit viewActivated();
}

void FilerIconView::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragState = 0;
    QListView::mouseReleaseEvent(event);
}

void FilerIconView::mouseMoveEvent(QMouseEvent* event)
{
    const bool left = event->buttons() & Qt::LeftButton;
    if (m_dragState != 2) {
        // A press on empty space draws the rubber band; no drag starts.
        if (left)
            QListView::mouseMoveEvent(event);
        return;
    }
    if (!left)
        return;
    // In state 2 the base class never sees the move, so QListView starts no drag of its own.
    // m_drop starts one once the Manhattan distance reaches the platform drag distance, and
    // resetting the state allows only one drag per press.
    event->accept();
    if ((event->pos() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        m_dragState = 0;
        m_drop.startDrag(selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList());
    }
}

void FilerIconView::dragEnterEvent(QDragEnterEvent* event)
{
    Logger::log(Logger::NFO2, "drag enter");
    m_drop.enter(event);
}

void FilerIconView::dragMoveEvent(QDragMoveEvent* event)
{
    // The drop-target mark follows the index under the cursor, and the move is always accepted.
    m_drop.moveOver(indexAt(event->pos()));
    event->accept();
}

void FilerIconView::dropEvent(QDropEvent* event)
{
    // A drop ends any press state left from this view.
    m_dragState = 0;
    m_drop.drop(event);
    event->accept();
}
