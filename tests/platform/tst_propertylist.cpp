/*
 * Turns QVariant values into XML property lists and back, and checks both the accepted and the
 * refused input. Most cases are driven by rows: a _data function fills the columns and the
 * function of the same name runs once for each row. Every conversion answers with a Result that is
 * tested before its value or its error text is used. The last case goes through files and checks
 * what is left on disk when a write fails.
 */
#include "platform/PropertyList.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestPropertyList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The layout other plist readers expect: the standard header and doctype, tab indentation,
    // keys in order, empty containers closed on themselves, markup characters escaped.
    void writesTheStandardLayout()
    {
        // QVariantMap keeps its keys sorted, so the order of these lines has no effect. The
        // fixture has to list EnvironmentVariables first, then KeepAlive, Label, Nothing,
        // ProgramArguments and Timeout.
        const QVariantMap agent{
            {QStringLiteral("Label"), QStringLiteral("app.example.agent")},
            {QStringLiteral("KeepAlive"), true},
            {QStringLiteral("ProgramArguments"), QStringList{QStringLiteral("/bin/prog"), QStringLiteral("<x>")}},
            {QStringLiteral("EnvironmentVariables"),
             QVariantMap{{QStringLiteral("DYLD_LIBRARY_PATH"), QStringLiteral("/home/a & b/")}}},
            {QStringLiteral("Nothing"), QVariantList()},
            {QStringLiteral("Timeout"), -60},
        };
        QFile fixture(sourceDir() + QStringLiteral("/tests/data/agent.plist"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const Result<QByteArray> written = PropertyList::toXml(agent);
        // The message may be built even when the check passes, so error() is asked for only when
        // there is no value.
        QVERIFY2(written, qPrintable(written ? QString() : written.error()));
        // Compared byte for byte, so a change of indentation or of the final line break in the
        // writer needs the same change in the fixture.
        QCOMPARE(*written, fixture.readAll());
    }

    void valuesReadBackAsWritten_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("text with markup and non-ASCII") << QVariant(QStringLiteral("a<b>&c \"q\" 'z' 中文 😀"));
        QTest::newRow("empty text") << QVariant(QString());
        QTest::newRow("true") << QVariant(true);
        QTest::newRow("false") << QVariant(false);
        // This is -(2^53 + 1), which a double cannot hold: a detour through floating point would
        // give ...992 instead of ...993.
        QTest::newRow("negative integer") << QVariant(qint64(-9007199254740993));
        // The largest 64-bit number, 2^64 - 1. Treated as signed it would turn into -1.
        QTest::newRow("unsigned beyond signed") << QVariant(quint64(18446744073709551615ULL));
        QTest::newRow("real") << QVariant(0.1);
        // The length is given because the data begins with a zero byte, where a plain C string
        // would end: 3 escaped bytes and the 7 of " binary" make 10.
        QTest::newRow("data") << QVariant(QByteArray("\x00\x01\xff binary", 10));
        QTest::newRow("date") << QVariant(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC));
        QTest::newRow("nested") << QVariant(QVariantMap{
            {QStringLiteral("list"), QVariantList{QVariantMap{}, QVariantList{1, QStringLiteral("two")}, false}},
            {QStringLiteral("key with spaces & <marks>"), QVariantMap{{QStringLiteral("x"), 2.5}}},
        });
    }

    void valuesReadBackAsWritten()
    {
        QFETCH(QVariant, value);
        const Result<QByteArray> xml = PropertyList::toXml(value);
        QVERIFY(xml);
        const Result<QVariant> read = PropertyList::fromXml(*xml);
        QVERIFY2(read, qPrintable(read ? QString() : read.error()));
        // Integers come back as 64-bit numbers; compare through the document form.
        QCOMPARE(*PropertyList::toXml(*read), *xml);
        // Two equal documents would not show a loss that both of them share, so the kinds that
        // keep their type are compared directly as well. Numbers and containers are left out,
        // since an int inside them returns as a 64-bit number and the variants would differ.
        if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::Bool ||
            value.typeId() == QMetaType::QByteArray || value.typeId() == QMetaType::QDateTime)
            QCOMPARE(*read, value);
    }

    void valuesWithoutAPlistFormAreRefused_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("control character") << QVariant(QStringLiteral("a\x01z"));
        // Half of a surrogate pair is not a character, so it has no form in UTF-8 or XML.
        QTest::newRow("lone surrogate") << QVariant(QString(QChar(0xD800)));
        QTest::newRow("not finite") << QVariant(std::numeric_limits<double>::infinity());
        QTest::newRow("no plist type") << QVariant(QPoint(1, 2));
        // The local year is still 9999, but 23:00 at five hours behind UTC is 04:00 on 1 January
        // 10000 in UTC. The year has to be checked after the conversion.
        QTest::newRow("date past year 9999") << QVariant(QDateTime(QDate(9999, 12, 31), QTime(23, 0), Qt::OffsetFromUTC, -5 * 3600));
        // The refusal must come up from a nested value and not leave a list with a gap.
        QTest::newRow("inside a list") << QVariant(QVariantList{1, QVariant(QPoint(1, 2))});
    }

    void valuesWithoutAPlistFormAreRefused()
    {
        QFETCH(QVariant, value);
        const Result<QByteArray> xml = PropertyList::toXml(value);
        QVERIFY(!xml);
        QVERIFY(!xml.error().isEmpty());
    }

    void malformedDocumentsGiveAnError_data()
    {
        QTest::addColumn<QByteArray>("xml");
        // A piece of the expected error text. It ties each row to the check that should catch it,
        // so a document refused for another reason still fails the test.
        QTest::addColumn<QString>("mentions");
        // Shared by the rows that get past the root element. It has no doctype, so the reader
        // cannot insist on one.
        const QByteArray head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
        QTest::newRow("empty") << QByteArray() << QStringLiteral("line");
        QTest::newRow("not XML") << QByteArray("Label = x;") << QStringLiteral("line 1");
        // Well-formed XML whose root is a value without the <plist> around it.
        QTest::newRow("other root") << QByteArray("<dict/>") << QStringLiteral("<plist>");
        QTest::newRow("no value") << head + "</plist>" << QStringLiteral("no value");
        QTest::newRow("two values") << head + "<true/><false/></plist>" << QStringLiteral("more than one");
        QTest::newRow("truncated") << head + "<dict><key>Label</key><string>x" << QStringLiteral("line");
        QTest::newRow("key without value") << head + "<dict><key>Label</key></dict></plist>"
                                           << QStringLiteral("\"Label\" has no value");
        QTest::newRow("value without key") << head + "<dict><string>x</string></dict></plist>"
                                           << QStringLiteral("<key>");
        // A repeated key is an error; neither the first nor the last value wins silently.
        QTest::newRow("duplicate key") << head + "<dict><key>a</key><true/><key>a</key><false/></dict></plist>"
                                       << QStringLiteral("twice");
        QTest::newRow("unknown element") << head + "<dict><key>a</key><yes/></dict></plist>"
                                         << QStringLiteral("<yes>");
        QTest::newRow("bad integer") << head + "<integer>12ab</integer></plist>" << QStringLiteral("no integer");
        QTest::newRow("bad real") << head + "<real>one</real></plist>" << QStringLiteral("no real");
        QTest::newRow("bad date") << head + "<date>yesterday</date></plist>" << QStringLiteral("no date");
        QTest::newRow("bad data") << head + "<data>!!!</data></plist>" << QStringLiteral("base64");
        QTest::newRow("text in a boolean") << head + "<true>yes</true></plist>" << QStringLiteral("holds text");
        QTest::newRow("element in a string") << head + "<string>a<b/></string></plist>" << QStringLiteral("line");
        QTest::newRow("stray text in an array") << head + "<array>loose</array></plist>" << QStringLiteral("text");
        QTest::newRow("undeclared entity") << head + "<string>&nope;</string></plist>" << QStringLiteral("line");
        // The 200 arrays are never closed, so the document is truncated too. The depth limit has
        // to stop the reader before it reaches the end, because only that error says "too deeply".
        QByteArray deep = head;
        for (int i = 0; i < 200; ++i)
            deep += "<array>";
        QTest::newRow("nested too deeply") << deep << QStringLiteral("too deeply");
    }

    void malformedDocumentsGiveAnError()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, mentions);
        const Result<QVariant> read = PropertyList::fromXml(xml);
        QVERIFY(!read);
        QVERIFY2(read.error().contains(mentions), qPrintable(read.error()));
    }

    void commentsAndBlankTextAreIgnored()
    {
        // Comments stand before the root, inside the dictionary and after the root, <plist> has no
        // version, and the blanks around the 7 must not spoil the integer.
        const Result<QVariant> read = PropertyList::fromXml(
            "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<plist>\n <dict>\n  <!-- c -->\n  <key>a</key>\n"
            "  <integer> 7 </integer>\n </dict>\n</plist>\n<!-- end -->\n");
        QVERIFY2(read, qPrintable(read ? QString() : read.error()));
        QCOMPARE(read->toMap().value(QStringLiteral("a")).toLongLong(), 7);
    }

    void aFailedWriteLeavesTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("agent.plist"));
        QVERIFY(PropertyList::writeFile(path, QVariantMap{{QStringLiteral("Label"), QStringLiteral("old")}}));
        // QPoint has no plist type, so the conversion fails. The file must still hold the label of
        // the first write, not be emptied or half written.
        const Result<QByteArray> refused = PropertyList::writeFile(path, QVariantMap{{QStringLiteral("x"), QPoint()}});
        QVERIFY(!refused);
        const Result<QVariant> kept = PropertyList::readFile(path);
        QVERIFY(kept);
        QCOMPARE(kept->toMap().value(QStringLiteral("Label")).toString(), QStringLiteral("old"));

        // The parent folder does not exist and writeFile() does not create it; the error has to
        // name the path.
        const Result<QByteArray> nowhere =
            PropertyList::writeFile(dir.filePath(QStringLiteral("missing/agent.plist")), QVariantMap());
        QVERIFY(!nowhere);
        QVERIFY(nowhere.error().contains(QStringLiteral("missing/agent.plist")));
        QVERIFY(!PropertyList::readFile(dir.filePath(QStringLiteral("absent.plist"))));
    }
};

QTEST_GUILESS_MAIN(TestPropertyList)
#include "tst_propertylist.moc"
