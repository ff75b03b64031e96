#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

// A URL that keeps its text exactly as given. Share links carry base64 in the host position,
// which is case-sensitive and often longer than a DNS label; QUrl lower-cases and checks host
// names, so it would change or refuse those links. This type reads the URL's parts the generic
// way (scheme ":" ["//" authority] path ["?" query] ["#" fragment]) and changes nothing.
class LinkURL
{
public:
    LinkURL() = default;

    // None when the text is empty or holds a character that no URL holds (a space, a non-ASCII
    // character, a "%" without two hex digits after it, and the like).
    static std::optional<LinkURL> fromString(const QString& text);

    // The text as given.
    QString toString() const { return m_text; }
    // The scheme without its ":" (empty for a relative URL).
    QString scheme() const { return m_scheme; }
    // The host of the authority with its percent escapes undone; none when the URL has no
    // authority or an empty host. The authority ends at the first "/", "?" or "#".
    std::optional<QString> host() const { return m_host; }

    bool operator==(const LinkURL& other) const { return m_text == other.m_text; }

private:
    QString m_text;
    QString m_scheme;
    std::optional<QString> m_host;
};

Q_DECLARE_METATYPE(LinkURL)
