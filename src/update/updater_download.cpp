// The download of the offered archive and its SHA-256 check.
#include "core/datasize.h"
#include "core/logger.h"
#include "update/updatesource.h"
#include "update/updater_p.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QLocale>
#include <QNetworkReply>
#include <QProgressBar>
#include <QStackedWidget>
#include <QtConcurrent>

namespace {
// The size the dialog is pinned to while the download page shows, passed to fixSize by
// showDownloadPage.
constexpr int kFixedWidth = 600;
constexpr int kFixedHeight = 200;

// The one message shown both when the download address is refused and when the transfer itself
// fails, so neither case tells the user more than the other.
QString downloadFailedText()
{
    //% "Failed to download the update."
    return qtTrId("upd-dlfailed");
}

// The file's SHA-256 in lower-case hexadecimal; empty when it cannot be read.
QString sha256OfFile(const QString& path)
{
    // Runs on a pool thread through QtConcurrent::run, so it touches nothing of the Updater and
    // reports a failure only as an empty string, which the finishing lambda logs as an unreadable
    // archive.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData with a device reads the file to its end in chunks, so a large archive is never held
    // whole in memory; false means a read failed.
    if (!hash.addData(&file))
        return QString();
    // Lower-cased here and the expected checksum lower-cased in downloadFinished, so a feed that
    // gives upper-case hex still matches.
    return QString::fromLatin1(hash.result().toHex()).toLower();
}

} // namespace

// Assumes the rate so far holds for the rest: 1,000,000 of 4,000,000 bytes after 2000 ms gives
// 3,000,000 * 2000 / 1,000,000 = 6000 ms, shown as about 6 s. The same share after 30000 ms gives
// 90 s, which is no longer under 90, so it shows (90 + 59) / 60 = 2 min.
QString Updater::timeLeftText(qint64 bytesReceived, qint64 bytesTotal, qint64 elapsedMs)
{
    // Too early or nothing known: no guess.
    if (bytesTotal <= 0 || bytesReceived <= 0 || bytesReceived > bytesTotal || elapsedMs < 1000)
        return QString();
    const qint64 ms = (bytesTotal - bytesReceived) * elapsedMs / bytesReceived;
    // Rounds up to whole seconds, so 1 ms left still reads as 1 s rather than 0.
    const qint64 secs = (ms + 999) / 1000;
    if (secs < 90)
        //% "About %1 s left"
        return qtTrId("upd-timeleft-secs").arg(secs);
    //% "About %1 min left"
    return qtTrId("upd-timeleft-mins").arg((secs + 59) / 60);
}

QString Updater::archivePath()
{
    // The archive goes beside the executable, so that directory must be writable or download()
    // stops on the error page when it creates the part file.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/update.zip");
}

QString Updater::partialArchivePath()
{
    return archivePath() + QStringLiteral(".part");
}

// The order matters: the earlier reply is dropped and the generation raised before any file is
// touched, so neither a late reply nor a late hash of an earlier try can write to, rename or
// remove the new try's files.
void Updater::download()
{
    if (d->downloadReply) {
        // abort() emits finished while this reply is still d->downloadReply; without the
        // disconnect, downloadFinished would take it as the running download, show the error page
        // and remove the part file.
        disconnect(d->downloadReply, nullptr, this, nullptr);
        d->downloadReply->abort();
        d->downloadReply->deleteLater();
        d->downloadReply = nullptr;
    }
    ++d->downloadGeneration;
    if (d->archive.isOpen())
        d->archive.close();
    // Neither an archive of an earlier try nor a part of one stays.
    for (const QString& old : {archivePath(), partialArchivePath()}) {
        QFile file(old);
        if (file.exists() && !file.remove()) {
            //% "Failed to delete %1."
            showErrorPage(qtTrId("upd-error-rmarfail").arg(old));
            return;
        }
    }
    d->archive.setFileName(partialArchivePath());
    const QUrl target(d->url);
    // An empty address, or one UpdateSource::isAllowed rejects, ends on the error page before any
    // file is created.
    if (d->url.isEmpty() || !UpdateSource::isAllowed(target)) {
        Logger::log(Logger::DBG1, "update: download address refused: '%s'", qUtf8Printable(d->url));
        showErrorPage(downloadFailedText());
        return;
    }
    // WriteOnly creates the part file or truncates one left over, so the bytes counted in
    // downloadWritten are the file's whole content.
    if (!d->archive.open(QIODevice::WriteOnly)) {
        //% "Failed to create %1."
        showErrorPage(qtTrId("upd-error-aropenfail").arg(d->archive.fileName()));
        return;
    }
    // Reset for each try because downloadReadyRead measures the limit against downloadWritten and
    // downloadFinished checks downloadWriteFailed.
    d->downloadWritten = 0;
    d->downloadWriteFailed = false;
    // ReadByCaller keeps the body out of memory: downloadReadyRead moves each chunk to the part
    // file, and reads the limit back from the reply's Limit property.
    d->downloadReply = get(target, UpdateSource::downloadLimit(), ReadByCaller);
    connect(d->downloadReply, &QNetworkReply::finished, this, &Updater::downloadFinished);
    connect(d->downloadReply, &QNetworkReply::downloadProgress, this, &Updater::downloadProgress);
    connect(d->downloadReply, &QNetworkReply::readyRead, this, &Updater::downloadReadyRead);
    // Started with the request, so the time-left guess also counts the time taken to connect.
    d->downloadClock.start();
    showDownloadPage();
}

void Updater::downloadReadyRead()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    // Drops chunks of a reply that is no longer the running download, or that arrive once the part
    // file is closed.
    if (!reply || reply != d->downloadReply || !d->archive.isOpen())
        return;
    // No more than the reply's read buffer is waiting; no more than one
    // byte past the limit is taken.
    const qint64 limit = reply->property(UpdaterReply::Limit).toLongLong();
    // Example: with 10 bytes left under the limit it reads at most 11; if 11 come, the sum exceeds
    // the limit, and the reply is marked and aborted without writing them.
    const QByteArray data = reply->read(limit + 1 - d->downloadWritten);
    if (d->downloadWritten + data.size() > limit) {
        // The abort leads to finished, where downloadFinished sees this mark, shows the failure
        // and removes the part file.
        reply->setProperty(UpdaterReply::TooLong, true);
        reply->abort();
        return;
    }
    if (d->archive.write(data) != data.size()) {
        Logger::log(Logger::DBG1, "update: cannot write %s: %s", qUtf8Printable(d->archive.fileName()),
                    qUtf8Printable(d->archive.errorString()));
        // downloadFinished checks this flag as well as the reply's error, so a short write always
        // counts as a failed download.
        d->downloadWriteFailed = true;
        reply->abort();
        return;
    }
    d->downloadWritten += data.size();
}

void Updater::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // A call with no sender, made directly, is taken; a signal from any reply other than the
    // running one is ignored.
    if (sender() && sender() != d->downloadReply)
        return;
    const QLocale locale = this->locale();
    const QString received = dataSizeText(quint64(std::max<qint64>(bytesReceived, 0)), 0, locale);
    // A total of -1 means the size is unknown, so only the bytes received are shown.
    if (bytesTotal >= 0) {
        //% "%1 of %2"
        d->form.downloadProgress->setText(
            qtTrId("upd-transferprogress")
                .arg(received, dataSizeText(quint64(bytesTotal), 0, locale)));
    } else {
        //% "%1 received"
        d->form.downloadProgress->setText(qtTrId("upd-transferprogress-nototal").arg(received));
    }
    // A total of 0 is skipped to avoid dividing by zero; 512 of 2048 bytes gives 25. A value
    // outside the bar's range, as when more arrives than announced, leaves the bar as it was.
    if (bytesTotal > 0) {
        const qint64 value = bytesReceived * 100 / bytesTotal;
        if (value >= d->form.progressBar->minimum() && value <= d->form.progressBar->maximum())
            d->form.progressBar->setValue(int(value));
    }
    // An invalid clock yields 0 ms, for which timeLeftText returns an empty text.
    const qint64 elapsed = d->downloadClock.isValid() ? d->downloadClock.elapsed() : 0;
    d->form.downloadTimeLeft->setText(timeLeftText(bytesReceived, bytesTotal, elapsed));
}

void Updater::downloadFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    // deleteLater is used so the reply can still be read below; it is freed even when stale.
    reply->deleteLater();
    if (reply != d->downloadReply)
        return;
    d->downloadReply = nullptr;
    // Closed first so the written bytes are flushed before the file is hashed or removed.
    d->archive.close();
    const QString path = d->archive.fileName();
    if (reply->error() != QNetworkReply::NoError || reply->property(UpdaterReply::TooLong).toBool()
        || d->downloadWriteFailed) {
        Logger::log(Logger::DBG1, "update: download failed: %s", qUtf8Printable(reply->errorString()));
        showErrorPage(downloadFailedText());
        QFile::remove(path);
        return;
    }
    checkDownload(reply);
    showDownloadDonePage();
    // Paints the done page at once, before the hash starts.
    repaint();

    // The archive can be large: it is hashed off the main thread.
    const QString expected = d->sha256.toLower();
    auto* watcher = new QFutureWatcher<QString>(this);
    // Captured so the result can be compared with the count when the hash ends.
    const int generation = d->downloadGeneration;
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, path, expected, generation] {
        watcher->deleteLater();
        // A newer download() raised the count meanwhile and already removed this try's files; the
        // result is dropped so the new download's page and files stay as they are.
        if (generation != d->downloadGeneration)
            return;
        const QString computed = watcher->result();
        emit downloadChecked(!computed.isEmpty() && computed == expected);
        if (computed.isEmpty()) {
            Logger::log(Logger::DBG1, "failed to read %s for its sha256", qUtf8Printable(path));
        } else if (computed != expected) {
            Logger::log(Logger::DBG1, "failed to verify sha256: %s vs. %s", qUtf8Printable(computed),
                        qUtf8Printable(expected));
        } else {
            Logger::log(Logger::DBG1, "verified sha256: %s [OK]", qUtf8Printable(computed));
            // Only a verified archive takes the archive's name.
            QFile::remove(archivePath());
            if (QFile::rename(path, archivePath()))
                d->archive.setFileName(archivePath());
            extractUpdate();
        }
        // Nothing unpacks or installs an update: every way ends here.
        //% "Failed to extract the update."
        showErrorPage(qtTrId("upd-failextract2"));
        // Both names are removed, since the archive may sit under either depending on whether it
        // was verified and renamed.
        QFile::remove(path);
        QFile::remove(archivePath());
    });
    // The watcher lives on the dialog's thread, so its finished lambda runs there and may touch
    // the widgets.
    watcher->setFuture(QtConcurrent::run(sha256OfFile, path));
}

void Updater::checkDownload(QNetworkReply* reply)
{
    Logger::log(Logger::DBG1, "size: %d", int(reply->size()));
}

bool Updater::extractUpdate()
{
    const QFileInfo info(archivePath());
    if (!info.exists())
        //% "Update file %1 doesn't exist."
        showErrorPage(qtTrId("upd-error-dlnotexist.").arg(info.absoluteDir().absolutePath()));
    return false;
}

void Updater::delayedDownloadFinished()
{
    // Closes the dialog with result 0, QDialog::Rejected.
    done(0);
}

void Updater::showDownloadPage()
{
    // Once a download starts the address is cleared, so calling download() again refuses it
    // through the empty-address check until an update page sets it anew.
    d->url.clear();
    // Reset so a second try starts its bar, size text and time guess from nothing.
    d->form.progressBar->setValue(0);
    d->form.progressBar->show();
    d->form.downloadProgress->clear();
    d->form.downloadTimeLeft->clear();
    d->form.stackedWidget->setCurrentWidget(d->form.pageDownload);
    fixSize(kFixedWidth, kFixedHeight);
    d->state = Downloading;
}

void Updater::showDownloadDonePage()
{
    d->form.stackedWidget->setCurrentWidget(d->form.pageDownloadDone);
    d->state = DownloadDone;
}
