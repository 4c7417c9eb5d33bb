// Listings as "7z l -ba -slt" prints them. Each link's target is judged by
// where it lands once every link it runs through is followed, and so is
// every entry written below a link; an entry without a path is taken only
// as the content of a single compressed stream. The listings are text
// here; tst_p7zip extracts real archives of the same kinds.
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
    void namelessEntries_data();
    void namelessEntries();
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

// What 7z lists for a single compressed stream: one entry with no path at
// all. It counts only as the one plain file of an archive named like such a
// stream, under the name 7z writes it as, checked like any listed path.
void TestArchiveListing::namelessEntries_data()
{
    QTest::addColumn<QString>("archiveName");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("name"); // the one top-level file, empty when refused
    QTest::addColumn<int>("fault");

    const QByteArray xz("Size = 6\nPacked Size = 64\nMethod = LZMA2:23 CRC64\n\n");
    const QByteArray bz2("Size = \nPacked Size = \n\n");
    const QByteArray file("Path = notes.txt\nFolder = -\nSize = 1\n\n");
    const int ok = ArchiveListing::NoFault;
    const int malformed = ArchiveListing::Malformed;
    QTest::newRow("xz") << "notes.txt.xz" << xz << "notes.txt" << ok;
    QTest::newRow("bzip2, suffix in capitals") << "a.tar.BZ2" << bz2 << "a.tar" << ok;
    QTest::newRow("lzma") << "data.lzma" << xz << "data" << ok;
    QTest::newRow("gzip") << "x.gz" << xz << "x" << ok;
    QTest::newRow("no last line end") << "notes.txt.xz" << xz.left(xz.size() - 2) << "notes.txt" << ok;
    QTest::newRow("blanks before the suffix") << "name .xz" << xz << "name" << ok;
    QTest::newRow("nothing before the suffix") << ".xz" << xz << ".xz~" << ok;
    QTest::newRow("a path given") << "/home/u/notes.txt.xz" << xz << "notes.txt" << ok;
    QTest::newRow("a path given, nothing before the suffix") << "dir.x/.gz" << xz << ".gz~" << ok;
    QTest::newRow("a stream that stores its name") << "other.gz"
                                                   << QByteArray("Path = notes.txt\nSize = 6\n\n") << "notes.txt"
                                                   << ok;

    QTest::newRow("no archive name") << "" << xz << "" << malformed;
    QTest::newRow("zip") << "notes.zip" << xz << "" << malformed;
    QTest::newRow("tar") << "notes.tar" << xz << "" << malformed;
    QTest::newRow("suffix alone") << "xz" << xz << "" << malformed;
    QTest::newRow("blanks only before the suffix") << "   .xz" << xz << "" << malformed;
    QTest::newRow("name would be .") << "..xz" << xz << "" << int(ArchiveListing::UnsafeName);
    QTest::newRow("name would be ..") << "...xz" << xz << "" << int(ArchiveListing::ParentComponent);
    QTest::newRow("control character") << "t\tab.xz" << xz << "" << int(ArchiveListing::UnsafeName);
    QTest::newRow("backslash") << "a\\b.xz" << xz << "" << int(ArchiveListing::UnsafeName);
    QTest::newRow("two nameless entries") << "notes.txt.xz" << xz + xz << "" << malformed;
    QTest::newRow("nameless, then a listed file") << "notes.txt.xz" << xz + file << "" << malformed;
    QTest::newRow("a listed file, then nameless") << "notes.txt.xz" << file + xz << "" << malformed;
    QTest::newRow("nameless folder") << "notes.txt.xz" << QByteArray("Folder = +\nSize = 6\n\n") << "" << malformed;
    QTest::newRow("nameless link") << "notes.txt.xz"
                                   << QByteArray("Mode = lrwxrwxrwx\nSymbolic Link = /etc\n\n") << "" << malformed;
    QTest::newRow("nameless hard link") << "notes.txt.xz" << QByteArray("Hard Link = x\nSize = 6\n\n") << ""
                                        << malformed;
    QTest::newRow("nameless, with a password") << "notes.txt.xz" << QByteArray("Size = 6\nEncrypted = +\n\n") << ""
                                               << int(ArchiveListing::Encrypted);
}

void TestArchiveListing::namelessEntries()
{
    QFETCH(QString, archiveName);
    QFETCH(QByteArray, output);
    QFETCH(QString, name);
    QFETCH(int, fault);
    ArchiveListing listing;
    QCOMPARE(listing.parse(output, archiveName), fault == ArchiveListing::NoFault);
    QCOMPARE(int(listing.fault()), fault);
    if (fault != ArchiveListing::NoFault)
        return;
    QCOMPARE(listing.topFiles(), QStringList{name});
    QVERIFY(listing.topFolders().isEmpty());
    QCOMPARE(listing.entryCount(), 1);
    QCOMPARE(listing.itemCount(), 1);
    QVERIFY(listing.links().isEmpty());
}

QTEST_MAIN(TestArchiveListing)
#include "tst_archivelisting.moc"
