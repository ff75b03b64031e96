#pragma once

#include "AccountBook.h"
#include "platform/Result.h"
#include "service/Models.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// What the records of the demo accounts are filled in with: the local ss-server their
// connections name, the feed address and the time the run started.
struct AccountDefaults {
    QString ssHost;
    quint16 ssPort = 0;
    QString ssPassword;
    QString ssMethod;
    QString feedUrl;
    qint64 startTime = 0;
};

// The user record of an account: the given fields over the defaults, the user name always the
// e-mail, each given connection over a demo connection. The result must decode as a User; the
// error says which field did not.
[[nodiscard]] Result<User, QString> completeUser(const QJsonObject& given, const QString& email,
                                                 const AccountDefaults& defaults);

// {"accounts": [{"email", "password", "user"?}, ...]}; the error names the file and the entry.
[[nodiscard]] Result<QList<DemoAccount>, QString> loadAccountsFile(const QString& path,
                                                                   const AccountDefaults& defaults);
