// The leak checker of the sanitizer build at the end of a process that
// loaded a library with thread-local storage at run time: libjpeg, which
// Qt's JPEG plug-in and LibRaw bring in. glibc makes that storage with
// malloc, one block per thread. clang 14's runtime guesses what the block
// is: when it starts 16 bytes into a page, the runtime takes the 16 bytes
// before it for the header older glibc versions wrote there, reads a size
// and a start out of the allocator's own chunk header, and its scan at exit
// crashes ("Tracer caught signal 11 ... LeakSanitizer has encountered a
// fatal error"). Whether a block lands there depends on every allocation
// before it, so a test passed or failed with the length of its paths. The
// tests' environment turns the guess off (velm_test_environment). Here a
// child process puts libjpeg's block of its main thread 16 bytes into a
// page on purpose and must end cleanly.
#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QtTest>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <link.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELM_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

const char* const kChildArgument = "--jpeg-storage-at-page-offset-16";

struct TlsIndex
{
    unsigned long module;
    unsigned long offset;
};

extern "C" void* __tls_get_addr(TlsIndex*);

// libjpeg's module number for thread-local storage; 0 when it is not loaded.
unsigned long libJpegModule()
{
    unsigned long module = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && strstr(info->dlpi_name, "libjpeg.so") && info->dlpi_tls_modid) {
                *static_cast<unsigned long*>(data) = info->dlpi_tls_modid;
                return 1;
            }
            return 0;
        },
        &module);
    return module;
}

// The child: lets the image plug-ins load, frees blocks of the size class
// glibc asks for that start 16 bytes into a page (all others stay taken, and
// the child runs without quarantine, so the next blocks of that class are
// those), then writes a JPEG: libjpeg's storage of this thread is made.
// Prints where it landed.
int placeStorage(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QImageWriter::supportedImageFormats();
    std::vector<void*> taken;
    std::vector<void*> atOffset16;
    for (int i = 0; i < 400000; ++i) {
        void* block = std::malloc(8);
        ((reinterpret_cast<std::uintptr_t>(block) & 4095) == 16 ? atOffset16 : taken).push_back(block);
    }
    for (void* block : atOffset16)
        std::free(block);
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    const bool written = QImageWriter(&buffer, "jpeg").write(image);
    for (void* block : taken)
        std::free(block);
    const unsigned long module = libJpegModule();
    if (!written || module == 0) {
        std::fprintf(stderr, "no JPEG written through libjpeg\n");
        return 2;
    }
    TlsIndex index{module, 0};
    const auto storage = reinterpret_cast<std::uintptr_t>(__tls_get_addr(&index));
    std::printf("libjpeg storage at page offset %u\n", unsigned(storage & 4095));
    std::fflush(stdout); // before the leak check, which ends a failing process at once
    return 0;
}

} // namespace

class TestDynamicTls : public QObject
{
    Q_OBJECT
private slots:
    void leakCheckAtExit();
};

void TestDynamicTls::leakCheckAtExit()
{
#ifndef VELM_ADDRESS_SANITIZER
    QSKIP("only the sanitizer build checks for leaks at exit");
#endif
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS"))
                           + QStringLiteral(":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildArgument)});
    QVERIFY(child.waitForFinished(240000));
    const QByteArray out = child.readAllStandardOutput();
    const QByteArray err = child.readAllStandardError();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, err.right(2000).constData());
    // Else the condition was not made and the test proves nothing.
    QVERIFY2(out.contains("libjpeg storage at page offset 16\n"), (out + err.right(2000)).constData());
}

int main(int argc, char** argv)
{
    if (argc == 2 && qstrcmp(argv[1], kChildArgument) == 0)
        return placeStorage(argc, argv);
    QCoreApplication app(argc, argv);
    TestDynamicTls test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dynamictls.moc"
