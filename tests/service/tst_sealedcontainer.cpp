/*
 * Checks sealContainer() and openContainer() against a fixed byte layout and against the openssl
 * program. The layout is 2 header bytes, an 8-byte encryption salt, an 8-byte HMAC salt, a 16-byte
 * IV, the AES-256-CBC ciphertext and a 32-byte HMAC-SHA256 over everything before it; hence the
 * offsets 2, 10, 18 and 34 and the 66 bytes of overhead. The helpers seal plaintexts, sign altered
 * containers again or build the format on the command line, and the slots open the results in both
 * directions. Slots with a _data partner run once for each of its rows.
 */
#include "platform/Crypto.h"
#include "service/SealedContainer.h"

#include <QProcess>
#include <QtTest>

namespace {

const QString kPassword = QStringLiteral("t3stPassw0rdOf24Letters0");

// Repeats the alphabet, so index 26 is 'a' again; length 0 gives an empty array.
QByteArray plaintextOf(int length)
{
    QByteArray text;
    for (int i = 0; i < length; ++i)
        text.append(char('a' + i % 26));
    return text;
}

// Ends the whole test program on failure, because QVERIFY returns without a value and cannot be
// used in a function that returns one.
QByteArray sealed(const QByteArray& plaintext, const QString& password = kPassword)
{
    const Result<QByteArray, ContainerError> container = sealContainer(plaintext, password);
    if (!container)
        qFatal("sealing failed: %s", qPrintable(container.error().description()));
    return container.value();
}

// A copy of the container whose signed part is replaced and signed again with the right HMAC key,
// as only a holder of the password could do.
QByteArray resigned(const QByteArray& container, const QByteArray& signedPart)
{
    // Salt offset, iteration count and key length must match what openContainer() uses, or the
    // result fails as HmacMismatch before its padding is looked at. The container must have been
    // sealed with kPassword.
    const QByteArray hmacKey = Crypto::pbkdf2HmacSha1(kPassword.toUtf8(), container.mid(10, 8), 10000, 32).value();
    return signedPart + Crypto::hmacSha256(hmacKey, signedPart);
}

// Runs the openssl command line; the test fails when it does not exit cleanly.
QByteArray openssl(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted())
        qFatal("cannot run openssl (package openssl)");
    process.write(input);
    // Sends end-of-file to openssl; enc and dgst read their input until then and would otherwise
    // keep waiting until the timeout below.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("openssl %s failed: %s", qPrintable(arguments.join(u' ')), process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

// Password and salt travel as hex, so zero bytes and UTF-8 sequences survive as command-line
// arguments. With -binary the output is the 32 raw key bytes.
QByteArray opensslKey(const QString& password, const QByteArray& salt)
{
    return openssl({QStringLiteral("kdf"), QStringLiteral("-binary"), QStringLiteral("-keylen"), QStringLiteral("32"),
        QStringLiteral("-kdfopt"), QStringLiteral("digest:SHA1"), QStringLiteral("-kdfopt"),
        QStringLiteral("hexpass:") + QString::fromLatin1(password.toUtf8().toHex()), QStringLiteral("-kdfopt"),
        QStringLiteral("hexsalt:") + QString::fromLatin1(salt.toHex()), QStringLiteral("-kdfopt"),
        QStringLiteral("iter:10000"), QStringLiteral("PBKDF2")});
}

QByteArray opensslHmac(const QByteArray& key, const QByteArray& data)
{
    return openssl({QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-mac"), QStringLiteral("HMAC"),
                       QStringLiteral("-macopt"), QStringLiteral("hexkey:") + QString::fromLatin1(key.toHex()),
                       QStringLiteral("-binary")},
        data);
}

// Giving key and IV directly keeps enc from deriving a key of its own and from writing a salt
// header before the ciphertext. Without padding, the data must be whole 16-byte blocks.
QByteArray opensslAes(
    bool encrypt, const QByteArray& key, const QByteArray& iv, const QByteArray& data, bool padding = true)
{
    QStringList arguments{QStringLiteral("enc"), encrypt ? QStringLiteral("-e") : QStringLiteral("-d"),
        QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"), QString::fromLatin1(key.toHex()), QStringLiteral("-iv"),
        QString::fromLatin1(iv.toHex())};
    if (!padding)
        arguments << QStringLiteral("-nopad");
    return openssl(arguments, data);
}

// A container made by the command line alone, from the byte layout.
QByteArray opensslContainer(const QByteArray& plaintext, const QString& password, bool padding = true)
{
    // One call supplies all random fields: bytes 0-7, 8-15 and 16-31.
    const QByteArray random = openssl({QStringLiteral("rand"), QStringLiteral("32")});
    const QByteArray encryptionSalt = random.left(8);
    const QByteArray hmacSalt = random.mid(8, 8);
    const QByteArray iv = random.mid(16, 16);
    const QByteArray header = QByteArray("\x03\x01", 2) + encryptionSalt + hmacSalt + iv;
    const QByteArray signedPart
        = header + opensslAes(true, opensslKey(password, encryptionSalt), iv, plaintext, padding);
    // The HMAC is taken over header and ciphertext, after encryption, with a key derived from the
    // second salt.
    return signedPart + opensslHmac(opensslKey(password, hmacSalt), signedPart);
}

} // namespace

// Lets the enum travel through a test data column; it must stand at global scope, before the class
// uses it.
Q_DECLARE_METATYPE(ContainerError::Kind)

class TestSealedContainer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // PKCS#7 adds 1 to 16 bytes, so the ciphertext has length / 16 + 1 blocks: 15 bytes give one
    // block, 16 give two, and 100 give 7 * 16 = 112.
    void sizesFollowTheLayout_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("ciphertextLength");
        QTest::newRow("empty") << 0 << 16;
        QTest::newRow("one byte") << 1 << 16;
        QTest::newRow("one block less one") << 15 << 16;
        QTest::newRow("one block: a full block of padding") << 16 << 32;
        QTest::newRow("100 bytes") << 100 << 112;
        QTest::newRow("2 KB") << 2048 << 2064;
    }

    void sizesFollowTheLayout()
    {
        QFETCH(int, length);
        QFETCH(int, ciphertextLength);
        const QByteArray plaintext = plaintextOf(length);
        const QByteArray container = sealed(plaintext);
        // An empty plaintext therefore gives 34 + 16 + 32 = 82 bytes.
        QCOMPARE(container.size(), 34 + ciphertextLength + 32);
        QCOMPARE(container.at(0), '\x03');
        QCOMPARE(container.at(1), '\x01');
        // Very short plaintexts are exempt: the empty one is contained in any array, and a single
        // byte can turn up by chance.
        QVERIFY(!container.contains(plaintext) || plaintext.size() < 4);
        const Result<QByteArray, ContainerError> opened = openContainer(container, kPassword);
        QVERIFY(opened);
        QCOMPARE(opened.value(), plaintext);
    }

    // Compares field by field, so that one constant salt or IV is noticed even when the others
    // vary. The slice from 34 on holds ciphertext and HMAC together.
    void everySealHasFreshSaltsAndIv()
    {
        const QByteArray plaintext = plaintextOf(100);
        const QByteArray first = sealed(plaintext);
        const QByteArray second = sealed(plaintext);
        QVERIFY(first.mid(2, 8) != second.mid(2, 8));
        QVERIFY(first.mid(10, 8) != second.mid(10, 8));
        QVERIFY(first.mid(18, 16) != second.mid(18, 16));
        QVERIFY(first.mid(34) != second.mid(34));
        QCOMPARE(openContainer(first, kPassword).value(), plaintext);
        QCOMPARE(openContainer(second, kPassword).value(), plaintext);
    }

    void damagedOrForeignContainersFail_data()
    {
        QTest::addColumn<QByteArray>("container");
        QTest::addColumn<QString>("password");
        QTest::addColumn<ContainerError::Kind>("kind");

        using K = ContainerError::Kind;
        // 100 bytes seal to 34 + 112 + 32 = 178 bytes, with the ciphertext at 34-145 and the HMAC
        // at 146-177. The offsets in the rows below rest on this.
        const QByteArray good = sealed(plaintextOf(100));
        // Flips the lowest bit of one byte in a copy and leaves good as it is for the other rows.
        const auto flipped = [&good](int offset) {
            QByteArray copy = good;
            copy[offset] = char(copy.at(offset) ^ 0x01);
            return copy;
        };
        QTest::newRow("one ciphertext byte changed") << flipped(40) << kPassword << K::HmacMismatch;
        QTest::newRow("one HMAC byte changed") << flipped(good.size() - 1) << kPassword << K::HmacMismatch;
        // Salts and IV are covered by the HMAC as well, so a change to them is reported as a
        // mismatch and not as a padding error.
        QTest::newRow("encryption salt changed") << flipped(2) << kPassword << K::HmacMismatch;
        QTest::newRow("IV changed") << flipped(20) << kPassword << K::HmacMismatch;
        QTest::newRow("another password") << good << QStringLiteral("t3stPassw0rdOf24Letters1") << K::HmacMismatch;
        // Drops the last cipher block and puts the old HMAC back: 178 - 48 + 32 = 162 bytes.
        // Length and block size still fit, so only the HMAC can reveal the cut.
        QTest::newRow("last block cut off")
            << good.left(good.size() - 48) + good.right(32) << kPassword << K::HmacMismatch;
        QTest::newRow("first byte 0x02") << QByteArray(1, '\x02') + good.mid(1) << kPassword << K::UnknownHeader;
        QTest::newRow("second byte 0x00")
            << good.left(1) + QByteArray(1, '\x00') + good.mid(2) << kPassword << K::NotPasswordBased;
        QTest::newRow("20 bytes") << good.left(20) << kPassword << K::TooShort;
        QTest::newRow("40 bytes") << good.left(40) << kPassword << K::TooShort;
        // The shortest length that gets past the size check is 34 + 32 = 66.
        QTest::newRow("one byte less than header and HMAC") << good.left(65) << kPassword << K::TooShort;
        QTest::newRow("nothing") << QByteArray() << kPassword << K::TooShort;
        QTest::newRow("only the version") << good.left(1) << kPassword << K::TooShort;
        // Signs the first 145 bytes, which leaves 111 bytes of ciphertext, one short of seven
        // blocks. The right HMAC is needed to reach the check after it.
        QTest::newRow("signed ciphertext that is no whole block")
            << resigned(good, good.left(good.size() - 33)) << kPassword << K::BadPadding;
        // Header plus HMAC is exactly 66 bytes, long enough and authentic, yet there is no block
        // that could hold padding.
        QTest::newRow("signed empty ciphertext") << resigned(good, good.left(34)) << kPassword << K::BadPadding;
        QTest::newRow("no password") << good << QString() << K::EmptyPassword;
    }

    void damagedOrForeignContainersFail()
    {
        QFETCH(QByteArray, container);
        QFETCH(QString, password);
        QFETCH(ContainerError::Kind, kind);
        const Result<QByteArray, ContainerError> opened = openContainer(container, password);
        QVERIFY(!opened);
        QCOMPARE(opened.error().kind(), kind);
        QVERIFY(!opened.error().description().isEmpty());
    }

    void anEmptyPasswordSealsNothing()
    {
        const Result<QByteArray, ContainerError> container = sealContainer("secret", QString());
        QVERIFY(!container);
        QCOMPARE(container.error().kind(), ContainerError::Kind::EmptyPassword);
        QVERIFY(container.error().description().contains(QLatin1String("data password")));
    }

    void theCommandLineOpensOurContainers_data()
    {
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<QString>("password");
        QTest::newRow("empty") << QByteArray() << kPassword;
        QTest::newRow("one block") << plaintextOf(16) << kPassword;
        QTest::newRow("2 KB") << plaintextOf(2048) << kPassword;
        // The explicit length keeps the leading zero byte from ending the text, and the password
        // shows that both sides derive keys from UTF-8.
        QTest::newRow("binary, with a password that is not ASCII")
            << QByteArray("\x00\xff\x10 json", 8) << QStringLiteral("pässwört-東京");
    }

    // Goes through the steps of a reader: split off the HMAC, derive both keys from their salts,
    // compare the HMAC, then decrypt.
    void theCommandLineOpensOurContainers()
    {
        QFETCH(QByteArray, plaintext);
        QFETCH(QString, password);
        const QByteArray container = sealed(plaintext, password);
        const QByteArray signedPart = container.left(container.size() - 32);
        const QByteArray encryptionKey = opensslKey(password, container.mid(2, 8));
        const QByteArray hmacKey = opensslKey(password, container.mid(10, 8));
        QCOMPARE(encryptionKey.size(), 32);
        QCOMPARE(opensslHmac(hmacKey, signedPart), container.right(32));
        // Taking 66 from the size leaves the ciphertext alone: a 16-byte plaintext makes 98 bytes,
        // 32 of them ciphertext.
        QCOMPARE(opensslAes(false, encryptionKey, container.mid(18, 16), container.mid(34, container.size() - 66)),
            plaintext);
    }

    void weOpenContainersOfTheCommandLine_data()
    {
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<QString>("password");
        QTest::newRow("JSON") << QByteArray("{\"token\":\"abc\",\"token_expires\":1}") << kPassword;
        QTest::newRow("one block") << plaintextOf(16) << QStringLiteral("pässwört");
        QTest::newRow("empty") << QByteArray() << kPassword;
    }

    void weOpenContainersOfTheCommandLine()
    {
        QFETCH(QByteArray, plaintext);
        QFETCH(QString, password);
        const QByteArray container = opensslContainer(plaintext, password);
        // The integer division counts full blocks and the 1 adds the padded one: the 33 bytes of
        // JSON give 66 + 16 * 3 = 114.
        QCOMPARE(container.size(), 66 + 16 * (plaintext.size() / 16 + 1));
        const Result<QByteArray, ContainerError> opened = openContainer(container, password);
        // The error is read only when opening failed, as the message may be evaluated on success
        // too.
        QVERIFY2(opened, opened ? "" : qPrintable(opened.error().description()));
        QCOMPARE(opened.value(), plaintext);
    }

    void aSignedContainerWithBadPaddingFails()
    {
        // Sixteen zero bytes encrypted without padding: authentic, but the last byte is no
        // valid PKCS#7 padding length.
        const QByteArray container = opensslContainer(QByteArray(16, '\0'), kPassword, false);
        // One block only; with padding there would be two, so this confirms that -nopad took
        // effect.
        QCOMPARE(container.size(), 66 + 16);
        const Result<QByteArray, ContainerError> opened = openContainer(container, kPassword);
        QVERIFY(!opened);
        QCOMPARE(opened.error().kind(), ContainerError::Kind::BadPadding);
    }
};

QTEST_GUILESS_MAIN(TestSealedContainer)
#include "tst_sealedcontainer.moc"
