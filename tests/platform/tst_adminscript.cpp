/*
 * Runs AdminScript::runScript on small bash scripts in a temporary folder and checks the Result it
 * returns. Each data row gives a file name, a script body and the expected outcome. A line put
 * before the body records the script's own $0 in a file named "ran", so the path bash received can
 * be compared with the path passed in. Without root, initTestCase skips the whole suite.
 */
#include "platform/AdminScript.h"
#include "support/StandInScript.h"

#include <QtTest>

#include <unistd.h>

class TestAdminScript : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("without root the script runs through pkexec, which asks for a password");
    }

    void runsTheScriptDirectlyAsRoot_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("succeeds") << QStringLiteral("install.sh") << QStringLiteral("exit 0") << true << QString();
        // Two lines go to standard error, and the expected message has the last one right after
        // the status.
        QTest::newRow("fails with a message")
            << QStringLiteral("install.sh") << QStringLiteral("echo first >&2\necho 'cannot copy' >&2\nexit 3") << false
            << QStringLiteral("exited with status 3: cannot copy");
        // The path reaches bash as one argument: nothing in it is ever read by a shell.
        QTest::newRow("shell characters in the path")
            << QStringLiteral("in stall; touch injected $(touch injected) 'q'.sh") << QStringLiteral("exit 0") << true
            << QString();
    }

    void runsTheScriptDirectlyAsRoot()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, body);
        QFETCH(bool, ok);
        QFETCH(QString, errorPart);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString script = folder.filePath(fileName);
        // Not executable on purpose: bash reads it, as the install step does.
        QVERIFY(writeStandInScript(script, QStringLiteral("printf '%s' \"$0\" > \"$(dirname \"$0\")/ran\"\n") + body,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner));

        // The injected command would be a relative "touch injected", so the script runs from the
        // temporary folder, where the final check looks for that file.
        const QString oldFolder = QDir::currentPath();
        QDir::setCurrent(folder.path());
        const Result<AdminScript::Success> result = AdminScript::runScript(script);
        QDir::setCurrent(oldFolder);

        QCOMPARE(result.ok(), ok);
        if (!ok)
            QVERIFY2(result.error().contains(errorPart), qPrintable(result.error()));
        // The file is written before the body runs, so it exists in the failing row too.
        QFile ran(folder.filePath(QStringLiteral("ran")));
        QVERIFY(ran.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(ran.readAll()), script);
        QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("injected"))));
    }

    void aMissingScriptFails()
    {
        QTemporaryDir folder;
        const Result<AdminScript::Success> result = AdminScript::runScript(folder.filePath(QStringLiteral("none.sh")));
        QVERIFY(!result);
        QVERIFY(result.error().contains(QStringLiteral("none.sh")));
    }
};

QTEST_GUILESS_MAIN(TestAdminScript)
#include "tst_adminscript.moc"
