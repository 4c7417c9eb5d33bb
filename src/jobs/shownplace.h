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

    // The other way: a place of peer typed as the window shows it, a share's
    // name and the folders in it ("Photos/2024", or "Shares/Photos/2024" as
    // the crumbs read it), as the peer's path ("%shares/{ref}/2024"). Read
    // from the shares the peer's file model lists.
    enum Lookup {
        ShareFound,    // *path is the peer's path
        NoShare,       // no share of the peer has that name
        SeveralShares, // more than one share of the peer has it
        NotListed,     // the peer's shares have not been listed yet
    };
    // *name: the share's name the text begins with, when one is found.
    static Lookup sharePath(const IPeer* peer, const QString& shown, QString* path, QString* name = nullptr);
};
