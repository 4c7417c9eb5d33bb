#include "vfs/protocol/fsostatustext.h"

#include "vfs/protocol/fsostatus.h"

QString fsoStatusText(quint8 status)
{
    switch (status) {
    case FSO_STATUS_OK:
    case FSO_STATUS_COMPLETE:
        //% "done"
        return qtTrId("status-done");
    case FSO_STATUS_IO_ERROR:
        //% "the file system reported an error"
        return qtTrId("status-failed");
    case FSO_STATUS_INVALID_PARAMETER:
        //% "the request was not understood"
        return qtTrId("status-invalid-request");
    case FSO_STATUS_NOT_FOUND:
        //% "the item is not there any more"
        return qtTrId("status-not-found");
    case FSO_STATUS_NOT_PERMITTED:
        //% "not permitted"
        return qtTrId("status-not-permitted");
    case FSO_STATUS_NOT_A_DIRECTORY:
        //% "it is not a folder"
        return qtTrId("status-not-a-folder");
    case FSO_STATUS_END_OF_FILE:
    case FSO_STATUS_INVALID_OFFSET:
        //% "the file is shorter than expected"
        return qtTrId("status-file-shorter");
    case FSO_STATUS_SAME_PATH:
        //% "source and destination are the same"
        return qtTrId("status-same-path");
    case FSO_STATUS_INVALID_HANDLE:
        //% "the file was closed meanwhile"
        return qtTrId("status-closed");
    case FSO_STATUS_NOT_SUPPORTED:
        //% "that drive does not support it"
        return qtTrId("status-not-supported");
    case FSO_STATUS_EXISTS:
        //% "an item of that name exists already"
        return qtTrId("status-exists");
    case FSO_STATUS_CROSS_DEVICE:
        //% "it would have to move to another drive"
        return qtTrId("status-cross-device");
    case FSO_STATUS_TIMEOUT:
        //% "the machine did not answer in time"
        return qtTrId("status-timeout");
    case FSO_STATUS_NO_SPACE:
        //% "the disk is full"
        return qtTrId("status-no-space");
    case FSO_STATUS_NOT_EMPTY:
        //% "the folder is not empty"
        return qtTrId("status-not-empty");
    case FSO_STATUS_CHANGED:
        //% "it changed meanwhile"
        return qtTrId("status-changed");
    case FSO_STATUS_ACCESS_DENIED:
        //% "permission denied"
        return qtTrId("status-access-denied");
    case FSO_STATUS_NAME_TOO_LONG:
        //% "the name is too long for that drive"
        return qtTrId("status-name-too-long");
    case FSO_STATUS_IN_USE:
        //% "another copy is writing it"
        return qtTrId("status-in-use");
    case FSO_STATUS_NOT_A_FILE:
        //% "a link or another item that is no file stands there"
        return qtTrId("status-not-a-file");
    case FSO_STATUS_LEADS_OUT:
        //% "a link on the way leads out of what is shared"
        return qtTrId("status-leads-out");
    case FSO_STATUS_TOO_MANY_UNFINISHED:
        //% "too many copies into that machine are unfinished"
        return qtTrId("status-too-many-unfinished");
    default:
        //% "an error this program does not know"
        return qtTrId("status-unknown");
    }
}
