// Arbitrary bytes as the changelog an update site sends. What the sanitizer
// hands on is markup of bare tags from its own list (a link with an http or
// https address the one attribute), balanced and no deeper than its bound,
// with text, marks in a row, inline elements, text in tables and blocks
// within their bounds; a text document takes it and lays it out.
#include "update/changelogsanitizer.h"

#include <QAbstractTextDocumentLayout>
#include <QByteArray>
#include <QGuiApplication>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QVector>

#include <cstdint>
#include <cstdlib>

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool isInline(const QString& tag)
{
    static const QStringList names = QStringLiteral("a b i u em strong code tt sub sup span s kbd small")
                                         .split(QLatin1Char(' '));
    return names.contains(tag);
}

bool isMark(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
           || category == QChar::Mark_Enclosing;
}

// Walks the markup: every tag bare (or a link), every closing tag the last
// open one, never deeper than the bound; marks in a row, inline elements
// and text in tables within theirs. Answers the characters of text.
int checkMarkup(const QString& html)
{
    QVector<QString> open;
    int text = 0;
    int marks = 0;
    int inlineElements = 0;
    int tables = 0;
    int tableText = 0;
    auto character = [&](QChar c) {
        ++text;
        marks = isMark(c) ? marks + 1 : 0;
        check(marks <= ChangelogSanitizer::MaxMarks);
        tableText += tables > 0 ? 1 : 0;
    };
    int i = 0;
    while (i < html.size()) {
        if (html.at(i) == QLatin1Char('&')) {
            const int end = html.indexOf(QLatin1Char(';'), i);
            check(end > i);
            const QStringRef name = html.midRef(i, end - i + 1);
            check(name == QLatin1String("&amp;") || name == QLatin1String("&lt;") || name == QLatin1String("&gt;")
                  || name == QLatin1String("&quot;"));
            character(QLatin1Char('&'));
            i = end + 1;
            continue;
        }
        if (html.at(i) != QLatin1Char('<')) {
            check(html.at(i) != QLatin1Char('>'));
            check(html.at(i) != QChar(QChar::ObjectReplacementCharacter));
            if (!html.at(i).isLowSurrogate())
                character(html.at(i));
            ++i;
            continue;
        }
        const int end = html.indexOf(QLatin1Char('>'), i);
        check(end > i);
        QString tag = html.mid(i + 1, end - i - 1);
        i = end + 1;
        const bool closing = tag.startsWith(QLatin1Char('/'));
        if (closing)
            tag.remove(0, 1);
        if (tag.startsWith(QLatin1String("a href=\""))) {
            check(!closing && tag.endsWith(QLatin1Char('"')));
            const QString address = tag.mid(8, tag.size() - 9);
            check(address.startsWith(QLatin1String("http"), Qt::CaseInsensitive) && !address.contains(QLatin1Char('"')));
            tag = QStringLiteral("a");
        }
        for (const QChar c : tag)
            check((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')));
        if (tag == QLatin1String("br") || tag == QLatin1String("hr")) {
            check(!closing);
            continue;
        }
        if (closing) {
            check(!open.isEmpty() && open.last() == tag);
            open.removeLast();
        } else {
            open.append(tag);
            check(open.size() <= ChangelogSanitizer::MaxDepth);
            inlineElements += isInline(tag) ? 1 : 0;
        }
        if (tag == QLatin1String("table"))
            tables += closing ? -1 : 1;
    }
    check(open.isEmpty());
    check(inlineElements <= ChangelogSanitizer::MaxInlineRuns);
    // Its own characters count too: the chances to break a word, the
    // splits of a long block.
    check(tableText <= ChangelogSanitizer::MaxTableChars + ChangelogSanitizer::MaxTableChars / ChangelogSanitizer::MaxWordChars
                           + ChangelogSanitizer::MaxTableChars / ChangelogSanitizer::MaxBlockChars + 2);
    return text;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    const QString html = ChangelogSanitizer::sanitize(body);
    const int text = checkMarkup(html);
    check(text <= ChangelogSanitizer::MaxTextChars + ChangelogSanitizer::MaxTextChars / ChangelogSanitizer::MaxWordChars
                      + ChangelogSanitizer::MaxTextChars / ChangelogSanitizer::MaxBlockChars);
    QTextDocument doc;
    doc.setHtml(html);
    doc.setTextWidth(400);
    check(doc.documentLayout()->documentSize().isValid());
    // Each block is laid out at once: none long, not many.
    check(doc.blockCount() <= ChangelogSanitizer::MaxBlocks + ChangelogSanitizer::MaxCells + 2);
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        check(b.length() <= ChangelogSanitizer::MaxBlockChars
                                + ChangelogSanitizer::MaxBlockChars / ChangelogSanitizer::MaxWordChars + 2);
    return 0;
}
