/*
 * Checks how network connections are read from nmcli, first with the parser alone on fixed bytes,
 * then through a whole call. For the second part a script named nmcli is put in a temporary folder
 * that becomes the entire PATH, so the call finds either that script or nothing. Only active
 * connections that have a name are expected back.
 */
#include "platform/NetworkServices.h"
#include "proxy/ProxyConfTool.h"
#include "support/StandInScript.h"

#include <QtTest>

namespace {

// Points PATH at a folder of stand-ins for as long as it lives.
class SearchPath {
public:
    // PATH is replaced, not extended, so an nmcli installed on the machine cannot be picked up.
    // The old value is saved before the body runs.
    explicit SearchPath(const QString& folder) : m_old(qgetenv("PATH")) { qputenv("PATH", folder.toUtf8()); }
    ~SearchPath() { qputenv("PATH", m_old); }
    // A copy would put the old PATH back a second time, perhaps while another guard is still in
    // use.
    SearchPath(const SearchPath&) = delete;
    SearchPath& operator=(const SearchPath&) = delete;

private:
    QByteArray m_old;
};

using Services = QList<NetworkService>;

} // namespace

class TestProxyConfTool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsTerseConnections_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<Services>("expected");
        QTest::newRow("active and inactive")
            << QByteArrayLiteral("a1:Wired connection 1:yes\nb2:Cafe:no\nc3:Home:yes\n")
            << Services{{QStringLiteral("a1"), QStringLiteral("Wired connection 1")},
                   {QStringLiteral("c3"), QStringLiteral("Home")}};
        // A backslash protects the character after it. In the third line the two backslashes form
        // one literal backslash, so the colon after them still ends the name.
        QTest::newRow("escaped colon and backslash")
            << QByteArrayLiteral("a1:Home\\:5G:yes\nb2:back\\\\slash:yes\nc3:ends with \\\\:yes\n")
            << Services{{QStringLiteral("a1"), QStringLiteral("Home:5G")},
                   {QStringLiteral("b2"), QStringLiteral("back\\slash")},
                   {QStringLiteral("c3"), QStringLiteral("ends with \\")}};
        QTest::newRow("without a name") << QByteArrayLiteral("a1::yes\n") << Services{};
        // Exactly three fields are required; these lines have one, two, four and none.
        QTest::newRow("malformed lines") << QByteArrayLiteral("just text\na1:x\na1:x:yes:extra\n\n") << Services{};
        // The name is UTF-8, and the last line needs no line end.
        QTest::newRow("non-ASCII name") << QByteArrayLiteral("a1:\xe5\xae\xb6:yes")
                                        << Services{{QStringLiteral("a1"), QString::fromUtf8("\xe5\xae\xb6")}};
        QTest::newRow("nothing") << QByteArray() << Services{};
    }

    void readsTerseConnections()
    {
        QFETCH(QByteArray, output);
        QFETCH(Services, expected);
        QCOMPARE(NetworkServices::parseTerseConnections(output), expected);
    }

    void listsThroughNmcli_data()
    {
        QTest::addColumn<QString>("nmcli"); // its body; empty: no nmcli on the path
        QTest::addColumn<QList<QVariantMap>>("expected");
        // printf halves the doubled backslash, so the output holds `Wired\: office`, which is read
        // as "Wired: office". The inactive u-2 is dropped.
        QTest::newRow("NetworkManager answers")
            << QStringLiteral("printf 'u-1:Wired\\\\: office:yes\\nu-2:Spare:no\\n'")
            << QList<QVariantMap>{{{QStringLiteral("key"), QStringLiteral("u-1")},
                   {QStringLiteral("userDefinedName"), QStringLiteral("Wired: office")}}};
        QTest::newRow("NetworkManager not running")
            << QStringLiteral("echo 'Error: NetworkManager is not running.' >&2\nexit 8") << QList<QVariantMap>{};
        QTest::newRow("no nmcli") << QString() << QList<QVariantMap>{};
    }

    void listsThroughNmcli()
    {
        QFETCH(QString, nmcli);
        QFETCH(QList<QVariantMap>, expected);
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        const QString record = bin.filePath(QStringLiteral("calls"));
        qputenv("ORVELPATH_TEST_NMCLI_RECORD", record.toUtf8());
        // Under any locale but C the script exits before printing, and the first row would miss
        // its connection.
        if (!nmcli.isEmpty())
            QVERIFY(writeStandInScript(bin.filePath(QStringLiteral("nmcli")),
                recordArgumentsInto(QStringLiteral("ORVELPATH_TEST_NMCLI_RECORD"))
                    + QStringLiteral("[ \"$LC_ALL\" = C ] || exit 9\n") + nmcli));
        // Declared after `bin`, so it is destroyed first and PATH is restored before the folder is
        // deleted.
        SearchPath path(bin.path());

        QCOMPARE(ProxyConfTool::networkServicesList(), expected);
        const QList<QStringList> oneCall{{QStringLiteral("-t"), QStringLiteral("-f"),
            QStringLiteral("UUID,NAME,ACTIVE"), QStringLiteral("connection"), QStringLiteral("show")}};
        if (!nmcli.isEmpty())
            QCOMPARE(readRecordedArguments(record), oneCall);
    }
};

QTEST_GUILESS_MAIN(TestProxyConfTool)
#include "tst_proxyconftool.moc"
