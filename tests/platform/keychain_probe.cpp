// Drives one Keychain in a process of its own, so that the fallback tests can give it an
// environment without a reachable Secret Service.
//   keychain_probe SERVER ACCOUNT SECRET
// Prints what it read back as key=value lines on standard output and the warnings on standard
// error.

#include "platform/Keychain.h"

#include <QString>

#include <cstdio>

namespace {

void print(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: keychain_probe SERVER ACCOUNT SECRET\n");
        return 2;
    }
    const QString server = QString::fromLocal8Bit(argv[1]);
    const QString account = QString::fromLocal8Bit(argv[2]);
    const QString secret = QString::fromLocal8Bit(argv[3]);

    int warnings = 0;
    Keychain keychain(server, [&warnings](const QString& warning) {
        ++warnings;
        std::fprintf(stderr, "warning: %s\n", warning.toUtf8().constData());
    });
    print(QStringLiteral("reason=") + keychain.memoryOnlyReason().value_or(QStringLiteral("none")));

    keychain.setText(account, secret);
    print(QStringLiteral("text=") + keychain.text(account).value_or(QStringLiteral("<none>")));
    keychain.setData(account, secret.toUtf8() + "-replaced");
    print(QStringLiteral("data=") + QString::fromUtf8(keychain.data(account).value_or("<none>")));

    const auto describe = [](const Result<bool, KeychainError>& removed) {
        return removed ? (removed.value() ? QStringLiteral("yes") : QStringLiteral("no")) : removed.error().description;
    };
    print(QStringLiteral("removed=") + describe(keychain.remove(account)));
    print(QStringLiteral("removedAgain=") + describe(keychain.remove(account)));
    print(
        QStringLiteral("afterRemove=") + (keychain.data(account) ? QStringLiteral("present") : QStringLiteral("none")));
    print(QStringLiteral("warnings=") + QString::number(warnings));
    return 0;
}
