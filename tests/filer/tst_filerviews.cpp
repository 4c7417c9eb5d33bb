/*
 * Qt Test cases for a Filer's icon and tree views and for the IconDelegate and ItemDelegate they
 * paint with. Each test gets a new FilerFixture in init, which cleanup drops again. View tests
 * call filerOn, which builds a real folder on a rig peer, shows the pane and polls until the proxy
 * holds every row; they then drive keys, resizes, drags and mouse events against that view.
 * Delegate tests skip the Filer: they paint one QStandardItemModel row into a white image in a
 * fixed pixel font and compare pixels with a blank image or with another painting.
 * shownRowsLoadFirst gates preview loads one at a time to check the order in which they start.
 */
#include "filertestbase.h"

#include "filer/filericonview.h"
#include "filer/filertreeview.h"
#include "filer/icondelegate.h"
#include "filer/itemdelegate.h"
#include "models/vfssortfilterproxymodel.h"
#include "support/gatedpreview.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QStandardItemModel>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

// The icon and tree views of a Filer and their delegates: icon steps and
// the zoom anchor, column polish, drop-target marks and the rubber band;
// the delegates painted into images with a fixed font.
class TestFilerViews : public QObject
{
    Q_OBJECT
private slots:
    // Each test starts with a fresh fixture, so filers, peers and folders made by one test are not
    // seen by the next.
    void init();
    void cleanup();

    void iconSteps_data();
    void iconSteps();
    void zoomAnchor();
    void narrowTreeShowsNamesFirst();
    void smallAccessColumnIsHidden();
    void numberColumnsFitTheirTexts_data();
    void numberColumnsFitTheirTexts();
    void dropTargetMarks_data();
    void dropTargetMarks();
    void rubberBandStartsNoDrag();
    void itemToolTipsShowNamesAsTheyAre_data();
    void itemToolTipsShowNamesAsTheyAre();

    void iconHintWithoutPreview();
    void shadowOnlyForOpaquePreviews_data();
    void shadowOnlyForOpaquePreviews();
    void smallPreviewCentredOnBottom();
    void nothingUnderRenameEditor();
    void editorStaysInView();
    void itemDelegateLevels();
    void iconViewGrab();
    void nullPreviewPaintsIcon_data();
    void nullPreviewPaintsIcon();
    void onlyPaintingAsksForPreviews();
    void shownRowsLoadFirst();

private:
    // A Filer in the given mode on a folder of `count` files and two
    // directories (and the files named in extra), shown at that size.
    Filer* filerOn(int mode, int count, const QSize& size, const QStringList& extra = {});
    // Font whose height is set in pixels, so painted text and measured text heights do not depend
    // on the screen's DPI.
    static QFont fixedFont();
    // Owned per test: created in init and reset in cleanup.
    std::unique_ptr<FilerFixture> f;
    // Folder built by the last filerOn call; tests build row paths under it.
    QString m_root;
};

void TestFilerViews::init()
{
    f.reset(new FilerFixture);
}

void TestFilerViews::cleanup()
{
    // Destroying the fixture here ends the filer and pane before the next init makes new ones.
    f.reset();
}

QFont TestFilerViews::fixedFont()
{
    // Tests measure text with this same font, so a fallback family chosen by Qt still gives
    // matching sizes.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    return font;
}

Filer* TestFilerViews::filerOn(int mode, int count, const QSize& size, const QStringList& extra)
{
    RigPeer* peer = f->rig->addPeer(QStringLiteral("views"));
    m_root = f->rig->root(peer) + QStringLiteral("/shown");
    // The two directories are why the wait below expects count + 2 rows.
    FilerFixture::makeDirs(m_root, { QStringLiteral("dir1"), QStringLiteral("dir2") });
    QStringList files;
    // Three-digit zero padding keeps the name order equal to the index order, e.g. i = 7 gives
    // "file007.txt" ahead of "file010.txt".
    for (int i = 0; i < count; ++i)
        files << QStringLiteral("file%1.txt").arg(i, 3, 10, QLatin1Char('0'));
    files << extra;
    // From here count includes the extra names, e.g. count 1 with one extra name gives 2 files and
    // a wait for 4 rows.
    count = files.size();
    FilerFixture::makeFiles(m_root, files);
    Filer* filer = f->newFiler();
    filer->setPeer(peer);
    filer->setViewMode(mode);
    f->pane->resize(size);
    f->pane->show();
    // Callers QVERIFY the result, so a window that is never exposed fails the test there.
    if (!QTest::qWaitForWindowExposed(f->pane.get()))
        return nullptr;
    filer->gotoPath(m_root);
    // Polls up to 1500 times 10 ms until the filer shows this folder and the proxy has every file
    // and both directories under the current view's root; on timeout the filer is still returned
    // and the later checks fail.
    for (int i = 0; i < 1500 && (filer->path() != m_root || filer->proxy()->rowCount(filer->currentView()->rootIndex()) < count + 2); ++i)
        QTest::qWait(10);
    return filer;
}

void TestFilerViews::iconSteps_data()
{
    // From the default 96, "up" gives 120 and then stays at 144; "down" reaches 72 in one step and
    // stays there, so both bounds hold against repeated calls.
    QTest::addColumn<bool>("up");
    QTest::addColumn<QList<int>>("sizes");
    QTest::newRow("up") << true << QList<int>{ 120, 144, 144, 144, 144 };
    QTest::newRow("down") << false << QList<int>{ 72, 72, 72, 72, 72 };
}

void TestFilerViews::iconSteps()
{
    QFETCH(bool, up);
    QFETCH(QList<int>, sizes);
    Filer* filer = f->newFiler();
    FilerIconView* view = filer->iconView();
    // A new filer's icon view starts at 96 pixels.
    QCOMPARE(view->iconDelegate()->iconSize(), QSize(96, 96));
    for (int expected : sizes) {
        if (up)
            view->increaseItemSize();
        else
            view->decreaseItemSize();
        QCOMPARE(view->iconDelegate()->iconSize(), QSize(expected, expected));
    }
}

void TestFilerViews::zoomAnchor()
{
    Filer* filer = filerOn(Filer::ViewIcons, 60, QSize(600, 500));
    QVERIFY(filer);
    FilerIconView* view = filer->iconView();
    // The first row of items half under the top edge.
    view->verticalScrollBar()->setValue(60);
    QTest::qWait(20);
    QModelIndex expected;
    // Scans down the column at x = 32 in 16-pixel steps, taking the first item hit, which is the
    // item at the top of the view.
    for (int y = 32; y < 160 && !expected.isValid(); y += 16)
        expected = view->indexAt(QPoint(32, y));
    QVERIFY(expected.isValid());

    view->setFocus();
    // Pressing Control alone sets the zoom anchor; it must be that top item.
    QTest::keyPress(view, Qt::Key_Control, Qt::ControlModifier);
    QCOMPARE(view->scrollAnchor(), expected);
    view->increaseItemSize();
    // The anchor is at the top after the zoom.
    const QRect rect = view->visualRect(view->model()->index(expected.row(), 0, view->rootIndex()));
    // After the zoom the anchored item's top must lie between 1 pixel above the edge and 16 below
    // it, so zooming keeps it at the top.
    QVERIFY2(rect.top() >= -1 && rect.top() <= 16, qPrintable(QString::number(rect.top())));
    QTest::keyRelease(view, Qt::Key_Control, Qt::NoModifier);
    // Releasing Control clears the anchor.
    QVERIFY(!view->scrollAnchor().isValid());
}

// A narrow view shows the names first: the other columns give way (the
// modified column before the size) rather than squeeze the names, and come
// back when the view is wide again. The names have all the others leave:
// the size and date columns keep the widths their contents need, the last
// of them too (a size column left last took some 135 pixels for "123 kB"
// and cut the names short).
void TestFilerViews::narrowTreeShowsNamesFirst()
{
    Filer* filer = filerOn(Filer::ViewColumns, 5, QSize(900, 500));
    QVERIFY(filer);
    FilerTreeView* view = filer->treeView();
    // Waits until the view's first column polish has run, so the widths read next are final.
    QTRY_COMPARE(view->polishState(), 1);
    const int size = VfsModel::SizeColumn;
    const int modified = VfsModel::MTimeStringColumn;
    auto shown = [view](int column) { return !view->isColumnHidden(column); };
    // Calls the polish right after the resize rather than waiting for a resize event to trigger
    // it.
    auto polishAt = [view](int width) {
        view->resize(width, view->height());
        view->polishColumWidths();
    };
    // Widths at full size are kept as the reference for each narrower case and for the return to
    // full width.
    const int wide = view->columnWidth(0);
    const int fullWidth = view->width();
    // The name takes what the size and date columns leave.
    QVERIFY2(wide > view->width() / 2, qPrintable(QString::number(wide)));
    QVERIFY(shown(size) && shown(modified));
    const int sizeWidth = view->columnWidth(size);
    const int modifiedWidth = view->columnWidth(modified);
    // True when column 0 plus the shown number columns fills the viewport exactly, with no gap and
    // no overflow.
    auto namesTakeTheRest = [view, size, modified](bool withSize, bool withModified) {
        return view->columnWidth(0) + (withSize ? view->columnWidth(size) : 0)
                   + (withModified ? view->columnWidth(modified) : 0)
            == view->viewport()->width();
    };
    QVERIFY(namesTakeTheRest(true, true));

    // Both kept, the names would get less than a third of the view: the
    // modified column gives way, the size stays beside the names, which
    // have half the view and more.
    const int narrow = 2 * (sizeWidth + 32) + 20;
    // Guards the premise: if the fonts made the columns small enough, this width would not force
    // anything to hide.
    QVERIFY(narrow - sizeWidth - modifiedWidth - 32 < narrow / 3);
    polishAt(narrow);
    QVERIFY(shown(size));
    QVERIFY(!shown(modified));
    QCOMPARE(view->columnWidth(size), sizeWidth);
    QTRY_VERIFY(namesTakeTheRest(true, false));
    // The names get more than half the narrow width once the modified column is gone.
    QVERIFY(view->columnWidth(0) > narrow / 2);

    // Narrower still: only the names, over the whole view.
    polishAt(sizeWidth + 32 + 61);
    QVERIFY(!shown(size) && !shown(modified));
    QTRY_COMPARE(view->columnWidth(0), view->viewport()->width());

    // Not even 61 pixels for the names alone: column 0 is not narrowed to
    // that, and still covers the view.
    polishAt(80);
    QVERIFY(!shown(size) && !shown(modified));
    QVERIFY(view->columnWidth(0) >= 61);
    QVERIFY(view->columnWidth(0) >= view->viewport()->width());

    // Wide again: every column is back, the names with more than half.
    polishAt(fullWidth);
    QVERIFY(shown(size) && shown(modified));
    QVERIFY2(view->columnWidth(0) > fullWidth / 2, qPrintable(QString::number(view->columnWidth(0))));
    // Returning to full width restores the size column to the same width it had before.
    QCOMPARE(view->columnWidth(size), sizeWidth);
    QTRY_VERIFY(namesTakeTheRest(true, true));
    // A column the mode hides stays hidden whatever the room.
    filer->setViewMode(Filer::ViewList);
    polishAt(fullWidth);
    QVERIFY(!shown(size) && !shown(modified));
    filer->setViewMode(Filer::ViewColumns);
    QTRY_VERIFY(shown(size) && shown(modified));
}

void TestFilerViews::smallAccessColumnIsHidden()
{
    Filer* filer = filerOn(Filer::ViewColumns, 3, QSize(900, 500));
    QVERIFY(filer);
    FilerTreeView* view = filer->treeView();
    QTRY_COMPARE(view->polishState(), 1);
    // The column is expected hidden exactly when its content hint is 21 pixels or less.
    const bool needsRoom = static_cast<QAbstractItemView*>(view)->sizeHintForColumn(VfsModel::AccessColumn) > 21;
    QCOMPARE(view->isColumnHidden(VfsModel::AccessColumn), !needsRoom);
    // A delegate that needs 21 pixels for the access column: hidden.
    class Narrow : public QStyledItemDelegate
    {
    public:
        using QStyledItemDelegate::QStyledItemDelegate;
        // A hint of exactly 21 is not above the threshold, so the column must hide.
        QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(21, 20); }
    } narrow;
    view->setItemDelegateForColumn(VfsModel::AccessColumn, &narrow);
    view->polishColumWidths();
    QVERIFY(view->isColumnHidden(VfsModel::AccessColumn));
    // The view does not own a delegate set this way; it is removed before the local delegate goes
    // out of scope.
    view->setItemDelegateForColumn(VfsModel::AccessColumn, nullptr);
    // In the list mode it stays hidden whatever it needs.
    filer->setViewMode(Filer::ViewList);
    // In list mode the default delegate is back, yet the column stays hidden.
    view->polishColumWidths();
    QVERIFY(view->isColumnHidden(VfsModel::AccessColumn));
}

void TestFilerViews::numberColumnsFitTheirTexts_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("column");
    for (const char* locale : { "en_US", "de_DE" }) {
        QTest::addRow("dates, %s", locale) << locale << int(VfsModel::MTimeStringColumn);
        QTest::addRow("sizes, %s", locale) << locale << int(VfsModel::SizeColumn);
    }
}

// The width the style leaves for an item's text in a cell of the column:
// the common style's text margin on either side.
static int textRoom(FilerTreeView* view, int column)
{
    // Margin of the focus frame plus one pixel on each side, e.g. a metric of 2 with a 100-pixel
    // column leaves 100 - 2 * 3 = 94 pixels.
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    return view->columnWidth(column) - 2 * margin;
}

// The Modified and Size columns hold a whole date and time, and the widest
// size, of the locale at their first width without eliding: for the rows
// shown, and in a directory with no rows yet (nothing to measure there but
// the header).
void TestFilerViews::numberColumnsFitTheirTexts()
{
    QFETCH(QString, locale);
    QFETCH(int, column);
    // A default-constructed QLocale holds the current default, which is restored at the end.
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    Filer* filer = filerOn(Filer::ViewColumns, 3, QSize(600, 500));
    QVERIFY(filer);
    FilerTreeView* view = filer->treeView();
    QTRY_COMPARE(view->polishState(), 1);
    // Measured in the font the model uses for number columns, not the view's font.
    const QFontMetrics metrics(VfsModel::numberFont());
    const QStringList samples =
        column == VfsModel::MTimeStringColumn ? VfsModel::sampleMtimeTexts() : VfsModel::sampleSizeTexts();
    int widest = 0;
    for (const QString& text : samples)
        widest = std::max(widest, metrics.horizontalAdvance(text));
    // The samples must be wider than four digits, so a column sized only for its header or for a
    // short text would fail.
    QVERIFY(widest > metrics.horizontalAdvance(QStringLiteral("0000")));
    const QModelIndex root = view->rootIndex();
    QVERIFY(view->model()->rowCount(root) >= 3);
    QVERIFY(!view->isColumnHidden(column));
    for (int row = 0; row < view->model()->rowCount(root); ++row) {
        const QModelIndex index = view->model()->index(row, column, root);
        // Directory rows show "Folder" rather than a number, so they are skipped here.
        if (index.data(VfsModel::TypeRole).toInt() == VfsModel::DirectoryType)
            continue; // "Folder" is in the window's font, measured by the view itself
        const QString text = index.data().toString();
        // Each row is measured in its own FontRole font, the one it is painted with.
        const QFontMetrics rowMetrics(index.data(Qt::FontRole).value<QFont>());
        QVERIFY2(rowMetrics.horizontalAdvance(text) <= textRoom(view, column),
                 qPrintable(QStringLiteral("%1: %2 <= %3").arg(text).arg(rowMetrics.horizontalAdvance(text)).arg(textRoom(view, column))));
    }
    // The column also fits the widest sample, not only the rows that happen to be present.
    QVERIFY2(widest <= textRoom(view, column),
             qPrintable(QStringLiteral("%1 <= %2").arg(widest).arg(textRoom(view, column))));

    // An empty directory: only the header and the samples can size the column.
    filer->gotoPath(m_root + QStringLiteral("/dir1"));
    QTRY_COMPARE(filer->path(), m_root + QStringLiteral("/dir1"));
    QCOMPARE(view->model()->rowCount(view->rootIndex()), 0);
    // Column is forced down to 20 pixels, so the polish must widen it again from the samples
    // alone.
    view->setColumnWidth(column, 20);
    view->polishColumWidths();
    QVERIFY2(widest <= textRoom(view, column),
             qPrintable(QStringLiteral("%1 <= %2").arg(widest).arg(textRoom(view, column))));
    // Restores the locale the test started with.
    QLocale::setDefault(before);
}

void TestFilerViews::dropTargetMarks_data()
{
    QTest::addColumn<bool>("tree");
    QTest::addColumn<QString>("over");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("marked");
    // In the tree only a directory's name cell is a drop target; its size cell and any file row
    // fall back to the folder shown.
    QTest::newRow("tree, directory, name") << true << "dir1" << 0 << true;
    QTest::newRow("tree, directory, size") << true << "dir1" << int(VfsModel::SizeColumn) << false;
    QTest::newRow("tree, file") << true << "file000.txt" << 0 << false;
    QTest::newRow("icons, directory") << false << "dir1" << 0 << true;
    QTest::newRow("icons, file") << false << "file000.txt" << 0 << false;
}

void TestFilerViews::dropTargetMarks()
{
    QFETCH(bool, tree);
    QFETCH(QString, over);
    QFETCH(int, column);
    QFETCH(bool, marked);
    Filer* filer = filerOn(tree ? Filer::ViewColumns : Filer::ViewIcons, 3, QSize(900, 500));
    QVERIFY(filer);
    QAbstractItemView* view = filer->currentView();
    // In tree mode this waits for the size column to be shown, so its cell has a visual rect to
    // aim at.
    QTRY_VERIFY(!tree || !filer->treeView()->isColumnHidden(VfsModel::SizeColumn));
    // Looks the row up by path in the peer's file model and maps it to the proxy the view shows.
    const QModelIndex row = filer->proxy()->mapFromSource(
        FilerFixture::modelOf(filer->peer())->indexForPath(m_root + QLatin1Char('/') + over));
    QVERIFY(row.isValid());
    const QModelIndex target = row.sibling(row.row(), column);
    const QPoint at = view->visualRect(target).center();
    QMimeData mime;
    mime.setUrls({ QUrl::fromLocalFile(QStringLiteral("/tmp/x")) });
    // The enter event must be accepted, or the view would not act on the following move.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QVERIFY(move.isAccepted());
    // The mark is read from column 0 of the row, whichever column the drag is over.
    const bool flagged = row.data(VfsModel::FlagsRole).toInt() & VfsModel::DropTargetFlag;
    QCOMPARE(flagged, marked);
    const QString targetPath = tree ? filer->treeView()->dropTargetPath() : filer->iconView()->dropTargetPath();
    // Without a mark the drop target is the folder shown, m_root.
    QCOMPARE(targetPath, marked ? m_root + QLatin1Char('/') + over : m_root);
    // The mark goes when the drag moves on.
    filer->clearDropTargetPath(targetPath);
    QVERIFY(!(row.data(VfsModel::FlagsRole).toInt() & VfsModel::DropTargetFlag));
}

void TestFilerViews::rubberBandStartsNoDrag()
{
    Filer* filer = filerOn(Filer::ViewIcons, 4, QSize(900, 600));
    QVERIFY(filer);
    FilerIconView* view = filer->iconView();
    QWidget* viewport = view->viewport();
    // With four files and two directories, the viewport's bottom-right corner holds no item.
    const QPoint empty(viewport->width() - 10, viewport->height() - 10);
    QVERIFY(!view->indexAt(empty).isValid());
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, empty);
    // Moving to (5, 5) with the left button held sweeps a rubber band from the empty corner over
    // every item.
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCOMPARE(view->dragsStarted(), 0);
    // The band selected at least the four files, and no drag was started from the empty press.
    QVERIFY(filer->selectionModel()->selectedIndexes().size() >= 4);
}

// ---- delegates

namespace {
// Every test item gets the folder icon, so items differ only in name and preview.
QStandardItem* item(const QString& name, const QVariant& preview = QVariant())
{
    auto* it = new QStandardItem(name);
    it->setIcon(QIcon(QStringLiteral(":/icons/folder.svg")));
    if (preview.isValid()) {
        it->setData(preview, VfsModel::PreviewRole);
        // As the file model tells a layout the size of a preview at hand.
        if (preview.canConvert<QImage>())
            it->setData(preview.value<QImage>().size(), VfsModel::PreviewSizeRole);
    }
    return it;
}

QImage opaquePhoto(const QSize& size)
{
    // qRgb sets alpha to 255, so every pixel is opaque while the colour varies across the image.
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, 128));
    return image;
}

QImage transparentPng(const QSize& size)
{
    // Fully transparent except a red square in the middle third, e.g. 80x60 gives 26x20 at (26,
    // 20).
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.fillRect(QRect(QPoint(size.width() / 3, size.height() / 3), size / 3), Qt::red);
    return image;
}

QStyleOptionViewItem optionFor(QWidget* widget, const QRect& rect, const QFont& font)
{
    QStyleOptionViewItem option;
    option.initFrom(widget);
    option.rect = rect;
    option.font = font;
    option.fontMetrics = QFontMetrics(font);
    option.widget = widget;
    // Matches the 96-pixel icon size the delegate tests set.
    option.decorationSize = QSize(96, 96);
    return option;
}

QImage paintItem(QAbstractItemDelegate* delegate, QWidget* widget, const QModelIndex& index, const QSize& size,
                 const QFont& font)
{
    // A 20-pixel white border around the item rect, so anything painted just outside the item,
    // like a shadow, lands inside the image.
    QImage image(size + QSize(40, 40), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setBackground(Qt::white);
    delegate->paint(&painter, optionFor(widget, QRect(QPoint(20, 20), size), font), index);
    return image;
}

int differingPixels(const QImage& a, const QImage& b, const QRect& within)
{
    int n = 0;
    // Bounds are inclusive: QRect's bottom() and right() are the last row and column inside it.
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}
} // namespace

void TestFilerViews::itemToolTipsShowNamesAsTheyAre_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("name");
    // Names with tags, an ampersand and an entity, which rich text would render differently from
    // the name itself.
    const QStringList names{ QStringLiteral("plain.txt"), QStringLiteral("<b>bold.txt"),
                             QStringLiteral("<h1>big<h1> & <i>x"), QStringLiteral("a &amp; b.txt") };
    for (int mode : { int(Filer::ViewList), int(Filer::ViewIcons) }) {
        for (const QString& name : names)
            QTest::newRow(qPrintable((mode == Filer::ViewIcons ? QStringLiteral("icons: ")
                                                               : QStringLiteral("list: ")) + name))
                << mode << name;
    }
}

// A tool tip renders rich text when its text looks like it: a file's name
// is shown as it is.
void TestFilerViews::itemToolTipsShowNamesAsTheyAre()
{
    QFETCH(int, mode);
    QFETCH(QString, name);
    // One numbered file plus the name under test.
    Filer* filer = filerOn(mode, 1, QSize(600, 500), { name });
    QVERIFY(filer);
    QAbstractItemView* view = filer->currentView();
    QModelIndex index;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root) && !index.isValid(); ++row) {
        if (view->model()->index(row, 0, root).data(Qt::DisplayRole).toString() == name)
            index = view->model()->index(row, 0, root);
    }
    QVERIFY(index.isValid());
    // Scrolls the row into view so its visual rect is inside the viewport where the help event is
    // sent.
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &help);
    const QString tip = QToolTip::text();
    QVERIFY(!tip.isEmpty());
    QTextDocument shown;
    // Renders the tip as a label would: as HTML when it looks like rich text, as plain text
    // otherwise.
    if (Qt::mightBeRichText(tip))
        shown.setHtml(tip);
    else
        shown.setPlainText(tip);
    // Only the first line must equal the name; the tip may carry more lines below it.
    const QString firstLine = shown.toPlainText().section(QLatin1Char('\n'), 0, 0);
    QCOMPARE(firstLine, name);
    QToolTip::hideText();
}

void TestFilerViews::iconHintWithoutPreview()
{
    QListView view;
    IconDelegate delegate;
    delegate.setIconSize(QSize(96, 96));
    QStandardItemModel model;
    model.appendRow(item(QStringLiteral("notes.txt")));
    const QFont font = fixedFont();
    const QStyleOptionViewItem option = optionFor(&view, QRect(0, 0, 200, 200), font);
    const QSize hint = delegate.sizeHint(option, model.index(0, 0));
    // Text laid out in a box as wide as the icon and two icons tall, with the delegate's own text
    // flags.
    const int textHeight = QFontMetrics(font)
                               .boundingRect(QRect(0, 0, 96, 192), IconDelegate::TextFlags, QStringLiteral("notes.txt"))
                               .height();
    // The hint is the icon width plus 8, and icon plus text plus 16 high, e.g. a 14-pixel text
    // gives 104x126.
    QCOMPARE(hint, QSize(104, 96 + textHeight + 16));
}

void TestFilerViews::shadowOnlyForOpaquePreviews_data()
{
    QTest::addColumn<QImage>("preview");
    QTest::addColumn<bool>("shadow");
    QTest::newRow("opaque photograph") << opaquePhoto(QSize(80, 60)) << true;
    QTest::newRow("png, transparent background") << transparentPng(QSize(80, 60)) << false;
}

void TestFilerViews::shadowOnlyForOpaquePreviews()
{
    QFETCH(QImage, preview);
    QFETCH(bool, shadow);
    // The delegate's own transparency test must agree with the expected shadow.
    QCOMPARE(IconDelegate::isLargelyTransparent(preview), !shadow);
    QListView view;
    IconDelegate delegate;
    delegate.setIconSize(QSize(96, 96));
    QStandardItemModel model;
    model.appendRow(item(QStringLiteral("photo"), preview));
    const QSize size(120, 140);
    const QImage painted = paintItem(&delegate, &view, model.index(0, 0), size, fixedFont());
    // The preview rect for the item as painted at (20, 20); the preview keeps its native size.
    const QRect image = delegate.previewRect(preview.size(), QRect(QPoint(20, 20), size));
    QCOMPARE(image.size(), preview.size());
    // A band just left of the image: shadow or plain background.
    const QRect band(image.left() - 6, image.top() + 10, 5, image.height() - 20);
    QImage blank(painted.size(), painted.format());
    blank.fill(Qt::white);
    // Any pixel that is not white means a shadow was drawn there.
    QCOMPARE(differingPixels(painted, blank, band) > 0, shadow);
}

void TestFilerViews::smallPreviewCentredOnBottom()
{
    IconDelegate delegate;
    delegate.setIconSize(QSize(96, 96));
    const QRect item(10, 20, 120, 150);
    // A preview smaller than the icon area keeps its size, is centred across the item and sits on
    // the bottom of the 96-pixel icon area: top 20 gives bottom 115.
    const QRect r = delegate.previewRect(QSize(40, 30), item);
    QCOMPARE(r.size(), QSize(40, 30));
    QCOMPARE(r.center().x(), item.center().x());
    QCOMPARE(r.bottom(), item.top() + 96 - 1);
    // A large one is scaled into the icon area, even sizes.
    const QRect big = delegate.previewRect(QSize(401, 301), item);
    QVERIFY(big.height() <= 96 && big.width() <= 120);
    QCOMPARE(big.width() % 2, 0);
    QCOMPARE(big.height() % 2, 0);
}

void TestFilerViews::nothingUnderRenameEditor()
{
    QListView view;
    view.setViewMode(QListView::IconMode);
    auto* delegate = new IconDelegate(&view);
    delegate->setIconSize(QSize(96, 96));
    view.setItemDelegate(delegate);
    QStandardItemModel model;
    model.appendRow(item(QStringLiteral("a long name")));
    view.setModel(&model);
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QModelIndex index = model.index(0, 0);
    view.setCurrentIndex(index);
    const QSize size(120, 140);
    // Painted before editing starts, as the reference for the text area.
    const QImage closed = paintItem(delegate, &view, index, size, fixedFont());
    view.edit(index);
    // Waits until the view has created the line edit for the rename.
    QTRY_VERIFY(view.findChild<QLineEdit*>());
    const QImage open = paintItem(delegate, &view, index, size, fixedFont());
    // The text area: below the icon and the margin, over the item's full width.
    const QRect text(20, 20 + 96 + IconDelegate::Margin, size.width(), size.height() - 96 - IconDelegate::Margin);
    QVERIFY(differingPixels(closed, open, text) > 0);
    QImage blank(open.size(), open.format());
    blank.fill(Qt::white);
    // While the editor is open, the delegate leaves the text area white, so no text shows through
    // the editor.
    QCOMPARE(differingPixels(open, blank, text), 0);
}

void TestFilerViews::editorStaysInView()
{
    QListView view;
    view.resize(300, 300);
    IconDelegate delegate;
    delegate.setIconSize(QSize(96, 96));
    QStandardItemModel model;
    model.appendRow(item(QStringLiteral("a rather long file name near the edge.txt")));
    QLineEdit editor(view.viewport());
    const int right = view.viewport()->width();
    // An item 110 pixels from the viewport's right edge, whose long name asks for a wide editor.
    QStyleOptionViewItem option = optionFor(&view, QRect(right - 110, 10, 104, 140), fixedFont());
    delegate.updateEditorGeometry(&editor, option, model.index(0, 0));
    QVERIFY(editor.geometry().right() < right);
    // The editor is kept inside the viewport and placed below the icon area.
    QCOMPARE(editor.geometry().top(), 10 + 96 + IconDelegate::Margin);
    // Room enough: at the item's left edge.
    option.rect = QRect(0, 10, 104, 140);
    QStandardItemModel shortModel;
    shortModel.appendRow(item(QStringLiteral("a")));
    delegate.updateEditorGeometry(&editor, option, shortModel.index(0, 0));
    // A short name on an item at x = 0 leaves the editor at the item's left edge.
    QCOMPARE(editor.geometry().left(), 0);
}

void TestFilerViews::itemDelegateLevels()
{
    ItemDelegate delegate;
    QTreeView view;
    QStandardItemModel model;
    model.appendRow(item(QStringLiteral("x")));
    const QStyleOptionViewItem option = optionFor(&view, QRect(0, 0, 200, 30), fixedFont());
    // A new delegate starts at level 2, whose rows are 34 pixels high.
    QCOMPARE(delegate.level(), 2);
    QCOMPARE(delegate.sizeHint(option, model.index(0, 0)).height(), 34);
    // Row heights indexed by level - 1, so level 2 reads 34 as checked above.
    const int heights[] = { 26, 34, 50, 66, 98, 98 };
    // Eight increases go past the top, which stops at MaxLevel.
    for (int i = 0; i < 8; ++i)
        delegate.increaseSize();
    QCOMPARE(delegate.level(), ItemDelegate::MaxLevel);
    for (int level = ItemDelegate::MaxLevel; level >= ItemDelegate::MinLevel; --level) {
        QCOMPARE(delegate.level(), level);
        QCOMPARE(delegate.sizeHint(option, model.index(0, 0)).height(), heights[level - 1]);
        // Painting at every level reads only its table.
        QImage image(200, 100, QImage::Format_ARGB32);
        QPainter painter(&image);
        delegate.paint(&painter, option, model.index(0, 0));
        delegate.decreaseSize();
    }
    // One more decrease below MinLevel leaves the level at MinLevel.
    delegate.decreaseSize();
    QCOMPARE(delegate.level(), ItemDelegate::MinLevel);
    // iconSide(7) gives the same 96 as iconSide(6), and iconSide(0) gives 24.
    QCOMPARE(ItemDelegate::iconSide(6), 96);
    QCOMPARE(ItemDelegate::iconSide(7), 96);
    QCOMPARE(ItemDelegate::iconSide(0), 24);
}

void TestFilerViews::nullPreviewPaintsIcon_data()
{
    QTest::addColumn<QVariant>("preview");
    // A null image, a zero-width image and a value that is not an image at all.
    QTest::newRow("null image") << QVariant::fromValue(QImage());
    QTest::newRow("empty image") << QVariant::fromValue(QImage(0, 10, QImage::Format_ARGB32));
    QTest::newRow("not an image") << QVariant(QStringLiteral("text"));
}

void TestFilerViews::nullPreviewPaintsIcon()
{
    QFETCH(QVariant, preview);
    QListView view;
    IconDelegate delegate;
    delegate.setIconSize(QSize(96, 96));
    QStandardItemModel model;
    model.appendRow(item(QStringLiteral("plain")));
    model.appendRow(item(QStringLiteral("plain"), preview));
    // previewOf yields a null image for each of these values.
    QVERIFY(IconDelegate::previewOf(model.index(1, 0)).isNull());
    const QSize size(120, 140);
    const QImage without = paintItem(&delegate, &view, model.index(0, 0), size, fixedFont());
    const QImage with = paintItem(&delegate, &view, model.index(1, 0), size, fixedFont());
    // Painting must match, pixel for pixel, an item with no preview.
    QCOMPARE(with, without);
    QCOMPARE(delegate.sizeHint(optionFor(&view, QRect(0, 0, 120, 140), fixedFont()), model.index(1, 0)),
             delegate.sizeHint(optionFor(&view, QRect(0, 0, 120, 140), fixedFont()), model.index(0, 0)));
}

// The icon view as shown: a photograph framed by the shadow, a PNG with a
// transparent background without it.
void TestFilerViews::iconViewGrab()
{
    Filer* filer = f->newFiler();
    FilerIconView* view = filer->iconView();
    filer->setViewMode(Filer::ViewIcons);
    QStandardItemModel model;
    model.appendRow(item(QStringLiteral("photo.jpg"), opaquePhoto(QSize(90, 60))));
    model.appendRow(item(QStringLiteral("logo.png"), transparentPng(QSize(90, 60))));
    // The icon view shows a standard model directly, without the proxy, for these two rows.
    view->setModel(&model);
    view->setFont(fixedFont());
    filer->showFilesView();
    f->pane->resize(600, 400);
    f->pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(f->pane.get()));
    QTRY_VERIFY(view->visualRect(model.index(1, 0)).isValid());
    const QImage shot = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The colour at (2, 2) is taken as the background, which no item covers.
    const QColor base = shot.pixelColor(2, 2);
    for (int row = 0; row < 2; ++row) {
        const QRect itemRect = view->visualRect(model.index(row, 0));
        const QRect image = view->iconDelegate()->previewRect(QSize(90, 60), itemRect);
        // A band just below the image, where the shadow's bottom edge lies.
        int marked = 0;
        // Samples the row 2 pixels below the image, skipping 5 pixels at each end; only the
        // photograph's shadow marks it.
        for (int x = image.left() + 5; x < image.right() - 5; ++x)
            marked += shot.pixelColor(x, image.bottom() + 2) != base;
        QCOMPARE(marked > 0, row == 0);
    }
    // The proxy goes back on the view before the local model is destroyed.
    view->setModel(filer->proxy());
}

namespace {
// Counts the reads of the preview itself.
class PreviewCountingModel : public QStandardItemModel
{
public:
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == VfsModel::PreviewRole)
            ++asked;
        return QStandardItemModel::data(index, role);
    }
    // Mutable because data() is const.
    mutable int asked = 0;
};
} // namespace

// A layout measures every row of a folder: that must not ask the file model
// for every preview (it would queue them all in row order); painting does.
void TestFilerViews::onlyPaintingAsksForPreviews()
{
    QListView view;
    IconDelegate delegate;
    delegate.setIconSize(QSize(96, 96));
    PreviewCountingModel model;
    model.appendRow(item(QStringLiteral("photo.jpg"), opaquePhoto(QSize(90, 60))));
    model.appendRow(item(QStringLiteral("later.jpg")));
    const QStyleOptionViewItem option = optionFor(&view, QRect(0, 0, 120, 140), fixedFont());
    // The preview at hand still widens its item.
    QCOMPARE(delegate.sizeHint(option, model.index(0, 0)).width(),
             int(90 + IconDelegate::PreviewExtraWidth) + IconDelegate::Margin);
    delegate.sizeHint(option, model.index(1, 0));
    // Neither size hint, with or without a preview at hand, read PreviewRole.
    QCOMPARE(model.asked, 0);
    paintItem(&delegate, &view, model.index(1, 0), QSize(120, 140), fixedFont());
    // Painting, unlike measuring, does ask for the preview.
    QVERIFY(model.asked > 0);
}

// A Filer in icon view on a folder of the own machine with many pictures,
// one load at a time. While a row of the first screen loads, the view goes
// to the end of the folder: the rows shown there load next, before the
// rest of the first screen and before anything never shown.
void TestFilerViews::shownRowsLoadFirst()
{
    GatedPreview preview;
    GateOpener opener{ preview };
    RigPeer* peer = f->rig->ownPeer();
    const QString root = f->rig->root(peer) + QStringLiteral("/pictures");
    QStringList files;
    for (int i = 0; i < 150; ++i)
        files << QStringLiteral("pic%1.png").arg(i, 3, 10, QLatin1Char('0'));
    FilerFixture::makeDirs(root, { QString() });
    FilerFixture::makeFiles(root, files);
    // Only one preview load at a time, so the order of loads can be followed.
    FilerFixture::modelOf(peer)->setPreviewLoadLimit(1);
    Filer* filer = f->newFiler();
    filer->setPeer(peer);
    filer->setViewMode(Filer::ViewIcons);
    f->pane->resize(600, 400);
    f->pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(f->pane.get()));
    filer->gotoPath(root);
    FilerIconView* view = filer->iconView();
    QAbstractItemModel* model = view->model();
    QTRY_VERIFY_WITH_TIMEOUT(filer->path() == root && model->rowCount(view->rootIndex()) == 150, 30000);
    // One load, from the first screen, is held at the gate.
    QTRY_VERIFY_WITH_TIMEOUT(preview.inside() == 1, 30000);

    const QModelIndex last = model->index(149, 0, view->rootIndex());
    // The comma expression scrolls to the bottom on each retry, then checks that the last row is
    // visible.
    QTRY_VERIFY_WITH_TIMEOUT((view->scrollToBottom(), view->visualRect(last).intersects(view->viewport()->rect())),
                             30000);
    // A synchronous repaint makes the delegate ask for the previews of the rows now shown.
    view->viewport()->repaint();
    QSet<QString> shown;
    for (int row = 0; row < 150; ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        if (view->visualRect(index).intersects(view->viewport()->rect()))
            shown.insert(index.data(VfsModel::NameRole).toString());
    }
    // At the end of the folder only part of it is shown, and the last picture is among the shown
    // rows.
    QVERIFY(shown.size() >= 2 && shown.size() < 75);
    QVERIFY(shown.contains(QStringLiteral("pic149.png")));
    // The first load started while the first screen was shown, and its row is not shown now.
    const QString firstScreen = preview.started().value(0);
    QVERIFY(!shown.contains(firstScreen));
    // Passes the loads one at a time, waiting for each to finish before passing the next.
    for (int k = 1; k <= shown.size(); ++k) {
        preview.pass();
        QTRY_VERIFY_WITH_TIMEOUT(preview.done() == k, 30000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(preview.started().size() > shown.size(), 30000);
    // The loads started after the first one are exactly the rows shown, in any order.
    const QStringList next = preview.started().mid(1, shown.size());
    QCOMPARE(QSet<QString>(next.begin(), next.end()), shown);
}

QTEST_MAIN(TestFilerViews)
#include "tst_filerviews.moc"
