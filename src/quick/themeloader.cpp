/*
 * Finds, builds and applies colour themes: file names under a theme directory, a QML theme object
 * built on a QQmlEngine with the built-in light theme as fallback, and a QPalette filled from that
 * object's colour properties. It also reads a style sheet as UTF-8, computes a scale factor and
 * writes font sizes back into the theme object. The directory override is a process-wide static
 * that themeDirectory() consults. palette() and writeFontSizes() take a theme object such as the
 * one createOrBuiltIn() returns.
 */
#include "quick/themeloader.h"

#include "core/logger.h"

#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

void ThemeLoader::initResources()
{
    Q_INIT_RESOURCE(quick);
}

namespace {
QString& themeDirectoryOverride()
{
    // A function-local static built on first use; empty means no override, so
    // setThemeDirectory(QString()) restores the default.
    static QString directory;
    return directory;
}
} // namespace

QString ThemeLoader::themeDirectory()
{
    if (!themeDirectoryOverride().isEmpty())
        return themeDirectoryOverride();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/themes");
}

void ThemeLoader::setThemeDirectory(const QString& directory)
{
    themeDirectoryOverride() = directory;
}

QString ThemeLoader::themeFile(const QString& directory, const QString& theme)
{
    // Theme "Dark" in "/t" gives "/t/DarkTheme.qml"; the name is used as given, case included.
    return QStringLiteral("%1/%2Theme.qml").arg(directory, theme);
}

QString ThemeLoader::styleSheetFile(const QString& directory, const QString& theme)
{
    return QStringLiteral("%1/%2ThemeStyle.qss").arg(directory, theme);
}

QUrl ThemeLoader::builtInThemeUrl()
{
    return QUrl(QStringLiteral("qrc:/themes/LightTheme.qml"));
}

QObject* ThemeLoader::create(QQmlEngine* engine, const QUrl& url, QString* error)
{
    // A missing local file is reported here, before QQmlComponent would try to load it.
    if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
        if (error)
            *error = QStringLiteral("no such file");
        return nullptr;
    }
    // PreferSynchronous loads a local or resource file before the constructor returns, so
    // isReady() can be asked at once.
    QQmlComponent component(engine, url, QQmlComponent::PreferSynchronous);
    // Asking a broken component for an object would warn; ask it for its errors.
    if (!component.isReady()) {
        if (error)
            *error = component.isError() ? component.errorString() : QStringLiteral("not loaded");
        return nullptr;
    }
    QObject* object = component.create();
    if (!object) {
        if (error)
            *error = component.errorString();
        return nullptr;
    }
    // C++ ownership keeps the QML engine's garbage collector from deleting an object the caller
    // owns.
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

QObject* ThemeLoader::createOrBuiltIn(QQmlEngine* engine, const QString& directory, const QString& theme,
                                      bool* builtIn)
{
    const QString path = themeFile(directory, theme);
    QString error;
    QObject* object = create(engine, QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()), &error);
    // *builtIn is true whenever the installed file failed, even if the built-in theme then fails
    // as well.
    if (builtIn)
        *builtIn = !object;
    if (object)
        return object;
    Logger::log(Logger::ERR1, "failed to load theme: %s (%s), using the built-in theme", qUtf8Printable(error),
                qUtf8Printable(path));
    return create(engine, builtInThemeUrl(), &error);
}

QPalette ThemeLoader::palette(const QPalette& base, const QObject* theme)
{
    QPalette p = base;
    // A property that is missing or not a colour name gives an invalid QColor, which is written as
    // it is.
    auto colour = [theme](const char* name) { return QColor(theme->property(name).toString()); };
    const QPalette::ColorRole roles[] = {
        QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::Window, QPalette::Base,
        QPalette::Button, QPalette::Midlight, QPalette::Light, QPalette::Dark, QPalette::Shadow,
    };
    const char* names[] = {
        "foreground", "foreground2", "foreground", "background", "background2",
        "control", "controlHighlight", "controlLightHighlight", "controlShadow", "controlDarkShadow",
    };
    for (size_t i = 0; i < sizeof(roles) / sizeof(roles[0]); ++i) {
        const QColor c = colour(names[i]);
        // Text is set as an explicit solid brush; every other role goes through setColor.
        if (roles[i] == QPalette::Text)
            p.setBrush(QPalette::All, QPalette::Text, QBrush(c, Qt::SolidPattern));
        else
            p.setColor(QPalette::All, roles[i], c);
    }
    p.setColor(QPalette::Inactive, QPalette::Base, colour("background2"));
    // A disabled menu entry, button or label must not read as one that
    // works: the disabled group's text takes the theme's own colour for it,
    // or, in a theme without one, keeps the style's disabled text colours.
    const QVariant disabled = theme->property("textDisabled");
    const QColor disabledText = disabled.canConvert<QColor>() ? disabled.value<QColor>() : QColor();
    // The disabled group is written last, so it overrides, for these three roles, what the
    // All-group loop above set.
    for (const QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText }) {
        if (disabledText.isValid())
            p.setBrush(QPalette::Disabled, role, QBrush(disabledText, Qt::SolidPattern));
        else
            p.setBrush(QPalette::Disabled, role, base.brush(QPalette::Disabled, role));
    }
    Logger::log(Logger::NFO1, "foreground: %s", qUtf8Printable(theme->property("foreground").toString()));
    return p;
}

bool ThemeLoader::readStyleSheet(const QString& path, QString* text)
{
    QFile file(path);
    // *text is written only when the file opens; otherwise it keeps its value and false is
    // returned.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *text = QString::fromUtf8(file.readAll());
    return true;
}

double ThemeLoader::scaleFactor(double logicalDpi)
{
    // For 96 DPI this gives 1.5, and for 144 DPI 1.0; a zero or negative DPI gives 1.0.
    return logicalDpi > 0 ? 144.0 / logicalDpi : 1.0;
}

void ThemeLoader::writeFontSizes(QObject* theme, const QFont& font, const QList<int>& smoothSizes)
{
    theme->setProperty("pointSizeNormal", font.pointSizeF());
    theme->setProperty("pixelSizeNormal", QFontMetrics(font).height());
    // With smooth sizes 6,7,8,9,10,11,12 and a 9-point font, i is 3, giving small 7, medium 10 and
    // large 11; at i = 1 only medium and large are written.
    const int i = smoothSizes.indexOf(font.pointSize());
    if (i < 1)
        return; // not found, or the smallest: the theme's own sizes stay
    if (i >= 2)
        theme->setProperty("pointSizeSmall", smoothSizes.at(i - 2));
    if (i + 1 < smoothSizes.size())
        theme->setProperty("pointSizeMedium", smoothSizes.at(i + 1));
    if (i + 2 < smoothSizes.size())
        theme->setProperty("pointSizeLarge", smoothSizes.at(i + 2));
}
