#pragma once

#include <QtGlobal>

// Status byte of every file-system reply. FSO_STATUS_TIMEOUT is the client's
// own outcome when no reply came in time; it never travels.
enum FsoStatus : quint8 {
    FSO_STATUS_OK = 0,                // success; in a listing page: more entries follow
    FSO_STATUS_IO_ERROR = 1,          // the operation failed
    FSO_STATUS_INVALID_PARAMETER = 2, // bad flags or arguments
    FSO_STATUS_NOT_FOUND = 3,         // no such path (or handle, when closing)
    FSO_STATUS_NOT_PERMITTED = 4,     // outside the shares or lacking the right
    FSO_STATUS_NOT_A_DIRECTORY = 5,
    FSO_STATUS_END_OF_FILE = 7,
    FSO_STATUS_COMPLETE = 8,          // listing complete; file times set
    FSO_STATUS_SAME_PATH = 9,         // move onto itself
    FSO_STATUS_INVALID_OFFSET = 11,
    FSO_STATUS_INVALID_HANDLE = 13,
    FSO_STATUS_NOT_SUPPORTED = 14,
    FSO_STATUS_EXISTS = 15,
    FSO_STATUS_CROSS_DEVICE = 16,
    FSO_STATUS_TIMEOUT = 17,
    // Our own statuses. A reader that does not know them takes them for a
    // failure like FSO_STATUS_IO_ERROR.
    FSO_STATUS_NO_SPACE = 18,         // the file system is full (or over quota)
    FSO_STATUS_NOT_EMPTY = 19,        // DeleteOnlyEmpty on a directory that holds something
    // DeleteIfUnchanged on a file that is no longer that version; the times,
    // the rename or an open that would make a file at the path where the
    // session's copy made its temporary file, which the path no longer leads
    // to (its folder was replaced since): nothing was done.
    FSO_STATUS_CHANGED = 20,
    // The file's or folder's own permissions refused the open or the making
    // (a share that refuses answers FSO_STATUS_NOT_PERMITTED).
    FSO_STATUS_ACCESS_DENIED = 21,
    // The file system takes no name (or path) this long where it was to be
    // made.
    FSO_STATUS_NAME_TOO_LONG = 22,
    // Another open holds the file (OpenHeld, DeleteIfUnheld).
    FSO_STATUS_IN_USE = 23,
    // A file was to be written where something else than a file stands (a
    // link, a folder, a pipe, a device); nothing was written through it.
    FSO_STATUS_NOT_A_FILE = 24,
    // A link on the way (a folder replaced by one, say) leads out of the
    // share, or out of the folder the path is to stay below, while the share
    // itself stands (from protocol version 6; before, FSO_STATUS_NOT_PERMITTED).
    FSO_STATUS_LEADS_OUT = 25,
    // A copy's temporary file was not made: the serving machine keeps as
    // many unfinished files of the peer's copies (opened and not yet renamed
    // or removed) as it takes for one peer. Once the peer's copies finish
    // some, it makes more.
    FSO_STATUS_TOO_MANY_UNFINISHED = 26,
};
