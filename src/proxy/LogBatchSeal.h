#pragma once

#include <QByteArray>

#include <optional>

// The sealed form of a batch of log entries on its way to the log-collection service:
// encrypt-then-MAC with two keys derived from the build's encryption key.
//
//   encryption key      = HMAC-SHA256(encryption key of the build, "orvelpath log batch encryption")
//   authentication key  = HMAC-SHA256(encryption key of the build, "orvelpath log batch authentication")
//   sealed batch        = "OPL1" | IV (16 random bytes) | AES-256-CBC, PKCS#7 ciphertext of the JSON
//                         | HMAC-SHA256(authentication key, "OPL1" | IV | ciphertext)
//
// The collector checks the tag first (in constant time) and only then decrypts.
namespace LogBatchSeal {

inline constexpr char magic[] = "OPL1";
inline constexpr int magicSize = 4;
inline constexpr int ivSize = 16;
inline constexpr int tagSize = 32;

[[nodiscard]] QByteArray encryptionKey(const QByteArray& buildKey);
[[nodiscard]] QByteArray authenticationKey(const QByteArray& buildKey);

// None when the system's random source or the cipher fails.
[[nodiscard]] std::optional<QByteArray> seal(const QByteArray& buildKey, const QByteArray& plaintext);

} // namespace LogBatchSeal
