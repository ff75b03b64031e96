/*
 * Encrypts a log batch under a fresh IV and appends a tag over all that precedes it, deriving both
 * keys from the build key on each call.
 */
#include "LogBatchSeal.h"

#include "platform/Crypto.h"

QByteArray LogBatchSeal::encryptionKey(const QByteArray& buildKey)
{
    return Crypto::hmacSha256(buildKey, QByteArrayLiteral("orvelpath log batch encryption"));
}

QByteArray LogBatchSeal::authenticationKey(const QByteArray& buildKey)
{
    return Crypto::hmacSha256(buildKey, QByteArrayLiteral("orvelpath log batch authentication"));
}

std::optional<QByteArray> LogBatchSeal::seal(const QByteArray& buildKey, const QByteArray& plaintext)
{
    const std::optional<QByteArray> iv = Crypto::randomBytes(ivSize);
    if (!iv)
        return std::nullopt;
    const std::optional<QByteArray> ciphertext = Crypto::aes256CbcEncrypt(encryptionKey(buildKey), *iv, plaintext);
    if (!ciphertext)
        return std::nullopt;
    QByteArray sealed(magic, magicSize);
    sealed.append(*iv).append(*ciphertext);
    // The tag is computed before the append, so it covers magic, IV and ciphertext: 5 plaintext
    // bytes give 4 + 16 + 16 + 32 = 68.
    sealed.append(Crypto::hmacSha256(authenticationKey(buildKey), sealed));
    return sealed;
}
