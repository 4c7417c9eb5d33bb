// Hostile and ordinary changelogs from an update site on 127.0.0.1, each
// shown as the update dialog shows it. For each: the time to rewrite it
// (ChangelogSanitizer), to set it on a changelog view and to lay out and
// paint that view; then the whole way through the dialog as Help › Check
// for updates takes it (shown, query, reply, both views set and laid out
// to the end, the page painted) with the longest time the event loop
// stood still meanwhile. The hostile ones stay under the 1 MiB limit of a
// reply: deep nesting, long words and lines, and what costs text layout
// most per character (marks stacked across tags, many format runs, mixed
// scripts and directions, text in nested tables, line ends that each
// start a block, a long list). Figures only. The configuration directory is a
// temporary one.
#include "core/appsettings.h"
#include "update/changelogbrowser.h"
#include "update/changelogsanitizer.h"
#include "update/updater.h"
#include "update/updaterform.h"

#include "benchhttpserver.h"
#include "benchutil.h"
#include "stallmeter.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextDocument>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

namespace {

QByteArray times(const QByteArray& piece, int count)
{
    return piece.repeated(count);
}

QByteArray ordinaryChangelog()
{
    QByteArray html = "<html><head><title>Changes</title></head><body>";
    for (int release = 0; release < 60; ++release) {
        html += "<h2>Velm 0." + QByteArray::number(release) + ".0</h2><p>Released on a <b>Tuesday</b>; "
                "see <a href=\"https://example.org/notes\">the notes</a>.</p><ul>";
        for (int item = 0; item < 8; ++item)
            html += "<li>Copies of <i>large</i> folders stall less often, and say why when they do.</li>";
        html += "</ul><table><tr><th>Platform</th><th>State</th></tr><tr><td>Linux</td><td>done</td></tr></table>";
    }
    return html + "</body></html>";
}

// Runs the event loop until neither view's document has changed its size
// for a while: a long document is laid out in steps on a timer.
void settle(Updater* updater)
{
    const UpdaterForm* form = updater->form();
    auto sizes = [form] {
        return std::make_pair(form->changelog->document()->documentLayout()->documentSize(),
                              form->changelog2->document()->documentLayout()->documentSize());
    };
    QElapsedTimer still;
    still.start();
    auto last = sizes();
    bench::waitFor([&] {
        const auto now = sizes();
        if (now != last) {
            last = now;
            still.restart();
        }
        return still.elapsed() > 300;
    }, 600000);
}

void measure(bench::HttpServer* server, const char* label, const QByteArray& body)
{
    QElapsedTimer clock;
    clock.start();
    const QString html = ChangelogSanitizer::sanitize(body);
    const double sanitizeMs = clock.nsecsElapsed() / 1e6;
    ChangelogBrowser view;
    view.resize(600, 300);
    view.show();
    clock.restart();
    view.setHtml(html);
    const double setMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    view.grab();
    const double paintMs = clock.nsecsElapsed() / 1e6;

    // As Help › Check for updates does it: showing the dialog asks.
    server->serve("/changelog.html", body);
    Updater updater;
    StallMeter stalls;
    stalls.start();
    clock.restart();
    updater.show();
    bench::waitFor([&] { return updater.state() != Updater::Querying && updater.findChildren<QNetworkReply*>().isEmpty(); },
            600000);
    // Both views laid out to the end, then the page painted once more, all
    // under the meter.
    settle(&updater);
    updater.grab();
    settle(&updater);
    const double dialogMs = clock.nsecsElapsed() / 1e6;
    stalls.stop();
    std::printf("%-40s %8d %8d %9.1f %8.1f %8.1f %9.1f %9.1f\n", label, int(body.size()), int(html.size()),
                sanitizeMs, setMs, paintMs, dialogMs, stalls.longest);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication app(argc, argv);
    bench::HttpServer server;
    {
        AppSettings settings;
        settings.settings()->setValue(QStringLiteral("update/baseurl"), server.base());
        settings.settings()->sync();
    }
    server.serve("/appcast_linux.xml",
                 "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
                 "<enclosure url=\"https://127.0.0.1/v.zip\" sparkle:shortVersionString=\"9.0.0\" "
                 "sha256=\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\"/>"
                 "</item></channel></rss>");
    std::printf("%-40s %8s %8s %9s %8s %8s %9s %9s\n", "changelog", "bytes", "kept", "rewrite", "set",
                "paint", "dialog", "stall");
    std::printf("%-40s %8s %8s %9s %8s %8s %9s %9s\n", "", "", "chars", "ms", "ms", "ms", "ms", "ms");
    measure(&server, "ordinary (60 releases)", ordinaryChangelog());
    measure(&server, "60,000 nested tables", times("<table><tr><td>", 60000) + "deep");
    measure(&server, "3,000 nested tables, closed",
            times("<table><tr><td>", 3000) + "deep" + times("</td></tr></table>", 3000));
    measure(&server, "100,000 nested lists", times("<ul><li>", 100000) + "deep");
    measure(&server, "80,000 nested quotes", times("<blockquote>", 80000) + "deep");
    measure(&server, "one row of 100,000 cells", "<table><tr>" + times("<td>c", 100000) + "</tr></table>");
    measure(&server, "40,000 rows", "<table>" + times("<tr><td>r</td></tr>", 40000) + "</table>");
    measure(&server, "20,000 small tables", times("<table><tr><td>t</td><td>u</td></tr></table>", 20000));
    measure(&server, "250,000 line breaks", times("<br>", 250000));
    measure(&server, "120,000 paragraphs", times("<p>p</p>", 120000));
    measure(&server, "one word of 1,000,000 characters", QByteArray(1000000, 'w'));
    measure(&server, "one preformatted line of 900,000", "<pre>" + QByteArray(900000, 'w') + "</pre>");
    measure(&server, "300,000 combining marks", "a" + times("\xcc\x81", 300000));
    const QByteArray twoTables = "<table><tr><td><table><tr><td>";
    // Latin, Greek, Cyrillic, Hebrew, Arabic, Devanagari, Thai, Han.
    const QByteArray scripts = "a\xce\xb1\xd0\xb1\xd7\x90\xd8\xb9\xe0\xa4\x95\xe0\xb8\x81\xe4\xb8\x80";
    measure(&server, "116,000 marks in bold, in two tables", twoTables + "a" + times("<b>\xcc\x81</b>", 116000));
    measure(&server, "mixed scripts in two tables", twoTables + times(scripts, 40000));
    measure(&server, "mixed scripts", times(scripts, 40000));
    measure(&server, "bold and italic runs, in two tables", twoTables + times("<b>x</b><i>y</i>", 60000));
    measure(&server, "bold and italic runs", times("<b>x</b><i>y</i>", 60000));
    measure(&server, "1,000,000 preformatted line ends", "<pre>" + QByteArray(1000000, '\n') + "</pre>");
    measure(&server, "one list of 100,000 items", "<ol>" + times("<li>x", 100000));
    measure(&server, "emoji after letters", times("a\xf0\x9f\x98\x80", 200000));
    measure(&server, "paragraph separators", times("a\xe2\x80\xa9", 250000));
    measure(&server, "text in two tables", twoTables + times("word ", 200000));
    return 0;
}
