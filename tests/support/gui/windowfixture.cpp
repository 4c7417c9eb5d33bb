/*
 * Builds the main window under test on a GuiTestRig and takes it down again. A case calls setUpRig
 * before showWindow, and left() and right() read m_window, so they need showWindow first.
 */
#include "support/gui/windowfixture.h"

#include "core/logger.h"
#include "filer/filer.h"
#include "filer/filerpane.h"
#include "jobs/vfsjobmodel.h"
#include "quick/themeloader.h"
#include "window/mainwindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QtTest>

WindowFixture::WindowFixture() = default;
WindowFixture::~WindowFixture() = default;

void WindowFixture::loadEnglish()
{
    QVERIFY(m_english.loadTs(QStringLiteral(VELM_I18N_DIR "/velm_en.ts")));
    QCoreApplication::installTranslator(&m_english);
}

void WindowFixture::setUpRig()
{
    Logger::initChannels("velm");
    // The theme path names an entry inside a fresh temporary directory that nothing creates, so
    // the window gets no theme.
    ThemeLoader::setThemeDirectory(m_themes.filePath(QStringLiteral("none")));
    m_rig.reset(new GuiTestRig);
    m_rig->setDrivesAtSlash(true);
}

void WindowFixture::showWindow()
{
    m_window = m_rig->createWindow();
    m_window->resize(1400, 800);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The QTRY_VERIFY lines after this keep polling until both panes' current Filers have a peer,
    // so the window can settle after started() before the case goes on.
    m_rig->manager()->announceStarted();
    QTRY_VERIFY(left()->currentFiler() && left()->currentFiler()->peer());
    QTRY_VERIFY(right()->currentFiler() && right()->currentFiler()->peer());
}

void WindowFixture::tearDownRig()
{
    m_window.reset();
    // Flushes the deferred deletes that closing the window posted, so they run while the jobs and
    // rig they may still touch exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_jobs.reset();
    m_rig.reset();
}

FilerPane* WindowFixture::left() const
{
    return m_window->filerPanes().first();
}

FilerPane* WindowFixture::right() const
{
    // Both panes come from one list; should it hold a single pane, left() and right() return the
    // same one.
    return m_window->filerPanes().last();
}
