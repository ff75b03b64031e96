#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

// The password-based authenticated container that carries the stored records and the service's
// rescue data:
//   version 0x03 | options 0x01 | encryption salt (8) | HMAC salt (8) | IV (16) | ciphertext | HMAC (32)
// The ciphertext is AES-256-CBC with PKCS#7 padding; both keys come from PBKDF2-HMAC-SHA1 over the
// password with 10000 iterations; the HMAC-SHA256 covers everything before it.
class ContainerError {
public:
    enum class Kind {
        EmptyPassword,
        UnknownHeader,
        NotPasswordBased,
        TooShort,
        HmacMismatch,
        BadPadding,
        RandomSourceFailed,
        KeyDerivationFailed,
        EncryptionFailed,
    };

    explicit ContainerError(Kind kind) : m_kind(kind) { }
    Kind kind() const { return m_kind; }
    QString description() const;

private:
    Kind m_kind;
};

// Fresh salts and IV for every container. Refuses an empty password instead of sealing with it.
[[nodiscard]] Result<QByteArray, ContainerError> sealContainer(const QByteArray& plaintext, const QString& password);

// Checks the HMAC in constant time before anything is decrypted; a failed opening gives no
// plaintext at all.
[[nodiscard]] Result<QByteArray, ContainerError> openContainer(const QByteArray& container, const QString& password);
