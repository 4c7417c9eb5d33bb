/*
 * Rejects empty, dot and dot-dot names, and any name containing a slash or NUL byte.
 */
#include "vfs/protocol/vfsentryname.h"

bool isSafeEntryName(const QByteArray& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        if (c == '/' || c == '\0')
            return false;
    }
    return true;
}
