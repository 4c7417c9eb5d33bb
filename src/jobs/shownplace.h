#pragma once

#include <QString>
#include <QStringList>

class IPeer;

// How a place on a peer reads for the user, as the breadcrumb shows it: a
// share by its name and the path inside it, never by the reference that
// stands for the share in paths ("%shares/{…}"), nor by the shares' pseudo
// path. Main thread only: it reads the peers' file models.
class ShownPlace
{
public:
    // A path of peer as the user knows it: "%shares/{ref}/2024/a.jpg" reads
    // "Photos/2024/a.jpg" when the share is named Photos.
    static QString path(const IPeer* peer, const QString& path);
    // text with every share reference in it replaced by the share's name,
    // looked up in the file models of these peers; a share that none of
    // them has listed reads as "shared folder".
    static QString text(const QString& text, const QStringList& peerUuids);
};
