/*
 * Splits a link into its scheme and host and keeps the full text beside them. fromString() first
 * refuses text with characters that no URL may hold, so the later steps deal with ASCII alone. It
 * then takes the scheme, if there is one, and looks for a host only after "//"; user information
 * and port are skipped, not stored.
 */
#include "LinkURL.h"

#include <QByteArray>

namespace {

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// ASCII letters only; QChar::isLetter() would let in letters such as "é".
bool isLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The characters of RFC 3986: unreserved, reserved and "%" (checked for its two digits apart).
bool isURLCharacter(QChar c)
{
    static const QString others = QStringLiteral("-._~:/?#[]@!$&'()*+,;=%");
    return isLetter(c) || isDigit(c) || others.contains(c);
}

bool hasValidCharacters(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!isURLCharacter(c))
            return false;
        // The length test comes first to keep at() in range: in "a%4" the sign is at 1, and 1 + 2
        // reaches the size 3, so the text is refused.
        if (c == u'%' && (i + 2 >= text.size() || !isHexDigit(text.at(i + 1)) || !isHexDigit(text.at(i + 2))))
            return false;
    }
    return true;
}

// The scheme is letters, digits, "+", "-" and "." after a first letter, ended by ":".
qsizetype schemeLength(const QString& text)
{
    if (text.isEmpty() || !isLetter(text.front()))
        return -1;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u':')
            return i;
        if (!isLetter(c) && !isDigit(c) && c != u'+' && c != u'-' && c != u'.')
            return -1;
    }
    return -1;
}

} // namespace

std::optional<LinkURL> LinkURL::fromString(const QString& text)
{
    if (text.isEmpty() || !hasValidCharacters(text))
        return std::nullopt;

    LinkURL url;
    url.m_text = text;
    qsizetype rest = 0;
    const qsizetype scheme = schemeLength(text);
    // Without a scheme the search starts at 0, so "//host/x" still yields a host.
    if (scheme > 0) {
        url.m_scheme = text.left(scheme);
        rest = scheme + 1;
    }
    if (!QStringView(text).mid(rest).startsWith(u"//"))
        return url;

    const qsizetype authorityStart = rest + 2;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < text.size() && text.at(authorityEnd) != u'/' && text.at(authorityEnd) != u'?'
           && text.at(authorityEnd) != u'#')
        ++authorityEnd;
    QStringView hostAndPort = QStringView(text).mid(authorityStart, authorityEnd - authorityStart);

    // A password may hold "@"; the host starts after the last one.
    const qsizetype at = hostAndPort.lastIndexOf(u'@');
    if (at >= 0)
        hostAndPort = hostAndPort.mid(at + 1);

    QStringView host;
    if (hostAndPort.startsWith(u'[')) {
        const qsizetype close = hostAndPort.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        host = hostAndPort.mid(1, close - 1);
    } else {
        const qsizetype colon = hostAndPort.indexOf(u':');
        host = colon >= 0 ? hostAndPort.left(colon) : hostAndPort;
    }
    if (!host.isEmpty())
        url.m_host = QString::fromUtf8(QByteArray::fromPercentEncoding(host.toLatin1()));
    return url;
}
