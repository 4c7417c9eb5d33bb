#pragma once

#include <cerrno>
#include <unistd.h>

// A file descriptor the holder owns, closed when it goes (or is reset)
// without disturbing errno, so that a failure's errno outlives the
// cleanup that follows it.
class VfsDescriptor
{
public:
    explicit VfsDescriptor(int fd = -1) : m_fd(fd) {}
    ~VfsDescriptor() { reset(); }
    VfsDescriptor(const VfsDescriptor&) = delete;
    VfsDescriptor& operator=(const VfsDescriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0) {
            const int error = errno;
            ::close(m_fd);
            errno = error;
        }
        m_fd = fd;
    }

private:
    int m_fd;
};
