#pragma once

#include "support/gui/guitestrig.h"
#include "support/idtranslator.h"

#include <QTemporaryDir>

#include <memory>

class FilerPane;
class MainWindow;
class VfsJobModel;

// The frame of a test of the main window, for a test class to derive from
// beside QObject:
//   initTestCase(): loadEnglish()   the window's texts in English
//   init():         setUpRig()      a GuiTestRig whose peers report their
//                                   drive at "/", no theme
//   the case:       showWindow()    the window shown, the network started and
//                                   both panes' Filers on a machine
//   cleanup():      tearDownRig()   the window, its deferred deletes, the
//                                   copy jobs (m_jobs, when a case made
//                                   them) and the rig, in that order
class WindowFixture
{
protected:
    WindowFixture();
    ~WindowFixture();

    void loadEnglish();
    void setUpRig();
    void showWindow();
    void tearDownRig();

    FilerPane* left() const;
    FilerPane* right() const;

    std::unique_ptr<GuiTestRig> m_rig;
    // Copy jobs beside the rig's clients, on the test's thread.
    std::unique_ptr<VfsJobModel> m_jobs;
    std::unique_ptr<MainWindow> m_window;

private:
    QTemporaryDir m_themes;
    IdTranslator m_english;
};
