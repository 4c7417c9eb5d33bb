// Arbitrary bytes as the changelog an update site sends. What the sanitizer
// hands on is markup of bare tags from its own list (a link with an http or
// https address the one attribute), balanced and no deeper than its bound,
// with text within its bound; a text document takes it and lays it out.
#include "update/changelogsanitizer.h"

#include <QAbstractTextDocumentLayout>
#include <QByteArray>
#include <QGuiApplication>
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

// Walks the markup: every tag bare (or a link), every closing tag the last
// open one, never deeper than the bound. Answers the characters of text.
int checkMarkup(const QString& html)
{
    QVector<QString> open;
    int text = 0;
    int i = 0;
    while (i < html.size()) {
        if (html.at(i) == QLatin1Char('&')) {
            const int end = html.indexOf(QLatin1Char(';'), i);
            check(end > i);
            const QStringRef name = html.midRef(i, end - i + 1);
            check(name == QLatin1String("&amp;") || name == QLatin1String("&lt;") || name == QLatin1String("&gt;")
                  || name == QLatin1String("&quot;"));
            ++text;
            i = end + 1;
            continue;
        }
        if (html.at(i) != QLatin1Char('<')) {
            check(html.at(i) != QLatin1Char('>'));
            ++text;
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
        }
    }
    check(open.isEmpty());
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
    check(text <= ChangelogSanitizer::MaxTextChars + ChangelogSanitizer::MaxTextChars / ChangelogSanitizer::MaxWordChars);
    QTextDocument doc;
    doc.setHtml(html);
    doc.setTextWidth(400);
    check(doc.documentLayout()->documentSize().isValid());
    return 0;
}
