#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QProcess;

// Extracts one archive of this machine beside itself by running 7z twice:
// once to list it, once to extract it with progress. Both runs read the one
// file that extract() opened, so an archive put in its place meanwhile is
// never read. 7z writes only into a hidden folder made new for the run
// under a short random name and reached through its descriptor, so that
// nothing put at that name meanwhile is ever written to; what arrived there
// is checked against the listing (no item it does not count, no link it
// does not hold; the file may have been written to in place), and only
// then moved into place without replacing anything: one top-level entry
// under its own name or, when that is taken, a free one; anything else into
// a new folder named after the archive. A single compressed stream (xz,
// lzma, bzip2, or gzip without a stored name) holds one file, named as 7z
// names it: after the archive, without its last suffix. A compressed tar
// (.tar.gz, .tar.bz2, .tar.xz, .tar.lzma) gives the content of its tar: the
// stream is unpacked into the hidden folder first, then the tar in it is
// listed, judged and extracted in the same way, named as a .tar of the
// archive's name would be (one whose stream holds no tar gives that file).
// An archive whose listing is not complete, or that holds an absolute path,
// a ".." component, a link leading out of its own folders (also by way of
// other links) or an entry that needs a password, is refused before
// anything is written. However an extraction ends (its owner destroyed
// included), the hidden folder goes with all in it; only when what was
// extracted cannot be moved out does it stay, and the message names it.
//
// One object serves one extraction and deletes itself after its last
// signal. Both runs are child processes watched through the event loop;
// nothing here blocks the thread. The signals come in this order:
// startExtracting, extractProgress (any number), then exactly one of
// extracted or failedExtracting (extractionFailed just before the latter).
// A listing that fails skips startExtracting.
class P7Zip : public QObject
{
    Q_OBJECT
public:
    // The 7z program that is tested and started: "archive/program" in
    // config.ini, "/usr/bin/7z" when not set.
    static const char* const ProgramKey;
    static const char* const DefaultProgram;
    static constexpr int DefaultListingTimeoutMs = 60000;

    P7Zip(const QString& archivePath, QObject* parent);
    ~P7Zip() override;

    // The 7z program of the settings.
    static QString program();
    // True when the program exists and the name ends with a suffix 7z reads.
    static bool isAvailable(const QString& fileName);

    // Starts the listing of the archive for extraction into destinationDir;
    // false (and no signal) for an empty or missing archive, a missing
    // destination folder, or a second call.
    bool extract(const QString& destinationDir);

    // The text of the last failure, for the status bar.
    QString errorString() const;
    // Whether abortExtract() stopped it.
    bool isCancelled() const;

    // How long the listing may take (start and end together).
    void setListingTimeout(int ms);
    // How an entry is moved out of the hidden folder (names relative to the
    // folders open at the descriptors): it must not replace an existing
    // item and answers false when it moved nothing (a test seam; the
    // default renames without replacing).
    using MoveFunction =
        std::function<bool(int fromDir, const QByteArray& fromName, int toDir, const QByteArray& toName)>;
    void setMoveFunction(MoveFunction move);
    // Called once a listing was judged sound and the hidden folder made,
    // just before 7z starts writing into it (a test seam for changing the
    // archive or the folder at that moment).
    void setAfterListingHook(std::function<void()> hook);

    // The percentage at the start of a piece of 7z's progress output, or -1.
    static int progressFromOutput(const QByteArray& chunk);
    // p when nothing exists there, else "p (1)", "p (2)", … whichever is free.
    static QString uniquePath(const QString& path);
    // Splits a file name into base and suffix for numbering: backup.tar.gz
    // gives backup and tar.gz, report.2020.pdf gives report.2020 and pdf.
    static void splitName(const QString& name, QString* base, QString* suffix);

signals:
    void startExtracting(QString archiveFileName, qint64 archiveSize);
    void extractProgress(int percent);
    void extracted(QString path);
    void failedExtracting();
    // The user's text for a failure or a cancel, just before failedExtracting.
    void extractionFailed(QString message);

public slots:
    void abortExtract();

private slots:
    void onListingFinished();
    void onReadyReadStandardOutput();
    void onFinished();
    void onChecked();

private:
    void startListing();
    void startExtraction();
    void startInnerStep();
    void moveIntoPlace();
    // Ends the extraction with a failure, removing what it wrote unless
    // that could not be moved out; the object goes after it.
    void fail(const QString& reason, bool removeWritten);

    class Private;
    Private* const d;
};
