/*
 * Wraps OpenSSL calls so that they take and return QByteArray. Each function sizes its output
 * buffer first and lets the library write straight into it. Where a result is optional, bad
 * arguments and library failures both give none. Encryption and decryption share one routine and
 * differ only in a flag and a check on the ciphertext.
 */
#include "Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

namespace {

const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

unsigned char* bytes(QByteArray& data)
{
    // data() detaches the array first, so writing through this pointer cannot change another copy
    // that shares the buffer.
    return reinterpret_cast<unsigned char*>(data.data());
}

struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

std::optional<QByteArray> aes256Cbc(const QByteArray& key, const QByteArray& iv, const QByteArray& input, bool encrypt)
{
    // OpenSSL takes bare pointers and reads the full key and IV from them, so shorter arrays would
    // be read past their end.
    if (key.size() != 32 || iv.size() != 16)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!context
        || EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, bytes(key), bytes(iv), encrypt ? 1 : 0) != 1)
        return std::nullopt;

    // Padding adds 1 to 16 bytes, so one spare block is enough: 5 bytes become 16, and 32 become
    // 48.
    QByteArray output(input.size() + 16, Qt::Uninitialized);
    int written = 0;
    if (EVP_CipherUpdate(context.get(), bytes(output), &written, bytes(input), int(input.size())) != 1)
        return std::nullopt;
    int last = 0;
    // The final call writes the padded last block when encrypting, and checks and removes the
    // padding when decrypting. It continues after the bytes already written, and the two counts
    // together give the true length.
    if (EVP_CipherFinal_ex(context.get(), bytes(output) + written, &last) != 1)
        return std::nullopt;
    output.truncate(written + last);
    return output;
}

} // namespace

QByteArray Crypto::sha1(const QByteArray& data)
{
    QByteArray digest(SHA_DIGEST_LENGTH, Qt::Uninitialized);
    SHA1(bytes(data), size_t(data.size()), bytes(digest));
    return digest;
}

QByteArray Crypto::sha256(const QByteArray& data)
{
    QByteArray digest(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    SHA256(bytes(data), size_t(data.size()), bytes(digest));
    return digest;
}

QByteArray Crypto::hmacSha256(const QByteArray& key, const QByteArray& data)
{
    // The buffer fits the largest digest OpenSSL has and is then cut to the length reported, 32
    // bytes for SHA-256.
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()), bytes(data), size_t(data.size()), bytes(digest), &length);
    digest.truncate(int(length));
    return digest;
}

std::optional<QByteArray> Crypto::randomBytes(int count)
{
    if (count < 0)
        return std::nullopt;
    QByteArray output(count, Qt::Uninitialized);
    // A count of 0 gives an empty array, which is distinct from none.
    if (count > 0 && RAND_bytes(bytes(output), count) != 1)
        return std::nullopt;
    return output;
}

std::optional<QByteArray> Crypto::pbkdf2HmacSha1(const QByteArray& password, const QByteArray& salt, int iterations,
                                                 int keyLength)
{
    if (iterations < 1 || keyLength < 1)
        return std::nullopt;
    QByteArray key(keyLength, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), bytes(salt), int(salt.size()), iterations,
                          EVP_sha1(), keyLength, bytes(key))
        != 1)
        return std::nullopt;
    return key;
}

std::optional<QByteArray> Crypto::aes256CbcEncrypt(const QByteArray& key, const QByteArray& iv,
                                                   const QByteArray& plaintext)
{
    return aes256Cbc(key, iv, plaintext, true);
}

std::optional<QByteArray> Crypto::aes256CbcDecrypt(const QByteArray& key, const QByteArray& iv,
                                                   const QByteArray& ciphertext)
{
    if (ciphertext.isEmpty() || ciphertext.size() % 16 != 0)
        return std::nullopt;
    return aes256Cbc(key, iv, ciphertext, false);
}

bool Crypto::constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // Different lengths return at once; the contents are compared only when the sizes match, so
    // CRYPTO_memcmp stays within both arrays.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}
