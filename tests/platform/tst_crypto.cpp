/*
 * Checks the Crypto helpers against known digests and key-derivation results, and checks AES by
 * encrypting and decrypting again. Helpers that can fail return an optional, so refused input
 * shows up as an absent value.
 */
#include "platform/Crypto.h"

#include <QtTest>

class TestCrypto : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void digestsMatchKnownValues()
    {
        QCOMPARE(Crypto::sha1("abc").toHex(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
        QCOMPARE(Crypto::sha1({}).toHex(), QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
        // RFC 4231, test case 2.
        QCOMPARE(Crypto::hmacSha256("Jefe", "what do ya want for nothing?").toHex(),
                 QByteArray("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    }

    void pbkdf2MatchesRfc6070()
    {
        const auto key = Crypto::pbkdf2HmacSha1("password", "salt", 4096, 20);
        QVERIFY(key);
        QCOMPARE(key->toHex(), QByteArray("4b007901b765489abead49d926f721d065a429c1"));
    }

    void aesCbcRoundTripsAndRejectsBadInput()
    {
        const QByteArray key(32, 'k');
        const QByteArray iv(16, 'i');
        // The lengths sit on both sides of the 16-byte block size and include empty input.
        for (int length : {0, 1, 15, 16, 17, 100}) {
            const QByteArray plain(length, 'p');
            const auto cipher = Crypto::aes256CbcEncrypt(key, iv, plain);
            QVERIFY(cipher);
            // Padding adds 1 to 16 bytes, so 15 bytes become 16, but 16 become 32 and 0 become 16.
            QCOMPARE(cipher->size(), 16 * (length / 16 + 1));
            QCOMPARE(Crypto::aes256CbcDecrypt(key, iv, *cipher), plain);
        }
        // AES-256 needs a 32-byte key, so 16 bytes are refused.
        QVERIFY(!Crypto::aes256CbcEncrypt(QByteArray(16, 'k'), iv, "x"));
        // Padded ciphertext is a non-zero multiple of 16 bytes, which rules out both 15 bytes and
        // none.
        QVERIFY(!Crypto::aes256CbcDecrypt(key, iv, QByteArray(15, 'c')));
        QVERIFY(!Crypto::aes256CbcDecrypt(key, iv, {}));
        const auto cipher = Crypto::aes256CbcEncrypt(key, iv, "some plaintext");
        // A wrong key can by chance still leave valid-looking padding, so either no value or a
        // different text passes.
        QVERIFY(!Crypto::aes256CbcDecrypt(QByteArray(32, 'x'), iv, *cipher).has_value()
                || Crypto::aes256CbcDecrypt(QByteArray(32, 'x'), iv, *cipher) != QByteArray("some plaintext"));
    }

    void randomBytesAreFresh()
    {
        const auto a = Crypto::randomBytes(16);
        const auto b = Crypto::randomBytes(16);
        QVERIFY(a && b);
        QCOMPARE(a->size(), 16);
        QVERIFY(*a != *b);
        // Asking for zero bytes succeeds with an empty array, which differs from an absent value.
        QCOMPARE(Crypto::randomBytes(0), QByteArray());
    }

    void constantTimeEquals()
    {
        QVERIFY(Crypto::constantTimeEquals("abc", "abc"));
        QVERIFY(!Crypto::constantTimeEquals("abc", "abd"));
        QVERIFY(!Crypto::constantTimeEquals("abc", "ab"));
    }
};

QTEST_GUILESS_MAIN(TestCrypto)
#include "tst_crypto.moc"
