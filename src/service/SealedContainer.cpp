/*
 * Seals bytes under a password and opens them again. Sealing draws the salts and the IV, derives
 * one key for encryption and one for the HMAC, encrypts, and signs header and ciphertext together.
 * Opening runs the other way: header and length checks first, then the HMAC, and decryption only
 * after it has matched. A step that fails ends the call with a kind of its own.
 */
#include "SealedContainer.h"

#include "platform/Crypto.h"

namespace {

constexpr char kVersion = 0x03;
constexpr char kPasswordOption = 0x01;
constexpr int kSaltSize = 8;
constexpr int kIvSize = 16;
// 2 + 8 + 8 + 16 = 34 bytes. With one padding block of 16 and the HMAC of 32, sealing an empty
// plaintext gives 82 bytes.
constexpr int kHeaderSize = 2 + kSaltSize + kSaltSize + kIvSize;
constexpr int kHmacSize = 32;
constexpr int kKeySize = 32;
// The count is not stored in the container. Changing it changes the derived HMAC key, so
// containers sealed before would fail with HmacMismatch.
constexpr int kIterations = 10000;

using Sealed = Result<QByteArray, ContainerError>;

Sealed failure(ContainerError::Kind kind)
{
    return Sealed::failure(ContainerError(kind));
}

std::optional<QByteArray> deriveKey(const QString& password, const QByteArray& salt)
{
    // Both keys come from the same password; only the salt passed in sets them apart.
    return Crypto::pbkdf2HmacSha1(password.toUtf8(), salt, kIterations, kKeySize);
}

} // namespace

QString ContainerError::description() const
{
    switch (m_kind) {
    case Kind::EmptyPassword:
        return QStringLiteral("the data password of this build is empty; containers are neither sealed nor opened "
                              "without one");
    case Kind::UnknownHeader:
        return QStringLiteral("unknown container header");
    case Kind::NotPasswordBased:
        return QStringLiteral("the container was not made with a password");
    case Kind::TooShort:
        return QStringLiteral("the container is too short");
    case Kind::HmacMismatch:
        return QStringLiteral("HMAC mismatch: wrong password or damaged data");
    case Kind::BadPadding:
        return QStringLiteral("the ciphertext does not decrypt to validly padded data");
    case Kind::RandomSourceFailed:
        return QStringLiteral("the system's secure random source failed");
    case Kind::KeyDerivationFailed:
        return QStringLiteral("the key derivation failed");
    case Kind::EncryptionFailed:
        return QStringLiteral("the encryption failed");
    }
    return {};
}

Sealed sealContainer(const QByteArray& plaintext, const QString& password)
{
    if (password.isEmpty())
        return failure(ContainerError::Kind::EmptyPassword);
    // One draw of 32 bytes is cut into three parts that do not overlap: bytes 0 to 7, 8 to 15, and
    // 16 to 31.
    const std::optional<QByteArray> random = Crypto::randomBytes(kSaltSize + kSaltSize + kIvSize);
    if (!random)
        return failure(ContainerError::Kind::RandomSourceFailed);
    const QByteArray encryptionSalt = random->left(kSaltSize);
    const QByteArray hmacSalt = random->mid(kSaltSize, kSaltSize);
    const QByteArray iv = random->right(kIvSize);

    const std::optional<QByteArray> encryptionKey = deriveKey(password, encryptionSalt);
    const std::optional<QByteArray> hmacKey = deriveKey(password, hmacSalt);
    if (!encryptionKey || !hmacKey)
        return failure(ContainerError::Kind::KeyDerivationFailed);
    const std::optional<QByteArray> ciphertext = Crypto::aes256CbcEncrypt(*encryptionKey, iv, plaintext);
    if (!ciphertext)
        return failure(ContainerError::Kind::EncryptionFailed);

    QByteArray container;
    container.reserve(kHeaderSize + ciphertext->size() + kHmacSize);
    // openContainer() reads by fixed offsets, so this order must stay: version at 0, option at 1,
    // the salts at 2 and 10, the IV at 18, the ciphertext from 34.
    container.append(kVersion).append(kPasswordOption).append(encryptionSalt).append(hmacSalt).append(iv);
    container.append(*ciphertext);
    // The HMAC is computed before append() runs, so it covers everything but its own bytes.
    container.append(Crypto::hmacSha256(*hmacKey, container));
    return container;
}

Sealed openContainer(const QByteArray& container, const QString& password)
{
    if (password.isEmpty())
        return failure(ContainerError::Kind::EmptyPassword);
    // The size guards keep at() in range and let short input through to the length check: an empty
    // container ends as TooShort, a single wrong byte as UnknownHeader.
    if (!container.isEmpty() && container.at(0) != kVersion)
        return failure(ContainerError::Kind::UnknownHeader);
    if (container.size() > 1 && container.at(1) != kPasswordOption)
        return failure(ContainerError::Kind::NotPasswordBased);
    // From here on at least 34 + 32 = 66 bytes are present, so each slice below lies within the
    // container.
    if (container.size() < kHeaderSize + kHmacSize)
        return failure(ContainerError::Kind::TooShort);

    const QByteArray encryptionSalt = container.mid(2, kSaltSize);
    const QByteArray hmacSalt = container.mid(2 + kSaltSize, kSaltSize);
    const QByteArray iv = container.mid(2 + 2 * kSaltSize, kIvSize);
    // Header and ciphertext without the HMAC: of 82 bytes these are the first 50, and the
    // ciphertext is the 16 from offset 34.
    const QByteArray signedPart = container.first(container.size() - kHmacSize);

    const std::optional<QByteArray> hmacKey = deriveKey(password, hmacSalt);
    if (!hmacKey)
        return failure(ContainerError::Kind::KeyDerivationFailed);
    // A wrong password is noticed here, because it derives another HMAC key.
    if (!Crypto::constantTimeEquals(Crypto::hmacSha256(*hmacKey, signedPart), container.last(kHmacSize)))
        return failure(ContainerError::Kind::HmacMismatch);

    // Only an authenticated container gets this far, so the second derivation is not spent on
    // damaged or forged input.
    const std::optional<QByteArray> encryptionKey = deriveKey(password, encryptionSalt);
    if (!encryptionKey)
        return failure(ContainerError::Kind::KeyDerivationFailed);
    std::optional<QByteArray> plaintext = Crypto::aes256CbcDecrypt(*encryptionKey, iv, signedPart.sliced(kHeaderSize));
    // The HMAC has matched by now, so this kind does not stand for a mistyped password.
    if (!plaintext)
        return failure(ContainerError::Kind::BadPadding);
    return std::move(*plaintext);
}
