/*
 * Checks the way between a ServerProfile and its ss or ssr link in both directions, along with the
 * helpers underneath: URL-safe base64, LinkURL, and the search for links in free text. ssLink()
 * and ssrLink() encode hand-written payloads, so the parser can be tested without shareURL().
 * parse() turns text into a LinkURL and then into a dictionary, from which
 * ServerProfile::fromDictionary() builds a profile. Refused links also have side effects to check,
 * a notification or a system log line, and their recorders must exist before the parse starts.
 */
#include "platform/NotificationCenter.h"
#include "proxy/ProxyDefaults.h"
#include "proxy/ServerProfile.h"
#include "proxy/ShareLinks.h"
#include "support/TestEnvironment.h"

#include <QtTest>

namespace {

// QVERIFY returns without a value and cannot be used in a function that returns one, so text that
// is no URL ends the test program here.
LinkURL url(const QString& text)
{
    const std::optional<LinkURL> parsed = LinkURL::fromString(text);
    if (!parsed)
        qFatal("not a URL: %s", qPrintable(text));
    return *parsed;
}

// Since url() insists on a valid URL, an empty result here means that parseServerURL() refused the
// link, not that the text failed earlier.
std::optional<QVariantMap> parse(const QString& text)
{
    return parseServerURL(url(text));
}

QString ssLink(const QString& plain)
{
    QByteArray base64 = plain.toUtf8().toBase64();
    while (base64.endsWith('='))
        base64.chop(1);
    return QStringLiteral("ss://") + QString::fromLatin1(base64);
}

// Encodes the payload as a whole. The password and the query values inside it have a base64 layer
// of their own, which the caller must already have applied.
QString ssrLink(const QString& decoded)
{
    return QStringLiteral("ssr://") + encodeURLSafeBase64(decoded);
}

ServerProfile ssrProfile()
{
    ServerProfile profile;
    profile.serverHost = QStringLiteral("jp1.example.net");
    profile.serverPort = 65535;
    profile.method = QStringLiteral("chacha20-ietf");
    profile.password = QStringLiteral("p:a@s/s?=&w 密码");
    profile.ssrProtocol = QStringLiteral("auth_aes128_md5");
    profile.ssrProtocolParam = QStringLiteral("32:abc");
    profile.ssrObfs = QStringLiteral("tls1.2_ticket_auth");
    profile.ssrObfsParam = QStringLiteral("cdn.example.com");
    profile.remark = QStringLiteral("东京 1 & more=");
    profile.ssrGroup = QStringLiteral("Group/A?");
    return profile;
}

// Collects the posts of one notification name while it lives.
class PostRecorder
{
public:
    // The callback holds a pointer to this object, so a recorder has to stay where it was created.
    // posts is declared before m_token and therefore exists by the time the observer is
    // registered.
    explicit PostRecorder(const QString& name)
        : m_token(NotificationCenter::defaultCenter().addObserver(
            name, [this](const Notification& notification) { posts << notification.userInfo; }))
    {}
    // The destructor body runs before the members are destroyed, so the observer is gone before
    // posts is.
    ~PostRecorder() { NotificationCenter::defaultCenter().removeObserver(m_token); }
    QList<QVariantMap> posts;

private:
    NotificationCenter::Token m_token;
};

} // namespace

class TestShareLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TestHome>();
        registerProxyDefaults();
    }
    void cleanup() { m_home.reset(); }

    void urlSafeBase64_data()
    {
        QTest::addColumn<QString>("encoded");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("two characters get two =") << QStringLiteral("YQ") << QStringLiteral("a");
        QTest::newRow("three characters get one =") << QStringLiteral("YWI") << QStringLiteral("ab");
        QTest::newRow("- stands for +") << QStringLiteral("fn5-") << QStringLiteral("~~~");
        QTest::newRow("_ stands for /") << QStringLiteral("Pz8_") << QStringLiteral("???");
        QTest::newRow("UTF-8") << QStringLiteral("5a-G56CB") << QStringLiteral("密码");
    }

    // The encoder must leave out the padding, and the decoder must manage without it.
    void urlSafeBase64()
    {
        QFETCH(QString, encoded);
        QFETCH(QString, text);
        QCOMPARE(encodeURLSafeBase64(text), encoded);
        QCOMPARE(decodeURLSafeBase64(encoded), std::optional<QString>(text));
    }

    // "/" and "_" both mean 63, and "+" and "-" both mean 62, so one decoder serves both
    // alphabets.
    void decodingTakesTheStandardAlphabetToo()
    {
        QCOMPARE(decodeURLSafeBase64(QStringLiteral("Pz8/fn5+")), std::optional<QString>(QStringLiteral("???~~~")));
    }

    // There are two kinds of failure. Text that is not base64 decodes to an empty string, while
    // valid base64 whose bytes are not UTF-8 gives no value at all. The ssr parser treats the two
    // differently, so they must stay apart.
    void decodingIsStrict_data()
    {
        QTest::addColumn<QString>("encoded");
        QTest::addColumn<bool>("utf8"); // false: bytes that are no UTF-8 give none
        QTest::newRow("a space") << QStringLiteral("YW I") << true;
        QTest::newRow("a line break") << QStringLiteral("YWJj\n") << true;
        // Four characters make "abc"; the fifth carries only six bits, too few for a byte. The
        // whole text is then refused, not just its tail.
        QTest::newRow("one character left over") << QStringLiteral("YWJjZ") << true;
        QTest::newRow("= inside") << QStringLiteral("YQ=jYWJj") << true;
        QTest::newRow("three =") << QStringLiteral("Y===") << true;
        // "_w" decodes to the single byte 0xFF, which never occurs in UTF-8.
        QTest::newRow("not UTF-8") << QStringLiteral("_w") << false;
    }

    void decodingIsStrict()
    {
        QFETCH(QString, encoded);
        QFETCH(bool, utf8);
        const std::optional<QString> decoded = decodeURLSafeBase64(encoded);
        if (utf8)
            QCOMPARE(decoded, std::optional<QString>(QString()));
        else
            QVERIFY(!decoded);
    }

    void theObfuscationChoosesTheLinkKind_data()
    {
        QTest::addColumn<QString>("obfs");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("plain, origin") << QStringLiteral("plain") << QStringLiteral("origin") << QStringLiteral("ss");
        QTest::newRow("plain, any protocol")
            << QStringLiteral("plain") << QStringLiteral("auth_chain_a") << QStringLiteral("ss");
        QTest::newRow("http_simple") << QStringLiteral("http_simple") << QStringLiteral("origin")
                                     << QStringLiteral("ssr");
        QTest::newRow("Plain is not plain")
            << QStringLiteral("Plain") << QStringLiteral("origin") << QStringLiteral("ssr");
    }

    void theObfuscationChoosesTheLinkKind()
    {
        QFETCH(QString, obfs);
        QFETCH(QString, protocol);
        QFETCH(QString, scheme);
        ServerProfile profile;
        profile.serverHost = QStringLiteral("example.com");
        profile.password = QStringLiteral("secret");
        profile.ssrObfs = obfs;
        profile.ssrProtocol = protocol;
        const std::optional<LinkURL> link = profile.shareURL();
        QVERIFY(link);
        QCOMPARE(link->scheme(), scheme);
    }

    void ssrLinksCarryEveryParameterAlsoWhenEmpty()
    {
        ServerProfile profile;
        profile.serverHost = QStringLiteral("1.2.3.4");
        profile.serverPort = 443;
        profile.password = QStringLiteral("pw");
        profile.ssrObfs = QStringLiteral("http_simple");
        const std::optional<LinkURL> link = profile.shareURL();
        QVERIFY(link);
        const std::optional<QString> decoded = decodeURLSafeBase64(link->toString().mid(6));
        QCOMPARE(decoded,
                 std::optional<QString>(QStringLiteral("1.2.3.4:443:origin:aes-128-cfb:http_simple:cHc/"
                                                       "?obfsparam=&protoparam=&remarks=&group=")));
    }

    void anSsrLinkReadsBack()
    {
        const ServerProfile written = ssrProfile();
        const std::optional<LinkURL> link = written.shareURL();
        QVERIFY(link);
        const std::optional<QVariantMap> dictionary = parseServerURL(*link);
        QVERIFY(dictionary);
        // The link carries every field but the id, so the dictionary has ten keys and the two
        // profiles are compared field by field, without their ids.
        QCOMPARE(dictionary->size(), 10);
        QVERIFY(!dictionary->contains(ProfileKeys::Id));
        const ServerProfilePtr read = ServerProfile::fromDictionary(*dictionary);
        QVERIFY(read);
        QCOMPARE(read->serverHost, written.serverHost);
        QCOMPARE(read->serverPort, written.serverPort);
        QCOMPARE(read->method, written.method);
        QCOMPARE(read->password, written.password);
        QCOMPARE(read->ssrProtocol, written.ssrProtocol);
        QCOMPARE(read->ssrProtocolParam, written.ssrProtocolParam);
        QCOMPARE(read->ssrObfs, written.ssrObfs);
        QCOMPARE(read->ssrObfsParam, written.ssrObfsParam);
        QCOMPARE(read->remark, written.remark);
        QCOMPARE(read->ssrGroup, written.ssrGroup);
    }

    // The 12 bytes of "aes-256-cfb:" fill whole base64 groups, so the password starts a new one.
    // "pa>" then encodes to "cGE+" and "s1?" to "czE/", which is how these passwords bring in the
    // special character.
    void anSsLinkReadsBackUnlessItsBase64HoldsASlash_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("readsBack");
        QTest::newRow("letters") << QStringLiteral("secret") << true;
        QTest::newRow("base64 with +") << QStringLiteral("pa>ss") << true;
        QTest::newRow("password with : and @") << QStringLiteral("p:a@ss") << true;
        QTest::newRow("base64 with /") << QStringLiteral("pass1?") << false;
    }

    void anSsLinkReadsBackUnlessItsBase64HoldsASlash()
    {
        QFETCH(QString, password);
        QFETCH(bool, readsBack);
        ServerProfile written;
        written.serverHost = QStringLiteral("example.com");
        written.serverPort = 8388;
        written.method = QStringLiteral("aes-256-cfb");
        written.password = password;
        // An ss link has no place for a remark, which is why only four keys come back below.
        written.remark = QStringLiteral("not carried");
        const std::optional<LinkURL> link = written.shareURL();
        QVERIFY(link);
        QCOMPARE(link->toString(),
                 ssLink(QStringLiteral("aes-256-cfb:") + password + QStringLiteral("@example.com:8388")));

        const std::optional<QVariantMap> dictionary = parseServerURL(*link);
        if (!readsBack) {
            // The host ends at the "/", so only the base64 before it is read.
            QVERIFY(link->host());
            QVERIFY(link->toString().startsWith(QStringLiteral("ss://") + *link->host() + QLatin1Char('/')));
            // What remains before the slash decodes to "aes-256-cfb:pass1", which has no "@" and
            // so names no server.
            QVERIFY(!dictionary);
            return;
        }
        QVERIFY(dictionary);
        QCOMPARE(dictionary->size(), 4);
        QCOMPARE(dictionary->value(ProfileKeys::Method).toString(), written.method);
        QCOMPARE(dictionary->value(ProfileKeys::Password).toString(), written.password);
        QCOMPARE(dictionary->value(ProfileKeys::ServerHost).toString(), written.serverHost);
        QCOMPARE(dictionary->value(ProfileKeys::ServerPort).toLongLong(), 8388);
    }

    void ssLinksInPlainForm_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        QTest::newRow("password with :") << QStringLiteral("ss://aes-256-cfb:pa:ss@example.com:8388")
                                         << QStringLiteral("aes-256-cfb") << QStringLiteral("pa:ss")
                                         << QStringLiteral("example.com") << qint64(8388);
        QTest::newRow("password with @") << QStringLiteral("ss://rc4-md5:p@ss@10.0.0.1:443")
                                         << QStringLiteral("rc4-md5") << QStringLiteral("p@ss")
                                         << QStringLiteral("10.0.0.1") << qint64(443);
        // The password stays "p%41ss" and does not become "pAss"; the capitals in the host stay
        // too.
        QTest::newRow("percent escapes are kept")
            << QStringLiteral("ss://aes-128-cfb:p%41ss@Example.COM:1") << QStringLiteral("aes-128-cfb")
            << QStringLiteral("p%41ss") << QStringLiteral("Example.COM") << qint64(1);
        // Base64 depends on case. QUrl would turn the host into lower case and spoil the payload,
        // so this row guards the text that LinkURL keeps.
        QTest::newRow("upper-case base64 host")
            << ssLink(QStringLiteral("AES-128-CFB:PW@HOST.example:80")) << QStringLiteral("AES-128-CFB")
            << QStringLiteral("PW") << QStringLiteral("HOST.example") << qint64(80);
    }

    void ssLinksInPlainForm()
    {
        QFETCH(QString, link);
        QFETCH(QString, method);
        QFETCH(QString, password);
        QFETCH(QString, host);
        QFETCH(qint64, port);
        const std::optional<QVariantMap> dictionary = parse(link);
        QVERIFY(dictionary);
        QCOMPARE(dictionary->value(ProfileKeys::Method).toString(), method);
        QCOMPARE(dictionary->value(ProfileKeys::Password).toString(), password);
        QCOMPARE(dictionary->value(ProfileKeys::ServerHost).toString(), host);
        QCOMPARE(dictionary->value(ProfileKeys::ServerPort).toLongLong(), port);
    }

    // The port is read like a C number: leading whitespace and a sign are allowed, reading stops
    // at the first other character, no digits give 0, and a value too large stops at the 64-bit
    // maximum. The parser accepts any result; the limit of 0 to 65535 applies only when
    // fromDictionary() builds the profile.
    void portTexts_data()
    {
        QTest::addColumn<QString>("portText");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<bool>("givesProfile");
        QTest::newRow("digits") << QStringLiteral("8388") << qint64(8388) << true;
        QTest::newRow("leading whitespace") << QStringLiteral(" \t8388") << qint64(8388) << true;
        QTest::newRow("plus sign") << QStringLiteral("+443") << qint64(443) << true;
        QTest::newRow("trailing junk") << QStringLiteral("12abc") << qint64(12) << true;
        QTest::newRow("no number") << QStringLiteral("abc") << qint64(0) << true;
        QTest::newRow("empty") << QString() << qint64(0) << true;
        QTest::newRow("65535") << QStringLiteral("65535") << qint64(65535) << true;
        QTest::newRow("65536") << QStringLiteral("65536") << qint64(65536) << false;
        QTest::newRow("negative") << QStringLiteral("-1") << qint64(-1) << false;
        QTest::newRow("beyond 64 bits") << QStringLiteral("99999999999999999999") << std::numeric_limits<qint64>::max()
                                        << false;
    }

    void portTexts()
    {
        QFETCH(QString, portText);
        QFETCH(qint64, port);
        QFETCH(bool, givesProfile);
        // Both kinds of link must read a port alike. The port text sits inside the base64, so
        // spaces and tabs do not clash with the URL syntax.
        const QStringList links{
            ssLink(QStringLiteral("aes-256-cfb:pw@example.com:") + portText),
            ssrLink(QStringLiteral("example.com:") + portText
                    + QStringLiteral(":origin:aes-256-cfb:plain:cHc/?group=Rw")),
        };
        for (const QString& link : links) {
            const std::optional<QVariantMap> dictionary = parse(link);
            // Two links share each row, so the message names the one that failed.
            QVERIFY2(dictionary, qPrintable(link));
            QCOMPARE(dictionary->value(ProfileKeys::ServerPort).toLongLong(), port);
            QCOMPARE(bool(ServerProfile::fromDictionary(*dictionary)), givesProfile);
        }
    }

    // The query is read from left to right, and a later value for a key replaces the earlier one.
    // That holds for a bad value too: "_w" is no UTF-8 and clears the "G" set before it.
    void ssrQueries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("remark");
        QTest::addColumn<QString>("group");
        const QString g = encodeURLSafeBase64(QStringLiteral("G"));
        const QString h = encodeURLSafeBase64(QStringLiteral("H"));
        QTest::newRow("none") << QString() << QString() << QString();
        QTest::newRow("later replaces earlier")
            << QStringLiteral("?group=") + g + QStringLiteral("&group=") + h << QString() << QStringLiteral("H");
        QTest::newRow("pieces without = are skipped")
            << QStringLiteral("?remarks&group=") + g << QString() << QStringLiteral("G");
        QTest::newRow("not UTF-8 unsets the key")
            << QStringLiteral("?group=") + g + QStringLiteral("&group=_w") << QString() << QString();
        QTest::newRow("invalid base64 gives empty text")
            << QStringLiteral("?remarks=a b&group=") + g << QString() << QStringLiteral("G");
        QTest::newRow("unknown keys are ignored")
            << QStringLiteral("?udpport=MQ&remarks=") + g << QStringLiteral("G") << QString();
    }

    void ssrQueries()
    {
        QFETCH(QString, query);
        QFETCH(QString, remark);
        QFETCH(QString, group);
        const QString main = QStringLiteral("host:1:origin:none:plain:cHc");
        // Without a query the "/" is left out as well, so the payload ends with the password.
        const std::optional<QVariantMap> dictionary
            = parse(ssrLink(query.isEmpty() ? main : main + QLatin1Char('/') + query));
        QVERIFY(dictionary);
        // The dictionary has its ten keys whatever the query holds; a parameter that is missing or
        // cleared reads as an empty string.
        QCOMPARE(dictionary->size(), 10);
        QCOMPARE(dictionary->value(ProfileKeys::Password).toString(), QStringLiteral("pw"));
        QCOMPARE(dictionary->value(ProfileKeys::Remark).toString(), remark);
        QCOMPARE(dictionary->value(ProfileKeys::SsrGroup).toString(), group);
    }

    // The password is encoded before it goes into the payload, so its colon does not add a field.
    // Different letters in the other fields would show up any two that were swapped.
    void ssrPasswordsMayHoldColons()
    {
        const std::optional<QVariantMap> dictionary = parse(
            ssrLink(QStringLiteral("h:2:p:m:o:") + encodeURLSafeBase64(QStringLiteral("a:b")) + QStringLiteral("/?x")));
        QVERIFY(dictionary);
        QCOMPARE(dictionary->value(ProfileKeys::ServerHost).toString(), QStringLiteral("h"));
        QCOMPARE(dictionary->value(ProfileKeys::SsrProtocol).toString(), QStringLiteral("p"));
        QCOMPARE(dictionary->value(ProfileKeys::Method).toString(), QStringLiteral("m"));
        QCOMPARE(dictionary->value(ProfileKeys::SsrObfs).toString(), QStringLiteral("o"));
        QCOMPARE(dictionary->value(ProfileKeys::Password).toString(), QStringLiteral("a:b"));
    }

    // The second column tells whether the refusal also posts InvalidQR. Only an ssr payload that
    // is not base64 does so; the other links are refused silently.
    void linksThatDoNotRead_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("notifies");
        QTest::newRow("no host") << QStringLiteral("ss:YWVz") << false;
        QTest::newRow("empty host") << QStringLiteral("ssr:///abc") << false;
        QTest::newRow("another scheme") << QStringLiteral("http://aes:pw@example.com:80") << false;
        // The scheme is compared exactly, although URL schemes ignore case in general.
        QTest::newRow("scheme in capitals") << QStringLiteral("SS://aes:pw@example.com:80") << false;
        QTest::newRow("ss without port") << QStringLiteral("ss://aes-256-cfb:pass@example.com") << false;
        QTest::newRow("ss base64 without port") << ssLink(QStringLiteral("aes-256-cfb:pass@example.com")) << false;
        QTest::newRow("ss without @") << QStringLiteral("ss://aes-256-cfb:example.com:80") << false;
        // The last ":" comes before the "@" here, so no port follows the host.
        QTest::newRow("ss @ after the last :") << ssLink(QStringLiteral("aes:80:pw@host")) << false;
        // "wyg" decodes to the bytes C3 28. C3 opens a two-byte UTF-8 character, but 28 cannot
        // continue one.
        QTest::newRow("ss base64 not UTF-8") << QStringLiteral("ss://wyg") << false;
        // One character is too short for base64 and decodes to an empty string, which is reported.
        // The payload in the next row decodes to no value and is not.
        QTest::newRow("ssr payload not base64") << QStringLiteral("ssr://a") << true;
        QTest::newRow("ssr payload not UTF-8") << QStringLiteral("ssr://_w") << false;
        QTest::newRow("ssr ? first") << ssrLink(QStringLiteral("?h:1:p:m:o:cHc")) << false;
        QTest::newRow("ssr four colons") << ssrLink(QStringLiteral("h:1:p:m:cHc/?group=Rw")) << false;
        QTest::newRow("ssr password not UTF-8") << ssrLink(QStringLiteral("h:1:p:m:o:_w")) << false;
    }

    void linksThatDoNotRead()
    {
        QFETCH(QString, link);
        QFETCH(bool, notifies);
        // The recorder sees only posts made while it lives, so it has to come before the parse.
        PostRecorder invalid(ShareLinkNotifications::InvalidQR);
        QVERIFY(!parse(link));
        if (!notifies) {
            QVERIFY(invalid.posts.isEmpty());
            return;
        }
        QCOMPARE(invalid.posts.size(), 1);
        QCOMPARE(invalid.posts.first(),
                 QVariantMap({{QStringLiteral("urls"), QStringLiteral("配置二维码无效!")},
                              {QStringLiteral("source"), QStringLiteral("qrcode")}}));
    }

    // Each ssr payload that decodes logs one line with the index of its first "?". In the first
    // row the 13 characters of "h:1:p:m:o:cHc" and the "/" come before it, which gives 14. Without
    // a "?" the line shows the largest signed 64-bit number.
    void theQuestionMarkPositionGoesToTheSystemLog_data()
    {
        QTest::addColumn<QString>("decoded");
        QTest::addColumn<QString>("line");
        QTest::newRow("after the main part") << QStringLiteral("h:1:p:m:o:cHc/?group=Rw") << QStringLiteral("14");
        QTest::newRow("none") << QStringLiteral("h:1:p:m:o:cHc") << QStringLiteral("9223372036854775807");
        QTest::newRow("first") << QStringLiteral("?h:1:p:m:o:cHc") << QStringLiteral("0");
    }

    void theQuestionMarkPositionGoesToTheSystemLog()
    {
        QFETCH(QString, decoded);
        QFETCH(QString, line);
        SystemLogRecorder log;
        // Only the log line matters here. The row with the "?" in front is refused as a link and
        // still logs its 0.
        std::ignore = parse(ssrLink(decoded));
        QCOMPARE(log.lines(), QStringList{line});
    }

    // Each match is cut out of the text and the search starts again on what is left. "aabb" first
    // yields the "ab" in the middle, the remaining "a" and "b" join up, and a second "ab" is
    // found. An empty match removes nothing, so the search has to stop there or it would never
    // end.
    void regexMatches_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("matches");
        QTest::newRow("left to right") << QStringLiteral("[0-9]+") << QStringLiteral("a1b22c333")
                                       << QStringList{QStringLiteral("1"), QStringLiteral("22"), QStringLiteral("333")};
        QTest::newRow("the sides of a match are joined") << QStringLiteral("ab") << QStringLiteral("aabb")
                                                         << QStringList{QStringLiteral("ab"), QStringLiteral("ab")};
        QTest::newRow("case-sensitive") << QStringLiteral("ss") << QStringLiteral("SS") << QStringList{};
        // The group is never closed, so the pattern is invalid and yields an empty list instead of
        // an error.
        QTest::newRow("unbalanced pattern") << QStringLiteral("ssr://(") << QStringLiteral("ssr://(x") << QStringList{};
        QTest::newRow("an empty match ends the search")
            << QStringLiteral("x*") << QStringLiteral("abc") << QStringList{};
    }

    void regexMatches()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(QStringList, matches);
        // The test slot has the same name and hides the free function, so the call needs the
        // leading "::".
        QCOMPARE(::regexMatches(pattern, text), matches);
    }

    // The start of the text decides which kind of link is looked for. If it starts with neither
    // scheme, even because of a leading space, the result is a list with one empty string; a known
    // scheme with nothing after it gives an empty list. Callers must tell these two apart.
    void extractServerLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("links");
        QTest::newRow("two ssr links") << QStringLiteral("ssr://abc_-1 ssr://DEF")
                                       << QStringList{QStringLiteral("ssr://abc_-1"), QStringLiteral("ssr://DEF")};
        // Only letters, digits, "-" and "_" belong to a link, so "+" ends the first one and "?"
        // the second.
        QTest::newRow("ss links end at other characters")
            << QStringLiteral("ss://YWVz+/x#ss://Zm9v?")
            << QStringList{QStringLiteral("ss://YWVz"), QStringLiteral("ss://Zm9v")};
        QTest::newRow("ss text skips ssr links")
            << QStringLiteral("ss://a ssr://b") << QStringList{QStringLiteral("ss://a")};
        QTest::newRow("a leading space") << QStringLiteral(" ssr://abc") << QStringList{QString()};
        QTest::newRow("another scheme") << QStringLiteral("https://example.com") << QStringList{QString()};
        QTest::newRow("a scheme alone") << QStringLiteral("ssr://") << QStringList{};
    }

    void extractServerLinks()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, links);
        QCOMPARE(::extractServerLinks(text), links);
    }

    // A link carries its payload where a host name would be, so the text must survive unchanged.
    // The first row has a host of 83 characters, beyond the 63 that a DNS label may have, and the
    // case must stay as it is.
    void linkURLsKeepTheirText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isURL");
        QTest::addColumn<QString>("host"); // "-": none
        QTest::newRow("case and length kept") << QStringLiteral("ssr://") + QString(80, u'Q') + QStringLiteral("abc")
                                              << true << QString(80, u'Q') + QStringLiteral("abc");
        QTest::newRow("host ends at /") << QStringLiteral("ss://YWVz/LTI1") << true << QStringLiteral("YWVz");
        QTest::newRow("host ends at ?") << QStringLiteral("ss://YWVz?x") << true << QStringLiteral("YWVz");
        QTest::newRow("user, password and port")
            << QStringLiteral("ss://m:p:w@Host:80") << true << QStringLiteral("Host");
        // Only host() undoes the escape; toString() still gives "%2B".
        QTest::newRow("escapes undone in the host") << QStringLiteral("ss://YW%2Bz") << true << QStringLiteral("YW+z");
        QTest::newRow("IPv6 literal") << QStringLiteral("ss://m:p@[::1]:80") << true << QStringLiteral("::1");
        QTest::newRow("no authority") << QStringLiteral("ss:YWVz") << true << QStringLiteral("-");
        QTest::newRow("a space") << QStringLiteral("ss://a b") << false << QString();
        QTest::newRow("non-ASCII") << QStringLiteral("ss://é") << false << QString();
        QTest::newRow("a lone %") << QStringLiteral("ss://a%4") << false << QString();
        QTest::newRow("empty") << QString() << false << QString();
    }

    void linkURLsKeepTheirText()
    {
        QFETCH(QString, text);
        QFETCH(bool, isURL);
        QFETCH(QString, host);
        const std::optional<LinkURL> parsed = LinkURL::fromString(text);
        QCOMPARE(bool(parsed), isURL);
        // Text that is no URL has nothing further to compare, so the host column of those rows
        // goes unused.
        if (!parsed)
            return;
        QCOMPARE(parsed->toString(), text);
        // The "-" keeps a URL without a host apart from one whose host is empty.
        QCOMPARE(parsed->host().value_or(QStringLiteral("-")), host);
    }

private:
    std::unique_ptr<TestHome> m_home;
};

QTEST_GUILESS_MAIN(TestShareLinks)
#include "tst_sharelinks.moc"
