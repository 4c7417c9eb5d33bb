// Extraction with the real 7z (archives made here with 7z, tar, xz, gzip,
// bzip2 and python3) and with stand-in 7z scripts that misbehave. In every
// case the files that were in the destination before stay as they were.
#include "archive/archivelisting.h"
#include "archive/p7zip.h"
#include "core/appsettings.h"
#include "support/idtranslator.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

const QString RealProgram = QStringLiteral("/usr/bin/7z");

bool run(const QString& program, const QStringList& args, const QString& dir)
{
    // Runs program in dir with standard input from the null device, so a tool that would ask for
    // input reads end of file instead of waiting. Returns true only for a normal exit with code 0
    // within 120 s; a failed start, a crash or a time-out all give false.
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Makes the parent folders first. QVERIFY in a void helper returns only from the helper, but
    // the failure is still recorded against the running case.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Every item below dir with its content digest (links by their target).
QMap<QString, QByteArray> snapshot(const QString& dir)
{
    // Keys are paths relative to dir, and QMap keeps them sorted, so keys() and whole maps compare
    // equal whatever order the iterator walks. Without FollowSymlinks the iterator does not
    // descend through links, so what lies behind a link is recorded only as the link's target. A
    // file that cannot be opened gets an empty digest; folders and other items get "dir".
    QMap<QString, QByteArray> items;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray digest;
        // Checked before isFile because QFileInfo follows links: a link to a file would otherwise
        // be hashed as that file, and a change of target would go unseen.
        if (info.isSymLink()) {
            digest = "link:" + QFile::encodeName(info.symLinkTarget());
        } else if (info.isFile()) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                digest = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
        } else {
            digest = "dir";
        }
        items.insert(QDir(dir).relativeFilePath(path), digest);
    }
    return items;
}

// The names directly in dir, as the file system holds them.
QList<QByteArray> rawNames(const QString& dir)
{
    // opendir and readdir give each name as the stored bytes, without passing through QString, so
    // names that are not valid UTF-8 can be compared exactly. The sort makes the list independent
    // of the order readdir returns.
    QList<QByteArray> names;
    if (DIR* d = ::opendir(QFile::encodeName(dir).constData())) {
        while (const dirent* e = ::readdir(d)) {
            const QByteArray name(e->d_name);
            if (name != "." && name != "..")
                names.append(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The hidden items directly in dir.
QList<QByteArray> hiddenIn(const QString& dir)
{
    // A leading dot marks the working folder a P7Zip makes in the destination
    // (failedMoveKeepsHiddenFolder finds it there), so an empty result after a run means none was
    // left behind.
    QList<QByteArray> hidden;
    for (const QByteArray& name : rawNames(dir)) {
        if (name.startsWith('.'))
            hidden.append(name);
    }
    return hidden;
}

void setProgram(const QString& program)
{
    // Stores the program under P7Zip::ProgramKey and syncs at once, so the next P7Zip made reads
    // this value.
    AppSettings settings;
    settings.settings()->setValue(QLatin1String(P7Zip::ProgramKey), program);
    settings.settings()->sync();
}

QByteArray sha(const QByteArray& bytes)
{
    // The same digest snapshot stores for a regular file, so expected maps can be built from known
    // content.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Collects what one run reported through its signals: started from startExtracting, succeeded and
// path from extracted, message from extractionFailed, failed from failedExtracting, and every
// progress reading in the order it came.
struct Outcome
{
    bool started = false;
    bool succeeded = false;
    bool failed = false;
    QString path;
    QString message;
    QList<int> progress;
};

} // namespace

class TstP7Zip : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_serial = 0;
    IdTranslator m_english;

    QString freshDir()
    {
        // Each call gives a new "caseN" folder. The counter is shared with the other helpers, so
        // numbers skip but never repeat.
        const QString dir = m_dir.filePath(QStringLiteral("case%1").arg(++m_serial));
        QDir().mkpath(dir);
        return dir;
    }

    // A destination for one extraction: the folder below (several levels
    // may be named; none: the fresh folder itself) in a fresh folder,
    // holding the named files, each with the bytes "mine". Below a fresh
    // folder, its parent is the case's own, for snapshots of what an
    // extraction may change beside it.
    QString destination(const QStringList& holding = {}, const QString& below = QStringLiteral("d"))
    {
        // For example, holding {"x"} with below "d/e" gives caseN/d/e containing x with the bytes
        // "mine". An empty below makes the fresh folder itself the destination.
        const QString dest = below.isEmpty() ? freshDir() : freshDir() + QLatin1Char('/') + below;
        QDir().mkpath(dest);
        for (const QString& name : holding)
            writeFile(dest + QLatin1Char('/') + name, "mine");
        return dest;
    }

    QString standIn(const QString& body)
    {
        // Numbered like the case folders, so every call writes a new script even when two bodies
        // are the same.
        const QString path = m_dir.filePath(QStringLiteral("7z-standin-%1").arg(++m_serial));
        writeFile(path, "#!/bin/sh\n" + body.toUtf8() + "\n");
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    // Runs one extraction to its end (the object deletes itself).
    Outcome extract(const QString& archive, const QString& destination,
                    const std::function<void(P7Zip*)>& prepare = {})
    {
        // extract() either refuses at once or starts a run whose P7Zip deletes itself at the end.
        // This function then spins its own event loop until the QPointer sees the object gone, so
        // every signal has arrived when the Outcome is returned.
        Outcome outcome;
        QPointer<P7Zip> zip = new P7Zip(archive, nullptr);
        // prepare runs before the signals are connected and before extract(), so hooks, time-outs
        // and move functions are in place before the listing starts.
        if (prepare)
            prepare(zip);
        connect(zip, &P7Zip::startExtracting, this, [&] { outcome.started = true; });
        connect(zip, &P7Zip::extractProgress, this, [&](int p) { outcome.progress.append(p); });
        connect(zip, &P7Zip::extracted, this, [&](const QString& path) {
            outcome.succeeded = true;
            outcome.path = path;
        });
        connect(zip, &P7Zip::extractionFailed, this, [&](const QString& m) { outcome.message = m; });
        connect(zip, &P7Zip::failedExtracting, this, [&] { outcome.failed = true; });
        // A false return means the run was refused before it began (refusedBeforeStart shows no
        // failedExtracting then), and the object is deleted here by the caller.
        if (!zip->extract(destination)) {
            delete zip;
            return outcome;
        }
        // Until the object is gone, within a generous bound.
        QEventLoop loop;
        // zip is checked before exec: were the object already gone, the destroyed signal that
        // quits the loop would never come.
        connect(zip, &QObject::destroyed, &loop, &QEventLoop::quit);
        // The 120 s bound keeps a run that never ends from holding the case forever; the warning
        // below then marks it instead of a hang.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        if (zip)
            loop.exec();
        if (zip)
            qWarning("extraction of %s did not end", qPrintable(archive));
        return outcome;
    }

    QString makeZip(const QString& name, const QList<QPair<QString, QByteArray>>& entries,
                    const QStringList& links = {})
    {
        // links: "name=target" pairs stored as symbolic links.
        const QString path = m_dir.filePath(QStringLiteral("archives%1/%2").arg(++m_serial).arg(name));
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Python's zipfile stores entry names exactly as given, so names such as "../x" or an
        // absolute path go into the archive unchanged. Each link is written first, as an entry
        // whose mode bits in external_attr mark it a symbolic link and whose content is the
        // target. In ziplink-out, "lnk" therefore comes before "lnk/x".
        QString script = QStringLiteral("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n");
        for (const QString& link : links) {
            const QStringList nt = link.split(QLatin1Char('='));
            script += QStringLiteral("i = zipfile.ZipInfo(%1)\ni.external_attr = 0o120777 << 16\nz.writestr(i, %2)\n")
                          .arg(pyString(nt.at(0)), pyString(nt.at(1)));
        }
        // Each entry's bytes become a QString quoted with pyString; Python writes a str entry as
        // UTF-8, which gives back the same bytes for the ASCII content used here.
        for (const auto& e : entries)
            script += QStringLiteral("z.writestr(%1, %2)\n").arg(pyString(e.first), pyString(QString::fromUtf8(e.second)));
        script += QStringLiteral("z.close()\n");
        // The archive path goes in as sys.argv[1]. A failure is only warned about; extracting from
        // a path with no archive then fails the case.
        if (!run(QStringLiteral("python3"), {QStringLiteral("-c"), script, path}, m_dir.path()))
            qWarning("python3 zipfile failed");
        return path;
    }

    static QString pyString(const QString& s)
    {
        // Puts a backslash before each quote and backslash, and wraps the text in single quotes:
        // it's becomes 'it\'s' and a\b becomes 'a\\b'.
        QString out = QStringLiteral("'");
        for (const QChar c : s)
            out += c == QLatin1Char('\'') || c == QLatin1Char('\\') ? QStringLiteral("\\") + c : QString(c);
        return out + QLatin1Char('\'');
    }

    // A 7z archive of the named items of dir, made by the real 7z.
    QString make7z(const QString& name, const QString& dir, const QStringList& items)
    {
        const QString path = m_dir.filePath(QStringLiteral("archives%1/%2").arg(++m_serial).arg(name));
        QDir().mkpath(QFileInfo(path).absolutePath());
        // 7z runs in dir with the item names relative, so the archive stores them without dir's
        // own path.
        QStringList args{QStringLiteral("a"), QStringLiteral("-bd"), path};
        args += items;
        if (!run(RealProgram, args, dir))
            qWarning("7z a failed");
        return path;
    }

    // A tar made with python3's tarfile, compressed as its name says (.gz,
    // .bz2, .xz). Members: "d:path", "f:path" (holding "data:" and its
    // path), "l:path=target"; "%ff" in a name stands for that byte.
    QString makeTar(const QString& name, const QStringList& members)
    {
        const QString path = m_dir.filePath(QStringLiteral("archives%1/").arg(++m_serial)) + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        // n() turns %xx escapes into bytes, then back into a str with os.fsdecode, which keeps
        // bytes that are not UTF-8 as surrogates. The tar is opened with surrogateescape, so those
        // bytes are written as they were. The compression follows the name's last suffix
        // regardless of case, and a plain .tar is written uncompressed. GNU format lets the tar
        // hold long names and link targets.
        QString script = QStringLiteral(
            "import io, os, sys, tarfile, urllib.parse\n"
            "def n(s): return os.fsdecode(urllib.parse.unquote_to_bytes(s))\n"
            "mode = 'w'\n"
            "for suffix in ('gz', 'bz2', 'xz'):\n"
            "    if sys.argv[1].lower().endswith('.' + suffix): mode = 'w:' + suffix\n"
            "t = tarfile.open(sys.argv[1], mode, format=tarfile.GNU_FORMAT, encoding='utf-8', errors='surrogateescape')\n");
        for (const QString& member : members) {
            // "l:top/a/l1=.." gives the path top/a/l1 and the target "..". For other kinds the
            // target is empty and unused.
            const QString itemPath = member.mid(2).section(QLatin1Char('='), 0, 0);
            const QString target = member.mid(2).section(QLatin1Char('='), 1);
            script += QStringLiteral("i = tarfile.TarInfo(n(%1))\n").arg(pyString(itemPath));
            // Folders and links are added without data. Every other member is a file holding
            // "data:" followed by its own name, so a reader can tell which entry a file came from,
            // as namesNotUtf8 and linkTargetsComparedAsPaths do.
            if (member.startsWith(QLatin1String("d:")))
                script += QStringLiteral("i.type = tarfile.DIRTYPE\ni.mode = 0o755\nt.addfile(i)\n");
            else if (member.startsWith(QLatin1String("l:")))
                script += QStringLiteral("i.type = tarfile.SYMTYPE\ni.linkname = n(%1)\nt.addfile(i)\n").arg(pyString(target));
            else
                script += QStringLiteral("b = b'data:' + os.fsencode(i.name)\ni.size = len(b)\ni.mode = 0o644\n"
                                         "t.addfile(i, io.BytesIO(b))\n");
        }
        script += QStringLiteral("t.close()\n");
        if (!run(QStringLiteral("python3"), {QStringLiteral("-c"), script, path}, m_dir.path()))
            qWarning("python3 tarfile failed");
        return path;
    }

private slots:
    void initTestCase()
    {
        // All cases need m_dir, the English texts for the message checks, and a real 7z at
        // RealProgram for the archives made and extracted here.
        QVERIFY(m_dir.isValid());
        QVERIFY(m_english.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_en.ts")));
        QCoreApplication::installTranslator(&m_english);
        QVERIFY2(QFileInfo(RealProgram).isExecutable(), "the tests need /usr/bin/7z (package p7zip-full)");
    }

    // rm runs from the system temporary folder rather than from inside m_dir, which it removes,
    // and "--" keeps the path from being read as an option.
    void cleanupTestCase()
    {
        // QTemporaryDir misses names that are not valid UTF-8.
        run(QStringLiteral("rm"), {QStringLiteral("-rf"), QStringLiteral("--"), m_dir.path()}, QDir::tempPath());
    }

    void init()
    {
        setProgram(RealProgram);
    }

    void progress_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<int>("percent");
        // Rows pinning where progressFromOutput accepts a reading. A number with a percent sign
        // after leading blanks or backspaces counts, as in the backspace row. Words before the
        // number, a value over 100, or " 7%" with nothing after give -1, while "100%" alone gives
        // 100.
        QTest::newRow("blanks, 7% and more") << QByteArray("  7% more") << 7;
        QTest::newRow("blank and 7% only") << QByteArray(" 7%") << -1;
        QTest::newRow("100%") << QByteArray("100%") << 100;
        QTest::newRow("120% and more") << QByteArray("120% more") << -1;
        QTest::newRow("backspaces before") << QByteArray("\b\b\b\b 42% 3 - a.txt") << 42;
        QTest::newRow("no percent") << QByteArray("Everything is Ok") << -1;
        QTest::newRow("words before the number") << QByteArray("12 files, 7%") << -1;
    }

    void progress()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(int, percent);
        QCOMPARE(P7Zip::progressFromOutput(chunk), percent);
    }

    void splitName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("suffix");
        // As the rows show, "tar.gz" stays one suffix; otherwise the name splits at its last dot
        // ("report.2020.pdf" gives report.2020 and pdf). A name with no dot, or only a leading
        // one, gives two empty parts.
        QTest::newRow("tar.gz") << "backup.tar.gz" << "backup" << "tar.gz";
        QTest::newRow("year in the name") << "report.2020.pdf" << "report.2020" << "pdf";
        QTest::newRow("long part") << "photo.holiday.jpg" << "photo.holiday" << "jpg";
        QTest::newRow("plain") << "notes.txt" << "notes" << "txt";
        QTest::newRow("no suffix") << "README" << "" << "";
        QTest::newRow("hidden name") << ".bashrc" << "" << "";
    }

    void splitName()
    {
        QFETCH(QString, name);
        QFETCH(QString, base);
        QFETCH(QString, suffix);
        QString b;
        QString s;
        P7Zip::splitName(name, &b, &s);
        QCOMPARE(b, base);
        QCOMPARE(s, suffix);
    }

    void isAvailable_data()
    {
        QTest::addColumn<bool>("programThere");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("available");
        // The suffix is matched regardless of case. rar is not offered even with 7z installed, and
        // with no program at the set path nothing is offered.
        QTest::newRow("tar.gz in capitals") << true << "a.TAR.GZ" << true;
        QTest::newRow("zip") << true << "x.zip" << true;
        QTest::newRow("7z") << true << "x.7z" << true;
        QTest::newRow("rar") << true << "a.rar" << false;
        QTest::newRow("zip without the program") << false << "x.zip" << false;
    }

    void isAvailable()
    {
        QFETCH(bool, programThere);
        QFETCH(QString, name);
        QFETCH(bool, available);
        // No file is ever made at this path in m_dir, so the program is absent.
        setProgram(programThere ? RealProgram : m_dir.filePath(QStringLiteral("no-such-7z")));
        QCOMPARE(P7Zip::isAvailable(name), available);
    }

    void oneFileGoesInThenOutUnderFreeNames()
    {
        // The first run writes notes.txt, and the case then writes "mine" over it. Later runs find
        // the name taken and number the new file before its suffix, giving notes (1).txt and then
        // notes (2).txt, while the user's file keeps its content.
        const QString dest = freshDir();
        const QString archive = makeZip(QStringLiteral("notes.zip"), {{QStringLiteral("notes.txt"), "new"}});
        Outcome o = extract(archive, dest);
        QVERIFY2(o.succeeded, qPrintable(o.message));
        QCOMPARE(o.path, dest + QStringLiteral("/notes.txt"));
        writeFile(dest + QStringLiteral("/notes.txt"), "mine");

        o = extract(archive, dest);
        QVERIFY2(o.succeeded, qPrintable(o.message));
        QCOMPARE(o.path, dest + QStringLiteral("/notes (1).txt"));
        o = extract(archive, dest);
        QVERIFY2(o.succeeded, qPrintable(o.message));
        QCOMPARE(o.path, dest + QStringLiteral("/notes (2).txt"));

        const auto items = snapshot(dest);
        QCOMPARE(items.keys(), (QStringList{QStringLiteral("notes (1).txt"), QStringLiteral("notes (2).txt"),
                                            QStringLiteral("notes.txt")}));
        QCOMPARE(items.value(QStringLiteral("notes.txt")), QCryptographicHash::hash("mine", QCryptographicHash::Sha256));
    }

    void destinations_data()
    {
        QTest::addColumn<QString>("archiveName");
        QTest::addColumn<QStringList>("items"); // made in a source folder, then archived with 7z
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("resultHolds");
        // Rows for the name a run produces. A single top-level folder keeps its own name, numbered
        // when taken. Several top-level items go into a folder named after the archive's base
        // ("mixed", "pair"), also numbered when taken. The tar.gz, made below from the one file x,
        // gives x.
        QTest::newRow("one folder, taken") << "src.7z" << QStringList{"src/a.c", "src/lib/b.c"}
                                           << QStringList{"src/mine.c"} << "src (1)"
                                           << QStringList{"a.c", "lib/b.c"};
        QTest::newRow("one folder, free") << "src.7z" << QStringList{"src/a.c"} << QStringList{} << "src"
                                          << QStringList{"a.c"};
        QTest::newRow("folder and file") << "mixed.7z" << QStringList{"dir/a", "top.txt"} << QStringList{}
                                         << "mixed" << QStringList{"dir/a", "top.txt"};
        QTest::newRow("two files, base taken") << "pair.7z" << QStringList{"a.txt", "b.txt"}
                                               << QStringList{"pair"} << "pair (1)"
                                               << QStringList{"a.txt", "b.txt"};
        QTest::newRow("tar.gz gives its one file") << "photos.tar.gz" << QStringList{} << QStringList{} << "x"
                                                   << QStringList{};
    }

    void destinations()
    {
        QFETCH(QString, archiveName);
        QFETCH(QStringList, items);
        QFETCH(QStringList, existing);
        QFETCH(QString, result);
        QFETCH(QStringList, resultHolds);
        const QString source = freshDir();
        QStringList tops;
        // Takes the first path component of each item, each once and in order: {"src/a.c",
        // "src/lib/b.c"} gives {"src"}, and {"dir/a", "top.txt"} gives {"dir", "top.txt"}. Those
        // become the archive's top-level items.
        for (const QString& item : items) {
            writeFile(source + QLatin1Char('/') + item, item.toUtf8());
            const QString top = item.section(QLatin1Char('/'), 0, 0);
            if (!tops.contains(top))
                tops.append(top);
        }
        QString archive;
        if (archiveName.endsWith(QLatin1String(".tar.gz"))) {
            // One file inside (the tar), which 7z unpacks as photos.tar.
            writeFile(source + QStringLiteral("/x"), "x");
            archive = m_dir.filePath(QStringLiteral("archives%1/%2").arg(++m_serial).arg(archiveName));
            QDir().mkpath(QFileInfo(archive).absolutePath());
            QVERIFY(run(QStringLiteral("tar"), {QStringLiteral("czf"), archive, QStringLiteral("x")}, source));
        } else {
            archive = make7z(archiveName, source, tops);
        }
        // An empty below makes the case folder itself the destination, so existing names sit right
        // beside the result.
        const QString dest = destination(existing, QString());
        const auto before = snapshot(dest);

        const Outcome o = extract(archive, dest);
        QVERIFY2(o.succeeded, qPrintable(o.message));
        QCOMPARE(o.path, dest + QLatin1Char('/') + result);
        const auto after = snapshot(dest);
        // Every item present before must keep its digest; new items may only appear under the
        // result.
        for (auto it = before.begin(); it != before.end(); ++it)
            QCOMPARE(after.value(it.key()), it.value());
        for (const QString& inside : resultHolds)
            QVERIFY2(QFileInfo(o.path + QLatin1Char('/') + inside).isFile(), qPrintable(inside));
        // No hidden folder is left behind.
        for (const QString& key : after.keys())
            QVERIFY2(!key.startsWith(QLatin1Char('.')), qPrintable(key));
    }

    // A single compressed stream, made here by its own tool from one file
    // (stored: the file's name; for "gz header", the name written into the
    // gzip header), or a one-file 7z or zip for comparison. It holds one
    // file, extracted under the name 7z gives it, beside what exists.
    QString makeStream(const QString& tool, const QString& archiveName, const QString& stored,
                       const QByteArray& content)
    {
        // The source and the archive get separate folders, so the archive is never inside what is
        // being compressed and the source holds only the stored file.
        const QString source = freshDir();
        const QString archive = freshDir() + QLatin1Char('/') + archiveName;
        // This branch writes the gzip member by hand, so its header can carry any stored name,
        // including "../evil" or an absolute path that no file in the source folder could have.
        // The body is the raw deflate of the content, followed by its CRC-32 and length.
        if (tool == QLatin1String("gz header")) {
            const QString script = QStringLiteral(
                "import struct, sys, zlib\n"
                "data = sys.argv[3].encode()\n"
                "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
                "body = c.compress(data) + c.flush()\n"
                "head = b'\\x1f\\x8b\\x08\\x08' + struct.pack('<I', 0) + b'\\x00\\x03' + sys.argv[2].encode() + b'\\x00'\n"
                "open(sys.argv[1], 'wb').write(head + body + struct.pack('<II', zlib.crc32(data), len(data)))\n");
            // The archive path, the name for the header and the content go to the script as its
            // three arguments.
            if (!run(QStringLiteral("python3"), {QStringLiteral("-c"), script, archive, stored, QString::fromUtf8(content)},
                     source))
                qWarning("python3 gzip failed");
            return archive;
        }
        writeFile(source + QLatin1Char('/') + stored, content);
        if (tool == QLatin1String("7z") || tool == QLatin1String("zip")) {
            QStringList args{QStringLiteral("a"), QStringLiteral("-bd")};
            if (tool == QLatin1String("zip"))
                args << QStringLiteral("-tzip");
            // "--" keeps a stored name from being read as a switch. 7z runs in the source folder,
            // so the entry is stored under that name alone.
            if (!run(RealProgram, args + QStringList{archive, QStringLiteral("--"), stored}, source))
                qWarning("7z a failed");
            return archive;
        }
        // Each tool compresses to standard output (-c), which is redirected into the archive. gzip
        // -n leaves the name out of the header and gzip -N writes it in; the lzma stream comes
        // from xz with --format=lzma.
        static const QHash<QString, QStringList> commands{
            {QStringLiteral("xz"), {QStringLiteral("xz")}},
            {QStringLiteral("lzma"), {QStringLiteral("xz"), QStringLiteral("--format=lzma")}},
            {QStringLiteral("bzip2"), {QStringLiteral("bzip2")}},
            {QStringLiteral("gzip -n"), {QStringLiteral("gzip"), QStringLiteral("-n")}},
            {QStringLiteral("gzip -N"), {QStringLiteral("gzip"), QStringLiteral("-N")}},
        };
        const QStringList command = commands.value(tool);
        // An unknown tool leaves no archive at the returned path; singleStreams then fails on its
        // size check.
        if (command.isEmpty()) {
            qWarning("no tool %s", qPrintable(tool));
            return archive;
        }
        QProcess p;
        p.setWorkingDirectory(source);
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(archive);
        p.start(command.first(), command.mid(1) + QStringList{QStringLiteral("-c"), QStringLiteral("--"), stored});
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            qWarning("%s failed", qPrintable(tool));
        return archive;
    }

    void singleStreams_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("archiveName");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("result"); // empty: refused from the listing

        const QString notes = QStringLiteral("notes.txt");
        // The result is the archive's name less its suffix, whatever name was compressed. "Other
        // Name.XZ" gives Other Name, a trailing blank is dropped, and an archive with nothing
        // before the suffix gets "~" after its whole name. Only gzip with -N uses the name in its
        // header. A taken name is numbered before its last suffix, so a.tar becomes "a (1).tar".
        QTest::newRow("xz") << "xz" << "notes.txt.xz" << notes << QStringList{} << "notes.txt";
        QTest::newRow("xz, name taken") << "xz" << "notes.txt.xz" << notes << QStringList{notes} << "notes (1).txt";
        QTest::newRow("xz, two names taken")
            << "xz" << "notes.txt.xz" << notes << QStringList{notes, "notes (1).txt"} << "notes (2).txt";
        QTest::newRow("xz, renamed") << "xz" << "Other Name.XZ" << notes << QStringList{} << "Other Name";
        QTest::newRow("xz, blank before the suffix") << "xz" << "name .xz" << notes << QStringList{} << "name";
        QTest::newRow("xz, nothing before the suffix") << "xz" << ".xz" << notes << QStringList{} << ".xz~";
        QTest::newRow("xz, not ASCII") << "xz" << "café.txt.xz" << notes << QStringList{} << "café.txt";
        QTest::newRow("bzip2") << "bzip2" << "notes.txt.bz2" << notes << QStringList{} << "notes.txt";
        QTest::newRow("lzma") << "lzma" << "notes.txt.lzma" << notes << QStringList{} << "notes.txt";
        QTest::newRow("lzma, name taken") << "lzma" << "notes.txt.lzma" << notes << QStringList{notes}
                                          << "notes (1).txt";
        QTest::newRow("gzip without a name") << "gzip -n" << "a.tar.gz" << "a.tar" << QStringList{} << "a.tar";
        QTest::newRow("gzip without a name, renamed") << "gzip -n" << "copy.gz" << notes << QStringList{} << "copy";
        QTest::newRow("gzip without a name, name taken")
            << "gzip -n" << "a.tar.gz" << "a.tar" << QStringList{"a.tar"} << "a (1).tar";
        QTest::newRow("gzip with its name") << "gzip -N" << "copy.gz" << "report.csv" << QStringList{}
                                            << "report.csv";
        QTest::newRow("gzip with its name, taken")
            << "gzip -N" << "copy.gz" << "report.csv" << QStringList{"report.csv"} << "report (1).csv";
        QTest::newRow("7z, one file") << "7z" << "one.7z" << notes << QStringList{} << "notes.txt";
        QTest::newRow("zip, one file") << "zip" << "one.zip" << notes << QStringList{notes} << "notes (1).txt";

        // 7z would write these outside the folder, or under a name other
        // than the one that was checked.
        QTest::newRow("xz named ..xz") << "xz" << "..xz" << notes << QStringList{} << "";
        // "..xz" and "...xz" would give "." and ".."; a tab is a control character; "notes.zip"
        // has no stream suffix; the hand-made headers name a parent or an absolute path.
        QTest::newRow("xz named ...xz") << "xz" << "...xz" << notes << QStringList{} << "";
        QTest::newRow("xz named with a tab") << "xz" << "a\tb.xz" << notes << QStringList{} << "";
        QTest::newRow("xz named like a zip") << "xz" << "notes.zip" << notes << QStringList{} << "";
        QTest::newRow("gzip header naming ../evil") << "gz header" << "up.gz" << "../evil" << QStringList{} << "";
        QTest::newRow("gzip header naming an absolute path")
            << "gz header" << "abs.gz" << "/tmp/evil" << QStringList{} << "";
    }

    void singleStreams()
    {
        QFETCH(QString, tool);
        QFETCH(QString, archiveName);
        QFETCH(QString, stored);
        QFETCH(QStringList, existing);
        QFETCH(QString, result);
        // The data tag makes each row's content distinct, so the digest proves the file came from
        // this row's archive.
        const QByteArray content = QByteArray("the content of ") + QTest::currentDataTag() + QByteArray(300, 'x');
        const QString archive = makeStream(tool, archiveName, stored, content);
        // The size check catches a tool that failed, or was unknown, before any extraction runs.
        QVERIFY(QFileInfo(archive).size() > 0);
        const QString dest = destination(existing);
        const QString parent = QFileInfo(dest).absolutePath();
        // The snapshot covers the destination's parent, so anything written beside the
        // destination, not only in it, shows up.
        const auto before = snapshot(parent);

        const Outcome o = extract(archive, dest);
        const auto after = snapshot(parent);
        if (result.isEmpty()) {
            QVERIFY(o.failed);
            QVERIFY(!o.started); // refused from the listing, before 7z wrote anything
            QCOMPARE(after, before);
            // The absolute name that a gzip header row carries must not exist after the run.
            QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/evil")));
            return;
        }
        QVERIFY2(o.succeeded, qPrintable(o.message));
        QCOMPARE(o.path, dest + QLatin1Char('/') + result);
        QFile f(o.path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
        // The one new item; what was there stays as it was, and no hidden
        // folder is left behind.
        auto expected = before;
        // The key starts with "d/" because the snapshot is of the parent, and the destination is
        // its folder d.
        expected.insert(QStringLiteral("d/") + result, sha(content));
        QCOMPARE(after, expected);
    }

    // Stand-ins of 7z for an archive named data.txt.xz whose listing shows
    // one entry without a path: what "x" writes must be that one file under
    // the name it was checked by, or nothing of it stays.
    void streamStandIns_data()
    {
        const QString nameless = QStringLiteral("Size = 6\\nPacked Size = 64\\n\\n");
        // nameless keeps each \n as a backslash and an n, so printf in the script turns them into
        // line ends. The listing lambda answers "l" with the given text; otherwise it takes the
        // folder from the -o switch, so "-o/some/dir" sets out to /some/dir.
        auto listing = [](const QString& text) {
            return QStringLiteral("if [ \"$1\" = l ]; then printf '%1'; exit 0; fi\n"
                                  "for a in \"$@\"; do case \"$a\" in -o*) out=\"${a#-o}\";; esac; done\n")
                .arg(text);
        };
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("message"); // empty: extracted as data.txt
        // Only a regular file named data.txt, with nothing else, passes. Another name, an extra
        // file, or a link or folder under that name is found after 7z ran and refused with the
        // message shown. Listings with two nameless entries, or a listed file beside a nameless
        // one, are refused before 7z starts.
        QTest::newRow("writes data.txt") << listing(nameless) + "echo D > \"$out/data.txt\"\n" << true << "";
        QTest::newRow("writes another name") << listing(nameless) + "echo D > \"$out/other\"\n" << true
                                             << "listing of the archive could not be read";
        QTest::newRow("writes data.txt and more")
            << listing(nameless) + "echo D > \"$out/data.txt\"; echo E > \"$out/extra\"\n" << true << "did not hold (";
        QTest::newRow("writes data.txt as a link")
            << listing(nameless) + "ln -s /etc/passwd \"$out/data.txt\"\n" << true << "did not hold (data.txt)";
        QTest::newRow("writes data.txt as a folder")
            << listing(nameless) + "mkdir \"$out/data.txt\"; echo D > \"$out/data.txt/x\"\n" << true
            << "did not hold (data.txt";
        QTest::newRow("lists two entries without a path")
            << listing(nameless + nameless) + "echo D > \"$out/data.txt\"\n" << false
            << "listing of the archive could not be read";
        QTest::newRow("lists a file, then one without a path")
            << listing("Path = a\\nSize = 1\\n\\n" + nameless) + "echo D > \"$out/data.txt\"\n" << false
            << "listing of the archive could not be read";
    }

    void streamStandIns()
    {
        QFETCH(QString, script);
        QFETCH(bool, started);
        QFETCH(QString, message);
        setProgram(standIn(script));
        const QString archive = freshDir() + QStringLiteral("/data.txt.xz");
        writeFile(archive, "not read by the stand-in");
        const QString dest = freshDir();
        writeFile(dest + QStringLiteral("/mine"), "mine");
        const auto before = snapshot(dest);
        const Outcome o = extract(archive, dest);
        QCOMPARE(o.started, started);
        QCOMPARE(o.succeeded, message.isEmpty());
        if (message.isEmpty()) {
            QCOMPARE(o.path, dest + QStringLiteral("/data.txt"));
            auto expected = before;
            expected.insert(QStringLiteral("data.txt"), sha("D\n"));
            QCOMPARE(snapshot(dest), expected);
        } else {
            QVERIFY2(o.message.contains(message), qPrintable(o.message));
            QCOMPARE(snapshot(dest), before);
        }
    }

    void emptyArchiveGoesIntoFolderOfItsName()
    {
        // A zip with no entries gives a folder named after the archive's base, "empty".
        const QString dest = freshDir();
        const QString archive = makeZip(QStringLiteral("empty.zip"), {});
        const Outcome o = extract(archive, dest);
        QVERIFY2(o.succeeded, qPrintable(o.message));
        QCOMPARE(o.path, dest + QStringLiteral("/empty"));
    }

    // Stand-ins of 7z. The listing names two top-level files; "x" writes them
    // into the -o folder unless it misbehaves first.
    void faultyPrograms_data()
    {
        // The listing ends without a blank line after b.txt, so the last entry must still be
        // taken. write finds the -o folder and writes both files; each row then adds one fault
        // after, or instead of, that.
        const QString listing = QStringLiteral(
            "if [ \"$1\" = l ]; then printf 'Path = a.txt\\nFolder = -\\nSize = 1\\n\\nPath = b.txt\\nFolder = -\\nSize = 1'; exit 0; fi\n");
        const QString write = QStringLiteral(
            "for a in \"$@\"; do case \"$a\" in -o*) out=\"${a#-o}\";; esac; done\n"
            "mkdir -p \"$out\" && echo A > \"$out/a.txt\" && echo B > \"$out/b.txt\"\n");
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("message");
        QTest::newRow("last entry without blank line: two top-level entries")
            << listing + write << true << QString();
        // Each crash comes from the script killing itself with SIGSEGV. Exit code 2 is reported as
        // a fatal error, while 42 gets the message for a code without a known meaning.
        QTest::newRow("extraction crashes after writing")
            << listing + write + QStringLiteral("kill -SEGV $$\n") << false << "7z stopped abnormally";
        QTest::newRow("extraction exits with 2") << listing + QStringLiteral("exit 2\n") << false
                                                 << "7z reported a fatal error";
        QTest::newRow("extraction exits with a code 7z does not document")
            << listing + write + QStringLiteral("exit 42\n") << false
            << "7z failed for a reason it did not tell";
        // With a listing of a single entry, 7z writes c.txt directly into its output folder; the
        // crash after it must still leave nothing.
        QTest::newRow("one entry written straight in, then a crash")
            << QStringLiteral("if [ \"$1\" = l ]; then printf 'Path = c.txt\\nFolder = -\\nSize = 1\\n'; exit 0; fi\n"
                              "for a in \"$@\"; do case \"$a\" in -o*) out=\"${a#-o}\";; esac; done\n"
                              "echo C > \"$out/c.txt\"\nkill -SEGV $$\n")
            << false << "7z stopped abnormally";
        QTest::newRow("extraction writes a file the listing does not hold")
            << listing + write + QStringLiteral("echo C > \"$out/c.txt\"\n") << false << "did not hold (";
        QTest::newRow("extraction writes a link the listing does not hold")
            << listing + write + QStringLiteral("rm \"$out/b.txt\"; ln -s /etc \"$out/b.txt\"\n") << false
            << "did not hold (b.txt)";
        // Replacing b.txt with a hard link to a.txt gives the two listed files one inode, and that
        // is refused like an unlisted entry.
        QTest::newRow("extraction writes a second name of a file")
            << listing + write + QStringLiteral("rm \"$out/b.txt\"; ln \"$out/a.txt\" \"$out/b.txt\"\n") << false
            << "did not hold (";
        QTest::newRow("listing crashes") << QStringLiteral("kill -SEGV $$\n") + write << false
                                         << "7z stopped abnormally";
        QTest::newRow("listing exits with 2 after a partial listing")
            << QStringLiteral("if [ \"$1\" = l ]; then printf 'Path = a.txt\\n\\n'; exit 2; fi\n") + write
            << false << "7z reported a fatal error";
        // With setListingTimeout(500) in faultyPrograms, a listing that sleeps ends in the
        // time-out message within half a second.
        QTest::newRow("listing hangs") << QStringLiteral("if [ \"$1\" = l ]; then exec sleep 600; fi\n") + write
                                       << false << "did not finish listing";
        QTest::newRow("asks for a password")
            << QStringLiteral("echo 'Enter password:' >&2; read pw; echo 'ERROR: Wrong password' >&2; exit 2\n")
            << false << "password-protected archives are not supported";
        QTest::newRow("malformed listing")
            << QStringLiteral("if [ \"$1\" = l ]; then printf 'Path = a.txt\\nnonsense\\n\\n'; exit 0; fi\n") + write
            << false << "listing of the archive could not be read";
    }

    void faultyPrograms()
    {
        QFETCH(QString, script);
        QFETCH(bool, succeeds);
        QFETCH(QString, message);
        setProgram(standIn(script));
        const QString archives = freshDir();
        // dest holds a.txt and "two". a.txt shows that the archive's files do not land in the
        // destination itself, and "two" makes the folder for the two entries become "two (1)".
        const QString archive = archives + QStringLiteral("/two.zip");
        writeFile(archive, "not read by the stand-in");
        const QString dest = freshDir();
        writeFile(dest + QStringLiteral("/a.txt"), "mine");
        writeFile(dest + QStringLiteral("/two"), "mine too");
        const auto before = snapshot(dest);

        // Half a second for the listing lets the hanging row fail quickly; the other rows list at
        // once.
        const Outcome o = extract(archive, dest, [](P7Zip* zip) { zip->setListingTimeout(500); });
        QCOMPARE(o.succeeded, succeeds);
        // Exactly one of the two signals must come.
        QCOMPARE(o.failed, !succeeds);
        if (succeeds) {
            QCOMPARE(o.path, dest + QStringLiteral("/two (1)"));
            QVERIFY(QFileInfo(o.path + QStringLiteral("/a.txt")).isFile());
            QVERIFY(QFileInfo(o.path + QStringLiteral("/b.txt")).isFile());
        } else {
            QVERIFY2(o.message.contains(message), qPrintable(o.message));
            // Every failure message names the archive.
            QVERIFY2(o.message.contains(QLatin1String("two.zip")), qPrintable(o.message));
        }
        const auto after = snapshot(dest);
        for (auto it = before.begin(); it != before.end(); ++it)
            QCOMPARE(after.value(it.key()), it.value());
        // A failed run leaves nothing behind: what 7z wrote before it
        // failed is removed with it.
        if (!succeeds)
            QCOMPARE(after.keys(), before.keys());
    }

    void missingProgramSaysSo()
    {
        // Nothing is ever made at this path, so the program cannot be started, and no file may
        // appear in the destination.
        setProgram(m_dir.filePath(QStringLiteral("no-such-7z")));
        const QString archive = makeZip(QStringLiteral("n.zip"), {{QStringLiteral("n.txt"), "n"}});
        const QString dest = freshDir();
        const Outcome o = extract(archive, dest);
        QVERIFY(o.failed);
        QVERIFY2(o.message.contains(QLatin1String("could not be started")), qPrintable(o.message));
        QVERIFY(snapshot(dest).isEmpty());
    }

    void refusedBeforeStart_data()
    {
        QTest::addColumn<bool>("archiveThere");
        QTest::addColumn<bool>("destinationThere");
        QTest::newRow("no archive") << false << true;
        QTest::newRow("no destination") << true << false;
    }

    void refusedBeforeStart()
    {
        QFETCH(bool, archiveThere);
        QFETCH(bool, destinationThere);
        // One row lacks the archive, the other the destination. In both, extract() returns false
        // at once without emitting failedExtracting, and a destination that does not exist is not
        // created.
        const QString archive = archiveThere ? makeZip(QStringLiteral("n.zip"), {{QStringLiteral("n"), "n"}})
                                             : m_dir.filePath(QStringLiteral("none.zip"));
        const QString dest = destinationThere ? freshDir() : m_dir.filePath(QStringLiteral("nowhere"));
        P7Zip zip(archive, nullptr);
        QSignalSpy failed(&zip, &P7Zip::failedExtracting);
        // The refusal is synchronous, so the object can live on the stack and no event loop is
        // needed.
        QVERIFY(!zip.extract(dest));
        QCOMPARE(failed.count(), 0);
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("nowhere"))));
    }

    void failedMoveKeepsHiddenFolder()
    {
        const QString dest = freshDir();
        writeFile(dest + QStringLiteral("/notes.txt"), "mine");
        const QString archive = makeZip(QStringLiteral("notes.zip"), {{QStringLiteral("notes.txt"), "new"}});
        int moves = 0;
        // The move function replaces the step that puts the result into the destination; this one
        // counts its calls and refuses. With one entry only one move is tried, and the working
        // folder stays behind with the extracted file.
        const Outcome o = extract(archive, dest, [&moves](P7Zip* zip) {
            zip->setMoveFunction([&moves](int, const QByteArray&, int, const QByteArray&) {
                ++moves;
                return false;
            });
        });
        QVERIFY(o.failed);
        QVERIFY(!o.succeeded);
        QCOMPARE(moves, 1);
        QVERIFY2(o.message.contains(QLatin1String("could not be moved")), qPrintable(o.message));
        // The one hidden name is the working folder, named by its full path in the message. It
        // must still hold the extracted "new", while the user's notes.txt keeps "mine".
        const QList<QByteArray> hiddenNames = hiddenIn(dest);
        QCOMPARE(hiddenNames.size(), 1);
        const QString hidden = dest + QLatin1Char('/') + QFile::decodeName(hiddenNames.first());
        QVERIFY2(o.message.contains(hidden), qPrintable(o.message));
        QFile kept(hidden + QStringLiteral("/notes.txt"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("new"));
        QFile mine(dest + QStringLiteral("/notes.txt"));
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("mine"));
    }

    void hostileArchives_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("zip with ../x") << "parent" << false;
        QTest::newRow("zip with /etc/x") << "absolute" << false;
        QTest::newRow("tar: link to an outside folder, then a file through it") << "tarlink-out" << false;
        QTest::newRow("tar: link climbing out") << "tarlink-up" << false;
        QTest::newRow("zip: link to an outside folder, then a file through it") << "ziplink-out" << false;
        QTest::newRow("tar: link inside the archive's folders") << "tarlink-in" << true;
    }

    void hostileArchives()
    {
        QFETCH(QString, kind);
        QFETCH(bool, succeeds);
        // outside is a separate case folder where a hostile entry would land. dest is caseN/d/e
        // holding x, so "../x" from the archive would reach caseN/d/x, checked at the end, and
        // "../../.." from t/lnk reaches caseN.
        const QString outside = freshDir(); // where a hostile entry would land
        const QString dest = destination({QStringLiteral("x")}, QStringLiteral("d/e"));
        QString archive;
        if (kind == QLatin1String("parent")) {
            archive = makeZip(QStringLiteral("p.zip"), {{QStringLiteral("ok.txt"), "ok"}, {QStringLiteral("../x"), "evil"}});
        } else if (kind == QLatin1String("absolute")) {
            archive = makeZip(QStringLiteral("a.zip"),
                              {{QStringLiteral("ok.txt"), "ok"}, {outside + QStringLiteral("/x"), "evil"}});
        } else if (kind == QLatin1String("ziplink-out")) {
            archive = makeZip(QStringLiteral("l.zip"), {{QStringLiteral("lnk/x"), "evil"}},
                              {QStringLiteral("lnk=") + outside});
        } else {
            const QString source = freshDir();
            writeFile(source + QStringLiteral("/t/inside/keep.txt"), "keep");
            const QString target = kind == QLatin1String("tarlink-out") ? outside
                                 : kind == QLatin1String("tarlink-up")  ? QStringLiteral("../../..")
                                                                        : QStringLiteral("inside");
            QVERIFY(QFile::link(target, source + QStringLiteral("/t/lnk")));
            archive = m_dir.filePath(QStringLiteral("archives%1/t.tar").arg(++m_serial));
            QDir().mkpath(QFileInfo(archive).absolutePath());
            QStringList args{QStringLiteral("cf"), archive, QStringLiteral("t/inside"), QStringLiteral("t/lnk")};
            // tar --transform stores through/x under the name t/lnk/x. The archive thus holds the
            // link t/lnk and then a file below it.
            if (kind != QLatin1String("tarlink-in")) {
                // A file stored under the link's name: written through the link.
                QVERIFY(QFile::remove(source + QStringLiteral("/t/lnk")));
                QVERIFY(QFile::link(target, source + QStringLiteral("/t/lnk")));
                writeFile(source + QStringLiteral("/through/x"), "evil");
                args += {QStringLiteral("--transform=s,^through,t/lnk,"), QStringLiteral("through/x")};
            }
            QVERIFY(run(QStringLiteral("tar"), args, source));
            // 7z reads .tar too; P7Zip only offers the suffixes of isAvailable
            // in menus, extract() itself takes any archive.
        }
        const auto before = snapshot(dest);
        const auto outsideBefore = snapshot(outside);
        const Outcome o = extract(archive, dest);
        // Refused archives must leave dest as it was. The accepted one must give the folder t,
        // with lnk still a link through which keep.txt is reached.
        QCOMPARE(o.succeeded, succeeds);
        if (succeeds) {
            QCOMPARE(o.path, dest + QStringLiteral("/t"));
            QVERIFY(QFileInfo(o.path + QStringLiteral("/lnk")).isSymLink());
            QVERIFY(QFileInfo(o.path + QStringLiteral("/lnk/keep.txt")).isFile());
        } else {
            QVERIFY2(o.message.contains(QLatin1String("entry")), qPrintable(o.message));
            QCOMPARE(snapshot(dest), before);
        }
        // Whatever the outcome, the outside folder stays as it was, and nothing appears beside
        // d/e.
        QCOMPARE(snapshot(outside), outsideBefore);
        QVERIFY(!QFileInfo::exists(QFileInfo(dest).absolutePath() + QStringLiteral("/x")));
    }

    void linkChainsRefused_data()
    {
        // Members of a tar made with python3's tarfile: "d:path", "f:path",
        // "l:path=target". Each link alone stays inside by its text.
        QTest::addColumn<QStringList>("members");
        // OUTSIDE is replaced by a case folder before the tar is made, so the absolute link names
        // a real folder.
        QTest::newRow("a file through a chain of two links")
            << QStringList{"d:top", "d:top/a", "l:top/a/l1=..", "l:top/a/l1/l2=../..", "f:top/a/l1/l2/PWNED"};
        QTest::newRow("a link whose target runs through a link")
            << QStringList{"d:top", "d:top/a", "l:top/a/l1=..", "l:top/b=a/l1/../..", "f:top/ok"};
        QTest::newRow("links nested three deep")
            << QStringList{"d:top", "d:top/a", "d:top/a/b", "l:top/a/b/l1=..", "l:top/a/b/l1/l2=..",
                           "l:top/a/b/l1/l2/l3=../../..", "f:top/a/b/l1/l2/l3/PWNED"};
        QTest::newRow("an absolute link and a file through it")
            << QStringList{"d:top", "l:top/abs=OUTSIDE", "f:top/abs/PWNED"};
    }

    void linkChainsRefused()
    {
        QFETCH(QStringList, members);
        const QString outside = freshDir();
        const QString dest = destination({QStringLiteral("x")}, QStringLiteral("d/e"));
        for (QString& member : members)
            member.replace(QLatin1String("OUTSIDE"), outside);
        const QString archive = makeTar(QStringLiteral("chain.tar"), members);
        const QString parent = QFileInfo(dest).absolutePath();
        // Snapshots of the parent and of outside catch anything a followed link would write beside
        // or away from the destination.
        const auto before = snapshot(parent);
        const auto outsideBefore = snapshot(outside);
        const Outcome o = extract(archive, dest);
        QVERIFY(!o.succeeded);
        QVERIFY(!o.started); // refused from the listing, before 7z wrote anything
        QVERIFY2(o.message.contains(QLatin1String("entry")), qPrintable(o.message));
        QCOMPARE(snapshot(parent), before);
        QCOMPARE(snapshot(outside), outsideBefore);
    }

    static QString sneakyPath(const QString& hostile)
    {
        // sneaky.zip lies in the same folder as the hostile zip, so its path follows from the
        // hostile one.
        return QFileInfo(hostile).absolutePath() + QStringLiteral("/sneaky.zip");
    }

    // Three zips: a harmless one holding readme.txt; the one put in its
    // place (sneaky.zip beside it holds only readme.txt, as a link to the
    // folder outside); and the hostile one, holding victim.txt, a link to the folder outside
    // and its own readme.txt (refused by the listing, were it listed).
    void makeSwapPair(const QString& outside, QString* harmless, QString* hostile)
    {
        const QString dir = freshDir();
        *harmless = dir + QStringLiteral("/harmless.zip");
        *hostile = dir + QStringLiteral("/hostile.zip");
        // One script makes all three zips, choosing the content by the word each path contains.
        // sys.argv[3] is the outside folder and becomes the target of every link entry;
        // sys.argv[4] is sneaky.zip.
        const QString script = QStringLiteral(
            "import sys, zipfile\n"
            "def make(path):\n"
            "    z = zipfile.ZipFile(path, 'w')\n"
            "    if 'sneaky' in path:\n"
            "        i = zipfile.ZipInfo('readme.txt')\n"
            "        i.external_attr = 0o120777 << 16\n"
            "        z.writestr(i, sys.argv[3])\n"
            "    elif 'hostile' in path:\n"
            "        z.writestr('victim.txt', 'evil')\n"
            "        i = zipfile.ZipInfo('lnk')\n"
            "        i.external_attr = 0o120777 << 16\n"
            "        z.writestr(i, sys.argv[3])\n"
            "        z.writestr('readme.txt', 'evil')\n"
            "    else:\n"
            "        z.writestr('readme.txt', 'harmless')\n"
            "    z.close()\n"
            "make(sys.argv[1])\n"
            "make(sys.argv[2])\n"
            "make(sys.argv[4])\n");
        QVERIFY(run(QStringLiteral("python3"), {QStringLiteral("-c"), script, *harmless, *hostile, outside, sneakyPath(*hostile)}, dir));
    }

    // What an extraction into dest may have left: victim.txt as it was, and
    // either nothing more or the harmless readme.txt; never a link, a hidden
    // folder or anything of the hostile archive. Nothing outside changed.
    static void checkOnlyListedWritten(const QString& dest, const Outcome& o, const QString& outside)
    {
        const auto items = snapshot(dest);
        // victim.txt must keep "mine" in every case. QMap sorts readme.txt before victim.txt,
        // hence the prepend.
        QCOMPARE(items.value(QStringLiteral("victim.txt")), sha("mine"));
        QStringList expected{QStringLiteral("victim.txt")};
        if (o.succeeded) {
            QCOMPARE(o.path, dest + QStringLiteral("/readme.txt"));
            QCOMPARE(items.value(QStringLiteral("readme.txt")), sha("harmless"));
            expected.prepend(QStringLiteral("readme.txt"));
        }
        QCOMPARE(items.keys(), expected);
        QVERIFY(snapshot(outside).isEmpty());
    }

    // The archive is changed after its listing was judged and before 7z
    // extracts it, the same way many times over: replaced by a rename,
    // exchanged with another file, or written over in place. A file put in
    // its place is never read; what the file written over brought is found
    // not to be what was listed and removed. What the listing judged is all
    // that is ever kept, and nothing outside the new hidden folder is
    // written but that.
    void changeAfterListingWritesOnlyWhatWasListed_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("renamed over") << "rename" << true;
        QTest::newRow("exchanged") << "exchange" << true;
        QTest::newRow("written over in place") << "inplace" << false;
        QTest::newRow("written over in place: the one entry now a link") << "inplace-link" << false;
    }

    void changeAfterListingWritesOnlyWhatWasListed()
    {
        QFETCH(QString, how);
        QFETCH(bool, succeeds);
        const QString outside = freshDir();
        QString harmless;
        QString hostile;
        makeSwapPair(outside, &harmless, &hostile);
        // The replacement bytes are read once: for inplace-link they are sneaky.zip, whose
        // readme.txt is a link to outside; for the others, the hostile zip.
        QFile replacement(how == QLatin1String("inplace-link") ? sneakyPath(hostile) : hostile);
        QVERIFY(replacement.open(QIODevice::ReadOnly));
        const QByteArray replacementBytes = replacement.readAll();
        // 25 rounds of the same change, each in its own folder with fresh copies, so a result that
        // depends on timing has many chances to show.
        for (int round = 0; round < 25; ++round) {
            const QString dest = freshDir();
            const QString archive = dest + QStringLiteral("/a.zip");
            const QString other = dest + QStringLiteral("/other.zip");
            QVERIFY(QFile::copy(harmless, archive));
            QVERIFY(QFile::copy(hostile, other));
            writeFile(dest + QStringLiteral("/victim.txt"), "mine");
            int changes = 0;
            const Outcome o = extract(archive, dest, [&](P7Zip* zip) {
                // The hook runs once, between the judged listing and the start of 7z, as the check
                // of changes against 1 confirms.
                zip->setAfterListingHook([&] {
                    ++changes;
                    const QByteArray from = QFile::encodeName(other);
                    const QByteArray to = QFile::encodeName(archive);
                    if (how == QLatin1String("rename")) {
                        // rename puts other.zip's file under the archive's name, and
                        // RENAME_EXCHANGE swaps the two names in one step. Both rows expect the
                        // harmless readme.txt as their result.
                        QVERIFY(::rename(from.constData(), to.constData()) == 0);
                    } else if (how == QLatin1String("exchange")) {
                        QVERIFY(::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(),
                                            RENAME_EXCHANGE) == 0);
                    } else {
                        // Writing over the same file changes what 7z reads, so these rows must end
                        // in the "did not hold" refusal.
                        QFile f(archive);
                        QVERIFY(f.open(QIODevice::WriteOnly)); // truncated, the same file
                        QCOMPARE(f.write(replacementBytes), qint64(replacementBytes.size()));
                    }
                });
            });
            QCOMPARE(changes, 1);
            QVERIFY2(o.succeeded == succeeds, qPrintable(o.message));
            if (!succeeds)
                QVERIFY2(o.message.contains(QLatin1String("did not hold")), qPrintable(o.message));
            // Both zips are removed before checking, so only victim.txt and a possible readme.txt
            // may remain.
            QFile::remove(archive);
            QFile::remove(other);
            checkOnlyListedWritten(dest, o, outside);
            // Stops at the first failing round, so one fault is not reported 25 times.
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Another thread exchanges the archive with the hostile one as fast as
    // it can while it is extracted again and again: whichever the listing
    // saw, nothing else is written.
    void racingExchangesWriteOnlyWhatWasListed()
    {
        const QString outside = freshDir();
        QString harmless;
        QString hostile;
        makeSwapPair(outside, &harmless, &hostile);
        const QByteArray a = QFile::encodeName(harmless);
        const QByteArray b = QFile::encodeName(hostile);
        std::atomic<bool> stop{false};
        std::atomic<int> exchanges{0};
        // The racer swaps the names of the harmless and hostile zips in a loop while the main
        // thread extracts by the harmless name, so the listing and 7z may each meet either file.
        // The unique_ptr below serves only for its deleter: QVERIFY can return early, and
        // destroying a thread that is still joinable would call std::terminate.
        std::thread racer([&] {
            while (!stop) {
                if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0)
                    ++exchanges;
            }
        });
        // Stopped and joined however the test ends.
        const std::unique_ptr<void, std::function<void(void*)>> joiner(&racer, [&](void*) {
            stop = true;
            racer.join();
        });
        int succeeded = 0;
        // At most 40 rounds, ending after the first failure. Any mix of successes and refusals is
        // allowed; only what was written is checked.
        for (int round = 0; round < 40 && !QTest::currentTestFailed(); ++round) {
            const QString dest = freshDir();
            writeFile(dest + QStringLiteral("/victim.txt"), "mine");
            const Outcome o = extract(harmless, dest);
            succeeded += o.succeeded ? 1 : 0;
            checkOnlyListedWritten(dest, o, outside);
        }
        // At least one exchange proves the race ran during the rounds.
        QVERIFY(exchanges > 0);
        qDebug("%d of 40 extractions listed the harmless archive; %d exchanges", succeeded, int(exchanges));
    }

    void encryptedArchives_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("switches");
        // -mhe=on also encrypts the headers, so even the listing needs the password; the other
        // rows encrypt only the content.
        QTest::newRow("7z with encrypted headers") << "secret.7z" << QStringList{"-psecret", "-mhe=on"};
        QTest::newRow("7z with encrypted content") << "secret2.7z" << QStringList{"-psecret"};
        QTest::newRow("zip with encrypted content") << "secret.zip" << QStringList{"-psecret"};
    }

    void encryptedArchives()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, switches);
        const QString source = freshDir();
        writeFile(source + QStringLiteral("/n.txt"), "secret");
        const QString archive = m_dir.filePath(QStringLiteral("archives%1/%2").arg(++m_serial).arg(name));
        QDir().mkpath(QFileInfo(archive).absolutePath());
        QVERIFY(run(RealProgram, QStringList{QStringLiteral("a"), QStringLiteral("-bd")} + switches
                                     + QStringList{archive, QStringLiteral("n.txt")},
                    source));
        const QString dest = freshDir();
        // With no input and the default time limit, a 7z waiting for a
        // password would end in the time-out message, not this one.
        const Outcome o = extract(archive, dest);
        // Nothing may be written into the destination.
        QVERIFY(o.failed);
        QVERIFY2(o.message.contains(QLatin1String("password-protected archives are not supported")),
                 qPrintable(o.message));
        QVERIFY(snapshot(dest).isEmpty());
    }

    void cancelDuringListingSaysCancelled()
    {
        setProgram(standIn(QStringLiteral("exec sleep 600\n")));
        const QString archive = makeZip(QStringLiteral("c.zip"), {{QStringLiteral("n"), "n"}});
        const QString dest = freshDir();
        const Outcome o = extract(archive, dest, [](P7Zip* zip) {
            QTimer::singleShot(50, zip, &P7Zip::abortExtract);
        });
        QVERIFY(o.failed);
        QVERIFY2(o.message.contains(QLatin1String("was cancelled")), qPrintable(o.message));
    }

    // The hidden folder is taken away once it was made, just before 7z
    // starts, and a link to a folder outside is put at its name: removed
    // (7z has nowhere to write) or moved elsewhere (7z writes into it where
    // it now is). Nothing is written outside, and no link is left in the
    // destination.
    void hiddenFolderReplacedByLink_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<bool>("movedAway");
        QTest::newRow("one entry, folder removed") << 1 << false;
        QTest::newRow("one entry, folder moved away") << 1 << true;
        QTest::newRow("two entries, folder removed") << 2 << false;
        QTest::newRow("two entries, folder moved away") << 2 << true;
    }

    void hiddenFolderReplacedByLink()
    {
        QFETCH(int, entries);
        QFETCH(bool, movedAway);
        // outside receives the link, away receives a moved folder, and dest holds mine.txt. The
        // pair zip has one or two entries, so both result shapes are covered.
        const QString outside = freshDir();
        const QString away = freshDir() + QStringLiteral("/away");
        const QString dest = freshDir();
        writeFile(dest + QStringLiteral("/mine.txt"), "mine");
        QList<QPair<QString, QByteArray>> content{{QStringLiteral("a.txt"), "A"}};
        if (entries == 2)
            content.append({QStringLiteral("b.txt"), "B"});
        const QString archive = makeZip(QStringLiteral("pair.zip"), content);
        int replaced = 0;
        const Outcome o = extract(archive, dest, [&](P7Zip* zip) {
            zip->setAfterListingHook([&] {
                // At this point the destination holds exactly one hidden name, the working folder.
                // It is removed or renamed to away, and a link to outside takes its name.
                const QList<QByteArray> hidden = hiddenIn(dest);
                QCOMPARE(hidden.size(), 1);
                const QByteArray at = QFile::encodeName(dest) + '/' + hidden.first();
                if (movedAway)
                    QCOMPARE(::rename(at.constData(), QFile::encodeName(away).constData()), 0);
                else
                    QCOMPARE(::rmdir(at.constData()), 0);
                QCOMPARE(::symlink(QFile::encodeName(outside).constData(), at.constData()), 0);
                ++replaced;
            });
        });
        QCOMPARE(replaced, 1);
        // If anything was written outside, its names are printed with the failure.
        QVERIFY2(snapshot(outside).isEmpty(), qPrintable(snapshot(outside).keys().join(QLatin1Char(' '))));
        QVERIFY(hiddenIn(dest).isEmpty());
        QDirIterator it(dest, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            QVERIFY2(!QFileInfo(it.next()).isSymLink(), qPrintable(it.filePath()));
        // The result is named a.txt for one entry, or pair, the archive's base, for two, and must
        // carry the archive's content.
        QCOMPARE(o.succeeded, movedAway);
        QStringList expected{QStringLiteral("mine.txt")};
        if (movedAway) {
            // 7z wrote into the folder it was given, wherever that is now.
            const QString result = entries == 1 ? QStringLiteral("a.txt") : QStringLiteral("pair");
            QCOMPARE(o.path, dest + QLatin1Char('/') + result);
            expected.prepend(result);
            for (const auto& entry : qAsConst(content)) {
                // With one entry the result is the file itself; otherwise it is a folder holding
                // each entry.
                QFile f(entries == 1 ? o.path : o.path + QLatin1Char('/') + entry.first);
                QVERIFY(f.open(QIODevice::ReadOnly));
                QCOMPARE(f.readAll(), entry.second);
            }
        }
        // Apart from the result, only mine.txt may be at the top: no hidden folder and no link.
        const QStringList top = QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                     QDir::Name);
        expected.sort();
        QCOMPARE(top, expected);
    }

    // Top-level names that are not valid UTF-8 are extracted under the
    // bytes the archive holds, numbered when taken; nothing is left behind.
    void namesNotUtf8_data()
    {
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QList<QByteArray>>("existing");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QByteArray>("resultFile"); // a file to be found in the result, with its content
        // Rows with bytes that do not form valid UTF-8. A single file keeps its bytes and, when
        // its name is taken, gets " (1)" after the whole name. A folder keeps its name. Two
        // top-level entries go into "names", the archive's base.
        QTest::newRow("one file") << QStringList{"f:caf%e9.txt"} << QList<QByteArray>{} << QByteArray("caf\xe9.txt")
                                  << QByteArray("caf\xe9.txt");
        QTest::newRow("one file, its name taken")
            << QStringList{"f:caf%e9.txt"} << QList<QByteArray>{"caf\xe9.txt"} << QByteArray("caf\xe9.txt (1)")
            << QByteArray("caf\xe9.txt");
        QTest::newRow("one folder") << QStringList{"d:%ff%fe", "f:%ff%fe/in"} << QList<QByteArray>{}
                                    << QByteArray("\xff\xfe") << QByteArray("\xff\xfe/in");
        QTest::newRow("two files, one of them not UTF-8")
            << QStringList{"f:%ff", "f:ok"} << QList<QByteArray>{} << QByteArray("names") << QByteArray("\xff");
    }

    void namesNotUtf8()
    {
        QFETCH(QStringList, members);
        QFETCH(QList<QByteArray>, existing);
        QFETCH(QByteArray, result);
        QFETCH(QByteArray, resultFile);
        const QString archive = makeTar(QStringLiteral("names.tar"), members);
        const QString dest = freshDir();
        const QByteArray destBytes = QFile::encodeName(dest);
        for (const QByteArray& name : existing) {
            // The existing files are made with open on the raw bytes, so the name on disk is
            // exactly those bytes; O_EXCL fails if the name already exists.
            const int fd = ::open((destBytes + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, "mine", 4), ssize_t(4));
            ::close(fd);
        }
        const QList<QByteArray> before = rawNames(dest);
        const Outcome o = extract(archive, dest);
        QVERIFY2(o.succeeded, qPrintable(o.message));
        // Exactly one new name may appear beside those already there.
        QList<QByteArray> expected = before + QList<QByteArray>{result};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(rawNames(dest), expected);
        const QByteArray file = destBytes + '/' + (result == "names" ? result + '/' + resultFile
                                                   : resultFile.contains('/') ? result + resultFile.mid(resultFile.indexOf('/'))
                                                                              : result);
        const int fd = ::open(file.constData(), O_RDONLY);
        QVERIFY2(fd >= 0, file.constData());
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        // qMax turns a failed read's -1 into 0, so the QByteArray gets a valid size. The content
        // must be "data:" followed by the entry's name in the archive.
        QCOMPARE(QByteArray(buffer, int(qMax<ssize_t>(n, 0))), "data:" + resultFile);
        for (const QByteArray& name : existing) {
            const int mfd = ::open((destBytes + '/' + name).constData(), O_RDONLY);
            QVERIFY(mfd >= 0);
            // Each existing file must still hold its four bytes of "mine".
            QCOMPARE(::read(mfd, buffer, sizeof buffer), ssize_t(4));
            ::close(mfd);
        }
    }

    // The object that runs an extraction is destroyed while 7z writes
    // (its owner going on quit, say): 7z is stopped and what it wrote goes.
    void ownerDestroyedMidExtractionLeavesNothing()
    {
        setProgram(standIn(QStringLiteral(
            "if [ \"$1\" = l ]; then printf 'Path = a.txt\\nFolder = -\\nSize = 1\\n\\nPath = b.txt\\nFolder = -\\nSize = 1\\n'; exit 0; fi\n"
            "for a in \"$@\"; do case \"$a\" in -o*) out=\"${a#-o}\";; esac; done\n"
            "echo A > \"$out/a.txt\"\nexec sleep 600\n")));
        const QString archive = freshDir() + QStringLiteral("/two.zip");
        writeFile(archive, "not read by the stand-in");
        const QString dest = freshDir();
        writeFile(dest + QStringLiteral("/mine"), "mine");
        const auto before = snapshot(dest);
        auto* owner = new QObject;
        QPointer<P7Zip> zip = new P7Zip(archive, owner);
        QVERIFY(zip->extract(dest));
        // Until 7z has written its first file into the hidden folder.
        bool written = false;
        // Polls for up to 1200 × 50 ms, a minute, for a.txt inside any hidden folder of dest.
        for (int i = 0; i < 1200 && !written; ++i) {
            QTest::qWait(50);
            for (const QByteArray& hidden : hiddenIn(dest))
                written = written || QFileInfo::exists(dest + QLatin1Char('/') + QFile::decodeName(hidden) + QStringLiteral("/a.txt"));
        }
        QVERIFY(written);
        // Deleting owner deletes its child P7Zip at once, so the QPointer is null right after. The
        // destination must then match its first snapshot, with the hidden folder and a.txt gone.
        delete owner;
        QVERIFY(!zip);
        QCOMPARE(snapshot(dest), before);
    }

    // An archive of any name a file can have, and what it holds: names of
    // up to 255 bytes, numbered within that length when taken.
    void longNames_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("nameBytes");   // of the archive
        QTest::addColumn<bool>("taken");       // the result's name exists already
        QTest::addColumn<int>("resultBytes");
        // Worked sizes, with é taking two bytes. 250 bytes with ".zip" leave a 246-byte base, the
        // folder's name; 255 bytes leave 251, made up with an 'a', and 251 plus " (1)" is 255.
        // ".xz" at 255 bytes leaves 252, and with " (1)" one é goes, so 250 + 4 = 254. ".tar.gz"
        // at 250 bytes leaves 243. The one-entry zip gives a.txt, 5 bytes.
        QTest::newRow("250-byte zip, two entries") << "zip2" << 250 << false << 246;
        QTest::newRow("255-byte zip, two entries, its folder taken") << "zip2" << 255 << true << 255;
        QTest::newRow("250-byte zip, one entry") << "zip1" << 250 << false << 5;
        QTest::newRow("255-byte .xz") << "xz" << 255 << false << 252;
        // One two-byte character less, to make room for " (1)".
        QTest::newRow("255-byte .xz, taken") << "xz" << 255 << true << 254;
        QTest::newRow("255-byte .gz") << "gzip -n" << 255 << false << 252;
        QTest::newRow("250-byte .tar.gz, two entries") << "tar.gz" << 250 << false << 243;
    }

    void longNames()
    {
        QFETCH(QString, kind);
        QFETCH(int, nameBytes);
        QFETCH(bool, taken);
        QFETCH(int, resultBytes);
        const QString suffix = kind.startsWith(QLatin1String("zip")) ? QStringLiteral(".zip")
                             : kind == QLatin1String("xz")           ? QStringLiteral(".xz")
                             : kind == QLatin1String("tar.gz")       ? QStringLiteral(".tar.gz")
                                                                     : QStringLiteral(".gz");
        // Two-byte characters and one ASCII letter where needed.
        const int stem = nameBytes - suffix.size();
        QString name = QString(stem / 2, QChar(0xe9)) + QString(stem % 2, QLatin1Char('a')) + suffix;
        // Proves the name has exactly the intended byte length before anything is made from it.
        QCOMPARE(QFile::encodeName(name).size(), nameBytes);
        QString archive;
        if (kind == QLatin1String("zip2"))
            archive = makeZip(name, {{QStringLiteral("a.txt"), "A"}, {QStringLiteral("b.txt"), "B"}});
        else if (kind == QLatin1String("zip1"))
            archive = makeZip(name, {{QStringLiteral("a.txt"), "A"}});
        else if (kind == QLatin1String("tar.gz"))
            archive = makeTar(name, {QStringLiteral("f:a.txt"), QStringLiteral("f:b.txt")});
        else
            archive = makeStream(kind, name, QStringLiteral("s"), "stream");
        QVERIFY(QFileInfo(archive).isFile());
        const QString dest = freshDir();
        // The name a run would use: a.txt for the one-entry zip, otherwise the archive name up to
        // its last dot. Only rows marked taken write it beforehand.
        const QString plain = kind == QLatin1String("zip1") ? QStringLiteral("a.txt")
                                                            : name.left(name.lastIndexOf(QLatin1Char('.')));
        if (taken)
            writeFile(dest + QLatin1Char('/') + plain, "mine");
        const auto before = snapshot(dest);
        const Outcome o = extract(archive, dest);
        QVERIFY2(o.succeeded, qPrintable(o.message));
        const QString result = QFileInfo(o.path).fileName();
        QCOMPARE(QFile::encodeName(result).size(), resultBytes);
        QCOMPARE(QFileInfo(o.path).absolutePath(), dest);
        if (taken)
            QVERIFY2(result.endsWith(QLatin1String(" (1)")), qPrintable(result));
        auto after = snapshot(dest);
        for (auto it = before.begin(); it != before.end(); ++it)
            QCOMPARE(after.value(it.key()), it.value());
        // Single-result kinds add one item; the others add the folder and its two files, three in
        // all.
        QCOMPARE(after.size(), before.size() + (kind == QLatin1String("zip1") || kind == QLatin1String("xz")
                                                        || kind == QLatin1String("gzip -n")
                                                    ? 1
                                                    : 3));
        QVERIFY(hiddenIn(dest).isEmpty());
    }

    // A link's target is compared with what 7z wrote as a path: 7z writes
    // a doubled slash as one.
    void linkTargetsComparedAsPaths_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("doubled slash") << "sub//file.txt";
        QTest::newRow("three slashes") << "sub///file.txt";
        QTest::newRow("./ and a doubled slash") << ".//sub//file.txt";
        QTest::newRow("/./ inside") << "sub/./file.txt";
        QTest::newRow("plain") << "sub/file.txt";
    }

    void linkTargetsComparedAsPaths()
    {
        QFETCH(QString, target);
        // Each target has redundant slashes or "." parts, yet names top/sub/file.txt. The link
        // must be kept and lead to that file, and only top may appear in dest.
        const QString archive = makeTar(QStringLiteral("top.tar"), {QStringLiteral("d:top"), QStringLiteral("d:top/sub"),
                                                                    QStringLiteral("f:top/sub/file.txt"),
                                                                    QStringLiteral("l:top/l=") + target});
        const QString dest = freshDir();
        const Outcome o = extract(archive, dest);
        QVERIFY2(o.succeeded, qPrintable(o.message));
        QCOMPARE(o.path, dest + QStringLiteral("/top"));
        QVERIFY(QFileInfo(o.path + QStringLiteral("/l")).isSymLink());
        QFile f(o.path + QStringLiteral("/l"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("data:top/sub/file.txt"));
        QCOMPARE(rawNames(dest), QList<QByteArray>{"top"});
    }

    // A compressed tar gives what its tar holds, named and checked as any
    // archive is; one that holds no tar gives the file it holds.
    void compressedTars_data()
    {
        QTest::addColumn<QString>("archiveName");
        QTest::addColumn<QStringList>("members"); // empty: a stream of plain text
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("result"); // empty: refused
        QTest::addColumn<QStringList>("resultHolds");
        const QStringList folder{"d:photos", "f:photos/a.jpg", "f:photos/b.jpg"};
        const QStringList two{"f:a.txt", "f:b.txt"};
        // The same four rows for each compression. A single top folder keeps its name, two files
        // go into "backup", the base before ".tar.", a taken single file is numbered, and an entry
        // climbing out is refused.
        for (const char* suffix : {"gz", "bz2", "xz"}) {
            const QString archive = QStringLiteral("backup.tar.") + QLatin1String(suffix);
            QTest::addRow("%s: one folder", suffix) << archive << folder << QStringList{} << "photos"
                                                    << QStringList{"a.jpg", "b.jpg"};
            QTest::addRow("%s: two files", suffix) << archive << two << QStringList{} << "backup"
                                                   << QStringList{"a.txt", "b.txt"};
            QTest::addRow("%s: one file, taken", suffix) << archive << QStringList{"f:notes.txt"}
                                                         << QStringList{"notes.txt"} << "notes (1).txt"
                                                         << QStringList{};
            QTest::addRow("%s: an entry climbing out", suffix)
                << archive << QStringList{"f:ok.txt", "f:../x"} << QStringList{} << "" << QStringList{};
        }
        QTest::newRow("gz: two files, name taken") << "backup.tar.gz" << two << QStringList{"backup"}
                                                   << "backup (1)" << QStringList{"a.txt", "b.txt"};
        QTest::newRow("gz in capitals") << "BACKUP.TAR.GZ" << two << QStringList{} << "BACKUP"
                                        << QStringList{"a.txt", "b.txt"};
        QTest::newRow("gz: a link out") << "l.tar.gz" << QStringList{"d:t", "l:t/l=../../..", "f:t/x"}
                                        << QStringList{} << "" << QStringList{};
        // A gzip of plain text that is not a tar, stored under a .tar.gz name, extracts as the one
        // file plain.tar.
        QTest::newRow("gz holding no tar") << "plain.tar.gz" << QStringList{} << QStringList{} << "plain.tar"
                                           << QStringList{};
    }

    void compressedTars()
    {
        QFETCH(QString, archiveName);
        QFETCH(QStringList, members);
        QFETCH(QStringList, existing);
        QFETCH(QString, result);
        QFETCH(QStringList, resultHolds);
        // Rows without members get a gzip of plain text, made with -n so that no stored name
        // applies; the others get a tar compressed as its suffix says.
        const QString archive = members.isEmpty() ? makeStream(QStringLiteral("gzip -n"), archiveName,
                                                               QStringLiteral("p"), "plain text")
                                                  : makeTar(archiveName, members);
        const QString dest = destination(existing);
        const QString parent = QFileInfo(dest).absolutePath();
        const auto before = snapshot(parent);
        const Outcome o = extract(archive, dest);
        const auto after = snapshot(parent);
        QVERIFY(hiddenIn(dest).isEmpty());
        if (result.isEmpty()) {
            QVERIFY(o.failed);
            QVERIFY2(o.message.contains(QLatin1String("entry")), qPrintable(o.message));
            // A refused compressed tar leaves the whole parent as it was, with no hidden folder
            // left in dest.
            QCOMPARE(after, before);
            return;
        }
        QVERIFY2(o.succeeded, qPrintable(o.message));
        QCOMPARE(o.path, dest + QLatin1Char('/') + result);
        for (auto it = before.begin(); it != before.end(); ++it)
            QCOMPARE(after.value(it.key()), it.value());
        for (const QString& inside : resultHolds) {
            QFile f(o.path + QLatin1Char('/') + inside);
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(inside));
            QVERIFY(f.readAll().startsWith("data:"));
        }
        QFile one(o.path);
        // A single-file result is the file itself, holding either the plain text or the tar
        // member's "data:notes.txt".
        if (resultHolds.isEmpty()) {
            QVERIFY(one.open(QIODevice::ReadOnly));
            QCOMPARE(one.readAll(), members.isEmpty() ? QByteArray("plain text") : QByteArray("data:notes.txt"));
        }
        // Progress readings may only rise, and never above 100.
        int prev = -1;
        for (int p : o.progress) {
            QVERIFY(p >= prev && p <= 100);
            prev = p;
        }
        // Only the result is new.
        QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(),
                 existing.size() + 1);
    }

    void progressOfRealExtraction()
    {
        // Two 100000-byte files go into one 7z. Every reading the real 7z gives must lie between 0
        // and 100; no reading at all also passes.
        const QString source = freshDir();
        writeFile(source + QStringLiteral("/a.txt"), QByteArray(100000, 'a'));
        writeFile(source + QStringLiteral("/b.txt"), QByteArray(100000, 'b'));
        const QString archive = make7z(QStringLiteral("ab.7z"), source, {QStringLiteral("a.txt"), QStringLiteral("b.txt")});
        const QString dest = freshDir();
        const Outcome o = extract(archive, dest);
        QVERIFY2(o.succeeded, qPrintable(o.message));
        QVERIFY(o.started);
        for (int p : o.progress)
            QVERIFY(p >= 0 && p <= 100);
    }
};

// QTEST_GUILESS_MAIN gives a QCoreApplication: the runs need an event loop but no widgets.
QTEST_GUILESS_MAIN(TstP7Zip)
#include "tst_p7zip.moc"
