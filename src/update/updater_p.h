#pragma once

#include "update/updater.h"
#include "update/updaterform.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPointer>

class QNetworkAccessManager;
class QTimer;

class UpdaterPrivate
{
public:
    int state = Updater::Initial;
    UpdaterForm form;
    QTimer* autoQueryTimer = nullptr;
    QNetworkAccessManager* network = nullptr;
    QString url;
    QString version;
    QFile archive;
    QString sha256;
    // The running download: bytes written and when it began (time left).
    QPointer<QNetworkReply> downloadReply;
    qint64 downloadWritten = 0;
    bool downloadWriteFailed = false;
    QElapsedTimer downloadClock;
    // Counts downloads, so that a hash that ends after a newer download
    // began leaves that one alone.
    int downloadGeneration = 0;
    // The bodies read so far of the replies kept in memory.
    QHash<QNetworkReply*, QByteArray> bodies;
};

// Properties a reply carries: the most bytes it may bring, whether it was
// cut off for bringing more, and whether it was refused for an encoding.
namespace UpdaterReply {
constexpr const char* Limit = "velmLimit";
constexpr const char* TooLong = "velmTooLong";
constexpr const char* Encoded = "velmEncoded";
} // namespace UpdaterReply
