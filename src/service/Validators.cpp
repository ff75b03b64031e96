/*
 * Each form check hands its own pattern to matchesRegex, the one place that compiles and anchors
 * it.
 */
#include "Validators.h"

#include <QRegularExpression>

bool matchesRegex(const QString& text, const QString& pattern)
{
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
    return expression.isValid() && expression.match(text).hasMatch();
}

bool isValidEmail(const QString& emailString)
{
    return matchesRegex(emailString, QStringLiteral(R"([A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,64})"));
}

bool isValidPassword(const QString& pwdString)
{
    // Both lookaheads start at the first character: "abcdefg1" passes, while "abcdefgh" fails the
    // one for digits.
    return matchesRegex(pwdString, QStringLiteral("(?=[A-Za-z0-9]*[A-Za-z])(?=[A-Za-z0-9]*[0-9])[A-Za-z0-9]{8,}"));
}

bool isValidQQ(const QString& numString)
{
    return matchesRegex(numString, QStringLiteral("^[0-9]+"));
}
