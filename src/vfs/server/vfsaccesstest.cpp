/*
 * Answers whether a path may be read, written or entered, either through access() and faccessat()
 * or through a replacement function. A default-built or empty-function object uses the system
 * test. A replacement is always asked with the full native path.
 */
#include "vfs/server/vfsaccesstest.h"

#include <fcntl.h>
#include <unistd.h>

static_assert(VfsAccessTest::Execute == X_OK && VfsAccessTest::Write == W_OK
                  && VfsAccessTest::Read == R_OK,
              "access modes must match access()");

VfsAccessTest::VfsAccessTest() : m_function(&VfsAccessTest::systemTest) {}

// An empty function falls back to systemTest and leaves m_system true, so allowsIn can still use
// faccessat on the descriptor.
VfsAccessTest::VfsAccessTest(Function function)
    : m_system(!function)
    , m_function(function ? std::move(function) : Function(&VfsAccessTest::systemTest))
{
}

bool VfsAccessTest::allows(const QByteArray& nativePath, int mode) const
{
    return m_function(nativePath, mode);
}

bool VfsAccessTest::allowsIn(int directoryFd, const QByteArray& name, const QByteArray& nativePath,
                             int mode) const
{
    if (m_system && directoryFd >= 0)
        return ::faccessat(directoryFd, name.constData(), mode, 0) == 0;
    return m_function(nativePath, mode);
}

bool VfsAccessTest::systemTest(const QByteArray& nativePath, int mode)
{
    return ::access(nativePath.constData(), mode) == 0;
}
