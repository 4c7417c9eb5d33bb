// The changelog an update site sends, rewritten before a text document gets
// it: hostile nesting, tables, lists, lengths and attributes come out within
// the bounds (read back from the document the views would hold, laid out),
// and an ordinary changelog keeps its markup.
#include "update/changelogsanitizer.h"

#include "changelogload.h"

#include <QAbstractTextDocumentLayout>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QtTest>

namespace {

using S = ChangelogSanitizer;

// Repeats piece count times; 60,000 copies of the 15-byte "<table><tr><td>" make 900,000 bytes,
// under the 1 MiB bound every body is held to.
QByteArray times(const QByteArray& piece, int count)
{
    return piece.repeated(count);
}

// What the document made of a changelog holds, as far as its layout cost
// goes.
struct Shape
{
    int frameDepth = 0; // the root frame is 1; each table inside another adds one
    int tables = 0;
    int cells = 0;
    // The most columns of any one table, taken from QTextTable::columns.
    int widestRow = 0;
    // The greatest list indent seen, which is how the document records list nesting.
    int listDepth = 0;
    int blocks = 0;
    int characters = 0;
    // Left plus right margin plus first-line indent of one block; margins sent by the site would
    // show here.
    qreal widestIndent = 0;
};

// Recurses into child frames one level deeper each; cells counts rows times columns, so every grid
// slot of a table counts, spanned or not.
void walkFrame(QTextFrame* frame, int depth, Shape* shape)
{
    shape->frameDepth = qMax(shape->frameDepth, depth);
    if (auto* table = qobject_cast<QTextTable*>(frame)) {
        ++shape->tables;
        shape->cells += table->rows() * table->columns();
        shape->widestRow = qMax(shape->widestRow, table->columns());
    }
    for (QTextFrame* child : frame->childFrames())
        walkFrame(child, depth + 1, shape);
}

Shape shapeOf(QTextDocument* doc)
{
    Shape shape;
    // The root frame is depth 1, so one table in it gives 2, hence the S::MaxTableDepth + 1 in the
    // check.
    walkFrame(doc->rootFrame(), 1, &shape);
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        ++shape.blocks;
        if (QTextList* list = b.textList())
            shape.listDepth = qMax(shape.listDepth, list->format().indent());
        shape.widestIndent = qMax(shape.widestIndent, b.blockFormat().leftMargin() + b.blockFormat().rightMargin()
                                                          + b.blockFormat().textIndent());
    }
    // characterCount counts a separator per block besides the text, which the character bound
    // below allows for.
    shape.characters = doc->characterCount();
    return shape;
}

// The greatest nesting of the sanitized markup itself, and whether every
// tag is a bare one or a link with an http(s) address.
int markupDepth(const QString& html, bool* onlyBareTags)
{
    static const QRegularExpression tag(QStringLiteral("<(/?)([a-z0-9]+)( href=\"https?://[^\"<>]*\")?>"));
    static const QRegularExpression anyTag(QStringLiteral("<[^>]*>"));
    int depth = 0;
    int deepest = 0;
    *onlyBareTags = true;
    auto it = anyTag.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Anchored at the tag's start and compared in length, so the allowed pattern must cover
        // the whole tag; "<b class=x>" fails to match and marks the output as not bare.
        const QRegularExpressionMatch t = tag.match(m.captured(), 0, QRegularExpression::NormalMatch,
                                                    QRegularExpression::AnchoredMatchOption);
        if (!t.hasMatch() || t.capturedLength() != m.capturedLength()) {
            *onlyBareTags = false;
            continue;
        }
        const QString name = t.captured(2);
        // br and hr have no closing tag, so they would throw the depth count off and are skipped.
        if (name == QLatin1String("br") || name == QLatin1String("hr"))
            continue;
        // Opening adds one and closing takes one away; "<b><i>x</i></b>" reaches 2.
        depth += t.captured(1).isEmpty() ? 1 : -1;
        deepest = qMax(deepest, depth);
    }
    // A net surplus of opening or closing tags also fails the bare-tag check.
    if (depth != 0)
        *onlyBareTags = false;
    return deepest;
}

} // namespace

class TestChangelogSanitizer : public QObject
{
    Q_OBJECT
private slots:
    void hostileChangelogsStayWithinBounds_data();
    void hostileChangelogsStayWithinBounds();
    void ordinaryChangelogKeepsItsMarkup();
    void textAndReferences_data();
    void textAndReferences();
    void leftOutBlocksKeepTheirTextApart_data();
    void leftOutBlocksKeepTheirTextApart();
    void cutChangelogEndsWithAnEllipsis_data();
    void cutChangelogEndsWithAnEllipsis();
};

void TestChangelogSanitizer::hostileChangelogsStayWithinBounds_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("kept"); // text that must still be there, if any

    // Never closed, so nesting has to be bounded while the sanitizer is still inside it; the
    // innermost text must survive.
    QTest::newRow("60,000 nested tables, never closed")
        << times("<table><tr><td>", 60000) + "deep" << "deep";
    QTest::newRow("3,000 nested tables, closed")
        << times("<table><tr><td>", 3000) + "deep" + times("</td></tr></table>", 3000) << "deep";
    // An empty kept asks for no text to survive, only for the bounds to hold.
    QTest::newRow("nested tables without rows or cells") << times("<table>", 140000) + "deep" << QString();
    QTest::newRow("100,000 nested lists") << times("<ul><li>", 100000) + "deep" << QString();
    QTest::newRow("ordered lists in list items")
        << times("<ol><li>x", 50000) + times("</li></ol>", 50000) << "x";
    QTest::newRow("100,000 nested divs") << times("<div>", 100000) + "deep" << "deep";
    QTest::newRow("nested quotes") << times("<blockquote>", 80000) + "deep" << "deep";
    QTest::newRow("nested inline elements") << times("<b><i><a href=\"https://a\">", 35000) + "deep" << "deep";
    QTest::newRow("nested paragraphs and headings") << times("<p><h1><dl><dd>", 50000) + "deep" << "deep";
    // S::MaxDepth - 1 bold elements put the list right at the depth bound, where its item must
    // still keep its text.
    QTest::newRow("a list item at the depth bound") << times("<b>", S::MaxDepth - 1) + "<ul><li>x" << "x";
    QTest::newRow("tables in list items in cells")
        << times("<table><tr><td><ul><li>", 30000) + "deep" << QString();
    QTest::newRow("one row of 100,000 cells") << "<table><tr>" + times("<td>c", 100000) + "</tr></table>" << "c";
    QTest::newRow("cells without rows") << "<table>" + times("<td>c", 100000) + "</table>" << "c";
    QTest::newRow("40,000 rows") << "<table>" + times("<tr><td>r</td></tr>", 40000) + "</table>" << "r";
    QTest::newRow("20,000 small tables") << times("<table><tr><td>t</td><td>u</td></tr></table>", 20000) << "t";
    QTest::newRow("250,000 line breaks") << times("<br>", 250000) << QString();
    QTest::newRow("120,000 paragraphs") << times("<p>p</p>", 120000) << "p";
    // Checks the word bound below: the plain text must give a break at least every S::MaxWordChars
    // characters.
    QTest::newRow("one 1,000,000-character word") << QByteArray(1000000, 'w') << QString();
    QTest::newRow("a preformatted line of 900,000 characters")
        << "<pre>" + QByteArray(900000, 'w') + "</pre>" << QString();
    QTest::newRow("300,000 combining marks on one letter") << "a" + times("\xcc\x81", 300000) << "a";
    // Marks written as character references must be counted once they are resolved, as raw ones
    // are.
    QTest::newRow("combining marks as references") << "a" + times("&#x301;", 100000) << "a";
    // Every size, span, margin and indent here is out of proportion; the checks on cells, row
    // width and indent show none was kept, and the image may leave no object replacement
    // character.
    QTest::newRow("sizes, margins and images")
        << QByteArray("<table width=\"100000000\" border=\"100000\" cellpadding=\"100000\" cellspacing=\"100000\">"
                      "<tr><td colspan=\"100000\" rowspan=\"100000\" width=\"100000000\">c</td></tr></table>"
                      "<p style=\"margin-left:100000px;font-size:100000px;line-height:100000px\">m</p>"
                      "<font size=\"100000\">f</font><img width=\"100000\" height=\"100000\" src=\"x.png\">"
                      "<ul style=\"-qt-list-indent:100000\"><li>l</li></ul>")
        << "m";
    QTest::newRow("styles, scripts, comments and titles")
        << times("<style>p{margin-left:100000px}</style><script>x</script><!-- c --><title>t</title>", 10000) + "ok"
        << "ok";
    // Only the text before the unclosed comment must survive; the tables after it must still stay
    // within bounds.
    QTest::newRow("an unclosed comment") << QByteArray("ok<!--") + times("<table><tr><td>", 50000) << "ok";
    QTest::newRow("an unclosed style") << QByteArray("ok<style>") + times("<table><tr><td>", 50000) << "ok";
    QTest::newRow("opening brackets without a closing one") << QByteArray("ok") + times("<table", 150000) << "ok";
    QTest::newRow("long tag names and attribute lists")
        << times("<" + QByteArray(1000, 't') + " " + times("a=b ", 1000) + ">", 200) + "ok" << "ok";
    // The explicit length keeps the nul byte and everything after it in the body.
    QTest::newRow("a nul and what follows it") << QByteArray("ok\0", 3) + times("<table><tr><td>", 50000) << "ok";

    // What makes text layout slow rather than deep.
    const QByteArray twoTables = "<table><tr><td><table><tr><td>";
    // One letter from each of several scripts in a row, so almost every character starts a new
    // script run.
    const QByteArray scripts = "a\xce\xb1\xd0\xb1\xd7\x90\xd8\xb9\xe0\xa4\x95\xe0\xb8\x81\xe4\xb8\x80";
    // Each mark in an element of its own inside two tables, testing the fragment bound and the
    // count of marks across tags together.
    QTest::newRow("marks in bold, in two tables") << twoTables + "a" + times("<b>\xcc\x81</b>", 116000) << "a";
    QTest::newRow("marks between empty elements") << "a" + times("<i></i>\xcc\x81<span>", 20000) << "a";
    QTest::newRow("mixed scripts, in two tables") << twoTables + times(scripts, 40000) << QString::fromUtf8(scripts);
    QTest::newRow("mixed scripts") << times(scripts, 40000) << QString::fromUtf8(scripts);
    QTest::newRow("numbers in right-to-left text") << times("1\xd7\x90", 300000) << QString();
    QTest::newRow("direction marks and embeddings")
        << times("a\xe2\x80\x8f" "b\xe2\x80\xae" "c\xe2\x80\xac", 80000) << "a";
    QTest::newRow("bold and italic runs") << times("<b>x</b><i>y</i>", 60000) << "xy";
    QTest::newRow("bold and italic runs, in two tables") << twoTables + times("<b>x</b><i>y</i>", 60000) << "xy";
    QTest::newRow("links, in two tables")
        << twoTables + times("<a href=\"https://a\">l</a>", 40000) << "l";
    // Text that goes on after the tables must still show.
    QTest::newRow("text in two tables goes on below them")
        << twoTables + times("word ", 3000) + "after" << "after";
    QTest::newRow("line ends in a preformatted block") << "<pre>" + times("l\n", 500000) + "</pre>" << "l";
    QTest::newRow("tabs in a preformatted block") << "<pre>" + times("a\t", 300000) + "</pre>" << "a";
    QTest::newRow("paragraph separators") << times("a\xe2\x80\xa9", 250000) << "a";
    // 199,998 five-byte words plus "<p>" and "</p>" make 999,997 bytes, just under the megabyte.
    QTest::newRow("a paragraph of a million characters") << "<p>" + times("word ", 199998) + "</p>" << "word";
    QTest::newRow("one list of 100,000 items") << "<ol>" + times("<li>x", 100000) << "x";
    QTest::newRow("paragraph separators in a list item")
        << "<ul><li>a<ul><li>" + times("x\xe2\x80\xa9", 100000) << "a";
    // 150 items of 5,000 characters each: long blocks in one list rather than many items.
    QTest::newRow("long items of one list") << "<ul>" + times("<li>" + times("w", 5000), 150) << QString();
    QTest::newRow("object and frame characters")
        << times("a\xef\xbf\xbc" "b\xef\xb7\x90" "c\xef\xb7\x91", 60000) << "abc";
}

void TestChangelogSanitizer::hostileChangelogsStayWithinBounds()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, kept);
    // No row relies on a body larger than 1 MiB (1,048,576 bytes).
    QVERIFY(body.size() <= 1024 * 1024);
    const QString html = S::sanitize(body);

    bool onlyBareTags = false;
    // The markup is checked on its own first; the first 300 characters are printed when it holds a
    // tag that is not bare.
    QVERIFY(markupDepth(html, &onlyBareTags) <= S::MaxDepth);
    QVERIFY2(onlyBareTags, qPrintable(html.left(300)));

    QTextDocument doc;
    doc.setHtml(html);
    doc.setTextWidth(600);
    // documentSize at a width of 600 makes the document lay everything out, so the checks below
    // see the document a view would show.
    const QSizeF size = doc.documentLayout()->documentSize(); // lays everything out
    QVERIFY(size.isValid());
    const Shape shape = shapeOf(&doc);
    // +1 for the root frame: S::MaxTableDepth nested tables give a frame depth of S::MaxTableDepth
    // + 1.
    QVERIFY2(shape.frameDepth <= S::MaxTableDepth + 1, qPrintable(QString::number(shape.frameDepth)));
    QVERIFY(shape.cells <= S::MaxCells);
    QVERIFY(shape.widestRow <= S::MaxColumns);
    QVERIFY2(shape.listDepth <= S::MaxListDepth, qPrintable(QString::number(shape.listDepth)));
    // One block per cell is allowed on top of S::MaxBlocks, as each cell holds at least one, plus
    // a margin of 2.
    QVERIFY(shape.blocks <= S::MaxBlocks + S::MaxCells + 2);
    // The text within its bound, with a chance to break a line at least
    // every so many characters (a zero-width space in a long word).
    QVERIFY(shape.characters <= S::MaxTextChars + S::MaxTextChars / S::MaxWordChars + shape.blocks + 1);
    int run = 0;
    int longestRun = 0;
    for (const QChar c : doc.toPlainText()) {
        // A run ends at any whitespace or a zero-width space (U+200B), so it counts the characters
        // between break opportunities.
        run = c.isSpace() || c == QChar(0x200b) ? 0 : run + 1;
        longestRun = qMax(longestRun, run);
    }
    QVERIFY2(longestRun <= S::MaxWordChars, qPrintable(QString::number(longestRun)));
    // No margin from the site: only the document's own for quotes and
    // headings, a few dozen pixels a level.
    QVERIFY2(shape.widestIndent <= S::MaxDepth * 100, qPrintable(QString::number(shape.widestIndent)));
    if (!kept.isEmpty())
        QVERIFY(doc.toPlainText().contains(kept));
    // No more runs, marks, blocks and table text than layout can take at
    // once.
    const ChangelogLoad load = changelogLoadOf(&doc);
    QVERIFY2(load.longestMarks <= S::MaxMarks, qPrintable(QString::number(load.longestMarks)));
    // Two fragments per inline run plus one per block.
    QVERIFY2(load.fragments <= 2 * S::MaxInlineRuns + load.blocks, qPrintable(QString::number(load.fragments)));
    QVERIFY2(load.scriptRuns <= S::MaxScriptRuns, qPrintable(QString::number(load.scriptRuns)));
    // Table text may go past S::MaxTableChars by one separator per cell, as QTextBlock::length
    // counts each block's separator.
    QVERIFY2(load.tableChars <= S::MaxTableChars + S::MaxCells, qPrintable(QString::number(load.tableChars)));
    QVERIFY2(load.tableScriptRuns <= S::MaxTableRuns, qPrintable(QString::number(load.tableScriptRuns)));
    QVERIFY2(load.longestList <= S::MaxListItems, qPrintable(QString::number(load.longestList)));
    // As with the text bound: one zero-width space per S::MaxWordChars characters, plus 2.
    QVERIFY2(load.longestBlock <= S::MaxBlockChars + S::MaxBlockChars / S::MaxWordChars + 2,
             qPrintable(QString::number(load.longestBlock)));
    // The document uses this character for images and other objects; none may come through, from
    // the text or from an img.
    QVERIFY(!doc.toPlainText().contains(QChar(QChar::ObjectReplacementCharacter)));
    // Nothing of what was dropped with its content shows.
    QVERIFY(!doc.toPlainText().contains(QLatin1String("margin-left")));
}

void TestChangelogSanitizer::ordinaryChangelogKeepsItsMarkup()
{
    const QByteArray body = "<!DOCTYPE html><html><head><title>Changes</title>"
                            "<style>h1 { color: red }</style></head><body>"
                            "<h1>Velm 0.6.0</h1>"
                            "<p>Released <b>today</b>, see <a href=\"https://example.org/notes?a=1&amp;b=2\">the notes</a>"
                            " and <a href=\"javascript:alert(1)\">not this</a>.</p>"
                            "<ul><li>Faster copies<ul><li>of <i>large</i> folders</li></ul></li><li>Fewer stalls</li></ul>"
                            "<table><tr><th>Platform</th><th>State</th></tr><tr><td>Linux</td><td>done</td></tr></table>"
                            "<pre>  kept   spacing</pre></body></html>";
    const QString html = S::sanitize(body);
    QTextDocument doc;
    doc.setHtml(html);
    const QString text = doc.toPlainText();
    QVERIFY(text.contains(QLatin1String("Velm 0.6.0")));
    QVERIFY(!text.contains(QLatin1String("Changes"))); // the title is not text
    // The style's content is dropped with it.
    QVERIFY(!text.contains(QLatin1String("color")));
    // The javascript link loses its href but keeps its text; the anchor list below holds the https
    // link alone.
    QVERIFY(text.contains(QLatin1String("not this")));
    // Spaces in preformatted text are kept as they are.
    QVERIFY(text.contains(QLatin1String("  kept   spacing")));

    bool bold = false;
    bool italic = false;
    QStringList anchors;
    int listItems = 0;
    int nestedItems = 0;
    int headings = 0;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        if (QTextList* list = b.textList()) {
            ++listItems;
            // Indent 1 is the outer list and more than 1 the nested one, so exactly one nested
            // item is expected.
            nestedItems += list->format().indent() > 1 ? 1 : 0;
        }
        headings += b.blockFormat().headingLevel() == 1 ? 1 : 0;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            // Counted only for the fragment that is exactly "today", so the bold must neither
            // spread to its neighbours nor split the word.
            bold = bold || (f.fontWeight() >= QFont::Bold && it.fragment().text() == QLatin1String("today"));
            italic = italic || (f.fontItalic() && it.fragment().text() == QLatin1String("large"));
            if (f.isAnchor())
                anchors.append(f.anchorHref());
        }
    }
    QVERIFY(bold);
    QVERIFY(italic);
    QCOMPARE(headings, 1);
    QCOMPARE(listItems, 3);
    QCOMPARE(nestedItems, 1);
    // The &amp; in the href is resolved to a plain &, and the javascript link gives no anchor at
    // all.
    QCOMPARE(anchors, QStringList{QStringLiteral("https://example.org/notes?a=1&b=2")});
    const Shape shape = shapeOf(&doc);
    QCOMPARE(shape.tables, 1);
    // A 2×2 table: the header row's th cells count like td cells.
    QCOMPARE(shape.cells, 4);
}

void TestChangelogSanitizer::textAndReferences_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::newRow("references") << QByteArray("a &amp; b &lt;c&gt; &quot;d&quot; &#x263A; &#9731; &mdash;")
                                << QString::fromUtf8("a & b <c> \"d\" ☺ ☃ —");
    QTest::newRow("unknown and broken references stay text")
        << QByteArray("&bogus; &#xZZ; &#0; & x &") << QString::fromUtf8("&bogus; \xef\xbf\xbd \xef\xbf\xbd & x &");
    QTest::newRow("brackets that open no tag") << QByteArray("1 < 2 > 0, a <3") << QStringLiteral("1 < 2 > 0, a <3");
    QTest::newRow("UTF-8 and a character beyond 16 bits") << QByteArray("Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80")
                                                          << QString::fromUtf8("Grüße 😀");
    // Control characters go and the letters around them close up.
    QTest::newRow("control characters dropped") << QByteArray("a\x01\x02\x1b" "b") << QStringLiteral("ab");
    QTest::newRow("four marks kept on a letter")
        << QByteArray("e" + times("\xcc\x81", 10) + "f") << QString::fromUtf8("e" + times("\xcc\x81", S::MaxMarks) + "f");
    // Three marks in bold and three in italic make one run of six, so tags between marks do not
    // reset the count.
    QTest::newRow("marks counted across tags")
        << QByteArray("e" + times("<b>\xcc\x81</b>", 3) + "<i>" + times("\xcc\x81", 3) + "</i>f")
        << QString::fromUtf8("e" + times("\xcc\x81", S::MaxMarks) + "f");
    // Within the bounds, mixed scripts, right-to-left text and a number inside it come out
    // unchanged.
    QTest::newRow("scripts and directions mixed in a few words kept")
        << QByteArray("Version 2.0: \xe3\x82\xb3\xe3\x83\x94\xe3\x83\xbc\xe3\x81\x8c\xe9\x80\x9f\xe3\x81\x8f, "
                      "\xd7\x92\xd7\xa8\xd7\xa1\xd7\x94 3 \xd7\x97\xd7\x93\xd7\xa9\xd7\x94, \xd0\xbd\xd0\xbe\xd0\xb2\xd0\xbe")
        << QString::fromUtf8("Version 2.0: \xe3\x82\xb3\xe3\x83\x94\xe3\x83\xbc\xe3\x81\x8c\xe9\x80\x9f\xe3\x81\x8f, "
                             "\xd7\x92\xd7\xa8\xd7\xa1\xd7\x94 3 \xd7\x97\xd7\x93\xd7\xa9\xd7\x94, \xd0\xbd\xd0\xbe\xd0\xb2\xd0\xbe");
    QTest::newRow("object, frame and noncharacters dropped")
        << QByteArray("a\xef\xbf\xbc" "b\xef\xb7\x90" "c\xef\xbf\xbe" "d") << QStringLiteral("abcd");
    QTest::newRow("line ends kept in a preformatted block")
        << QByteArray("<pre>a\nb\n\nc</pre>") << QStringLiteral("a\nb\n\nc");
}

void TestChangelogSanitizer::textAndReferences()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QTextDocument doc;
    doc.setHtml(S::sanitize(body));
    QCOMPARE(doc.toPlainText(), text);
}

// Numbered words: "w0 w1 ...", each in an element of its own.
QByteArray numbered(const QByteArray& before, int count, const QByteArray& after = QByteArray())
{
    QByteArray body;
    // numbered("<li>", 2, "</li>") gives "<li>w0</li><li>w1</li>".
    for (int i = 0; i < count; ++i)
        body += before + "w" + QByteArray::number(i) + after;
    return body;
}

void TestChangelogSanitizer::leftOutBlocksKeepTheirTextApart_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("words");
    // Whether the last word starts a line (in a table a blank may do).
    QTest::addColumn<bool>("ownLine");
    // 20 items past the bound, each of which must still show as a word of its own.
    const int items = S::MaxListItems + 20;
    QTest::newRow("items past a list's bound") << "<ul>" + numbered("<li>", items, "</li>") + "</ul>" << items << true;
    // Line ends in the source between items must not add empty lines.
    QTest::newRow("items past a list's bound, one per source line")
        << "<ol>\n" + numbered("<li>", items, "</li>\n") + "</ol>" << items << true;
    QTest::newRow("lists deeper than their bound") << numbered("<ul><li>", S::MaxListDepth + 4) << S::MaxListDepth + 4
                                                   << true;
    QTest::newRow("paragraphs deeper than the bound") << numbered("<div>", S::MaxDepth + 6) << S::MaxDepth + 6
                                                      << true;
    // No closing tr, with five cells past S::MaxColumns whose words still follow in order.
    QTest::newRow("cells past a row's bound") << "<table><tr>" + numbered("<td>", S::MaxColumns + 5) + "</table>"
                                              << S::MaxColumns + 5 << false;
    QTest::newRow("tables deeper than their bound") << numbered("<table><tr><td>", S::MaxTableDepth + 3)
                                                    << S::MaxTableDepth + 3 << false;
}

// An element left out for a bound keeps its text: as a word of its own, not
// run together with the word before it ("w519w520"), and on a line of its
// own where the element would have begun a block.
void TestChangelogSanitizer::leftOutBlocksKeepTheirTextApart()
{
    QFETCH(QByteArray, body);
    QFETCH(int, words);
    QFETCH(bool, ownLine);
    QTextDocument doc;
    doc.setHtml(S::sanitize(body));
    const QString text = doc.toPlainText();
    // Splitting on any whitespace checks that every word is there in order, neither dropped nor
    // run into the one before it.
    const QStringList shown = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    QStringList expected;
    for (int i = 0; i < words; ++i)
        expected.append(QStringLiteral("w%1").arg(i));
    QCOMPARE(shown, expected);
    // One line each, and no empty line between them.
    if (ownLine) {
        // With 5 words this is "w3 ?\nw4": the last word starts the next line, with no empty line
        // before it.
        const QRegularExpression lastTwo(QStringLiteral("w%1 ?\\nw%2").arg(words - 2).arg(words - 1));
        QVERIFY2(text.contains(lastTwo), qPrintable(text.right(40)));
    }
}

void TestChangelogSanitizer::cutChangelogEndsWithAnEllipsis_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("cut");
    QTest::newRow("text past its bound, in a list item") << "<ul><li>" + times("word ", 30000) << true;
    // Ten paragraphs past S::MaxBlocks.
    QTest::newRow("blocks past their bound") << times("<p>p</p>", S::MaxBlocks + 10) << true;
    // Every pair holds a script change and the next pair starts another, about 2 ×
    // S::MaxScriptRuns changes in all.
    QTest::newRow("script changes past their bound") << times("a\xd7\x90", S::MaxScriptRuns) << true;
    // The text bound must also end with an ellipsis when the cut falls inside a table cell.
    QTest::newRow("a cell past the text bound") << "<table><tr><td>" + times("word ", 30000) << true;
    QTest::newRow("everything shown") << times("<p>p</p>", 100) << false;
    // Text that ends with an ellipsis of its own is not taken as cut: its last block holds more
    // than the ellipsis.
    QTest::newRow("an ellipsis of its own") << QByteArray("<p>and so on\xe2\x80\xa6</p>") << false;
}

// The last line shown says whether the changelog goes on: a word that just
// breaks off would look like all there is.
void TestChangelogSanitizer::cutChangelogEndsWithAnEllipsis()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, cut);
    QTextDocument doc;
    doc.setHtml(S::sanitize(body));
    const QString lastLine = doc.lastBlock().text();
    // A cut changelog ends in a block holding only the ellipsis U+2026; comparing with cut checks
    // that one is added for the cut rows and not for the others.
    QCOMPARE(lastLine == QStringLiteral("\u2026"), cut);
}

QTEST_MAIN(TestChangelogSanitizer)
#include "tst_changelogsanitizer.moc"
