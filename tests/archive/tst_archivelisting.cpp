// Listings of archives with links, as "7z l -ba -slt" prints them: each
// link's target is judged by where it lands once every link it runs
// through is followed, and so is every entry written below a link. The
// listings are text here; tst_p7zip extracts real archives of the same kind.
#include "archive/archivelisting.h"

#include <QtTest>

namespace {

// "d:path" a folder, "f:path" a file, "l:path=target" a symbolic link,
// "h:path=target" a hard link.
QByteArray listing(const QStringList& entries)
{
    QByteArray out;
    for (const QString& entry : entries) {
        const QChar kind = entry.at(0);
        const QString rest = entry.mid(2);
        const QString path = rest.section(QLatin1Char('='), 0, 0);
        const QString target = rest.section(QLatin1Char('='), 1);
        out += "Path = " + path.toUtf8() + "\n";
        out += kind == QLatin1Char('d') ? "Folder = +\n" : "Folder = -\n";
        out += kind == QLatin1Char('d') ? "Mode = drwxr-xr-x\n"
               : kind == QLatin1Char('l') ? "Mode = lrwxrwxrwx\n"
                                          : "Mode = -rw-r--r--\n";
        out += "Symbolic Link = " + (kind == QLatin1Char('l') ? target.toUtf8() : QByteArray()) + "\n";
        out += "Hard Link = " + (kind == QLatin1Char('h') ? target.toUtf8() : QByteArray()) + "\n";
        out += "\n";
    }
    return out;
}

} // namespace

class TestArchiveListing : public QObject
{
    Q_OBJECT
private slots:
    void linksFollowed_data();
    void linksFollowed();
    void longChainsAndLoops();
};

void TestArchiveListing::linksFollowed_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("refused"); // the entry named, empty when accepted

    // Each link alone looks inside; together they lead out.
    QTest::newRow("chain: a file through two links")
        << QStringList{"d:top", "d:top/a", "l:top/a/l1=..", "l:top/a/l1/l2=../..", "f:top/a/l1/l2/PWNED"}
        << "top/a/l1/l2";
    QTest::newRow("chain listed the other way round")
        << QStringList{"d:top", "d:top/a", "f:top/a/l1/l2/PWNED", "l:top/a/l1/l2=../..", "l:top/a/l1=.."}
        << "top/a/l1/l2/PWNED";
    QTest::newRow("a target that runs through a link")
        << QStringList{"d:top", "d:top/a", "l:top/a/l1=..", "l:top/b=a/l1/../.."} << "top/b";
    QTest::newRow("a link to a link that climbs")
        << QStringList{"d:top", "d:top/a", "d:top/a/b", "l:top/a/b/up=../../..", "l:top/x=a/b/up/.."}
        << "top/x";
    QTest::newRow("nested: a link below a link below a link")
        << QStringList{"d:top", "d:top/a", "d:top/a/b", "l:top/a/b/l1=..", "l:top/a/b/l1/l2=..",
                       "l:top/a/b/l1/l2/l3=../..", "f:top/a/b/l1/l2/l3/x"}
        << "top/a/b/l1/l2";
    QTest::newRow("a file through an absolute link")
        << QStringList{"d:top", "l:top/abs=/tmp", "f:top/abs/x"} << "top/abs";
    QTest::newRow("a hard link to a file below a link")
        << QStringList{"d:top", "d:top/a", "l:top/a/l1=..", "f:top/x", "h:top/h=top/a/l1/x"} << "top/a/l1/x";

    // One path listed twice, a link at least once: 7z writes each in turn,
    // the first one too.
    QTest::newRow("a link listed again with a harmless target")
        << QStringList{"d:top", "d:top/a", "l:top/a/l1=..", "l:top/x=a/l1/../..", "l:top/x=a"} << "top/x";
    QTest::newRow("a folder listed again as a link")
        << QStringList{"d:top", "d:top/x", "l:top/x=.."} << "top/x";

    // Links that stay inside, also by way of other links.
    QTest::newRow("a link to a folder beside it")
        << QStringList{"d:t", "d:t/inside", "f:t/inside/keep.txt", "l:t/lnk=inside"} << "";
    QTest::newRow("a link to a link, inside")
        << QStringList{"d:top", "d:top/a", "d:top/a/b", "l:top/l1=a", "l:top/l2=l1/b", "l:top/l3=l2/.."} << "";
    QTest::newRow("up to the top, through a link") << QStringList{"d:top", "d:top/a", "l:top/a/l1=..", "l:top/b=a/l1/.."}
                                                   << "";
    QTest::newRow("a dangling link") << QStringList{"d:top", "l:top/x=nothing/here"} << "";
}

void TestArchiveListing::linksFollowed()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, refused);
    ArchiveListing listing;
    const bool ok = listing.parse(::listing(entries));
    QCOMPARE(ok, refused.isEmpty());
    if (!ok) {
        QCOMPARE(int(listing.fault()), int(ArchiveListing::UnsafeLink));
        QCOMPARE(listing.faultEntry(), refused);
    }
}

// A chain longer than the links the file system would follow, and links in
// a circle, are refused; a chain within the bound is followed to its end.
void TestArchiveListing::longChainsAndLoops()
{
    auto chain = [](int links) {
        QStringList entries{"d:top"};
        for (int i = 0; i < links; ++i)
            entries << QStringLiteral("l:top/l%1=l%2").arg(i).arg(i + 1);
        entries << QStringLiteral("f:top/l%1").arg(links);
        return entries;
    };
    ArchiveListing listing;
    QVERIFY(listing.parse(::listing(chain(ArchiveListing::MaxLinkHops))));
    QVERIFY(!listing.parse(::listing(chain(ArchiveListing::MaxLinkHops + 1))));
    QCOMPARE(int(listing.fault()), int(ArchiveListing::UnsafeLink));
    QVERIFY(!listing.parse(::listing({"d:top", "l:top/a=b", "l:top/b=a"})));
    QCOMPARE(int(listing.fault()), int(ArchiveListing::UnsafeLink));
}

QTEST_MAIN(TestArchiveListing)
#include "tst_archivelisting.moc"
