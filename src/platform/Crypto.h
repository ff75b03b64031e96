#pragma once

#include <QByteArray>

#include <optional>

// The cryptographic primitives the client needs, on OpenSSL's libcrypto.
namespace Crypto {

[[nodiscard]] QByteArray sha1(const QByteArray& data);
[[nodiscard]] QByteArray sha256(const QByteArray& data);
[[nodiscard]] QByteArray hmacSha256(const QByteArray& key, const QByteArray& data);

// Bytes from the system's secure random source; none if it fails.
[[nodiscard]] std::optional<QByteArray> randomBytes(int count);

// PBKDF2 with HMAC-SHA1 as its pseudo-random function.
[[nodiscard]] std::optional<QByteArray> pbkdf2HmacSha1(const QByteArray& password, const QByteArray& salt,
                                                       int iterations, int keyLength);

// AES-256 in CBC mode with PKCS#7 padding; a 32-byte key and a 16-byte IV. Decryption gives none
// for a wrong key length, a ciphertext that is not whole blocks, or bad padding.
[[nodiscard]] std::optional<QByteArray> aes256CbcEncrypt(const QByteArray& key, const QByteArray& iv,
                                                         const QByteArray& plaintext);
[[nodiscard]] std::optional<QByteArray> aes256CbcDecrypt(const QByteArray& key, const QByteArray& iv,
                                                         const QByteArray& ciphertext);

// Compares in time that depends on the length only.
[[nodiscard]] bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

} // namespace Crypto
