#pragma once

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

// QTEST_MAIN for tests that need a QGuiApplication: the offscreen platform wants a runtime folder
// when the application starts, so a temporary one is set first, never a shared one.
#define ORVELPATH_GUI_TEST_MAIN(TestClass)                                                                          \
    int main(int argc, char** argv)                                                                                 \
    {                                                                                                               \
        QTemporaryDir runtime;                                                                                      \
        if (!runtime.isValid())                                                                                     \
            return 1;                                                                                               \
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());                                                        \
        QGuiApplication application(argc, argv);                                                                    \
        TestClass test;                                                                                             \
        return QTest::qExec(&test, argc, argv);                                                                     \
    }
