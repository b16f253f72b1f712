#pragma once

#include "support/temp_home.h"
#include "support/test_fonts.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <memory>

// QTEST_MAIN with a fresh HOME for the whole process, set before the application object
// exists, so that nothing the program or Qt does at start-up reaches the real home. Outside
// the throwaway keyring of scripts/services/keyring.sh, the session bus is one that does not
// exist, so that no test reaches the user's own keyring either.
#define QUARNVEIL_TEST_MAIN(TestClass)                                                             \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TempHome process_home;                                                                     \
        qputenv("XDG_CONFIG_HOME", process_home.file(QStringLiteral(".config")).toLocal8Bit());    \
        if (qEnvironmentVariableIsEmpty("QUARNVEIL_TEST_KEYRING"))                                 \
            qputenv("DBUS_SESSION_BUS_ADDRESS",                                                    \
                    "unix:path=" + process_home.file(QStringLiteral("no-bus")).toLocal8Bit());     \
        apply_test_font_substitutes();                                                             \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
