/*
 * Turns trees of QVariant values into XML property lists and back. toXml() lets a Writer walk the
 * tree and append to one buffer between a fixed header and footer; fromXml() lets a Reader pull
 * tokens from a QXmlStreamReader and build the tree. Both recurse once per nested value, stop at
 * the first error and leave its text in m_error, from where it goes into the Result. writeFile()
 * and readFile() add the file access around these two.
 */
#include "PropertyList.h"

#include "VariantTypes.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamReader>

#include <cmath>
#include <optional>

namespace PropertyList {

namespace {

// Far deeper than any file of ours; keeps a hostile document from exhausting the stack.
constexpr int kMaxDepth = 64;

const QByteArray kHeader = QByteArrayLiteral(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n");
const QByteArray kFooter = QByteArrayLiteral("</plist>\n");

// Whether XML 1.0 can carry the text at all: no control characters but tab and line ends, no
// unpaired surrogates, no U+FFFE or U+FFFF.
bool isXmlText(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            return false;
        if (c == 0xFFFE || c == 0xFFFF)
            return false;
        // A character above U+FFFF takes two units, a high half and then a low half: U+1F600 is
        // 0xD83D 0xDE00. The pair is accepted as a whole and the low half skipped, or the next
        // round would take it for an unpaired one.
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !QChar::isLowSurrogate(text.at(i + 1).unicode()))
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

// Works on the UTF-8 bytes: those of a multi-byte character are all 0x80 or above, so none can be
// mistaken for one of the three markup characters. Quotes stay as they are because the result goes
// between tags, not into an attribute. The caller checks the text with isXmlText() first, as
// control characters pass through here unchanged.
QByteArray escaped(const QString& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Appends the XML form of a value to m_out. When write() returns false, m_error holds the reason
// and m_out a half-written document that must not be used.
class Writer
{
public:
    bool write(const QVariant& value, int depth)
    {
        // The root has depth 0, so a value inside 64 containers still passes and one inside 65 is
        // refused. The Reader applies the same limit. The depth is also the number of tabs before
        // the value.
        if (depth > kMaxDepth)
            return fail(QStringLiteral("values are nested too deeply"));
        const QByteArray indent(depth, '\t');
        // The stored type alone picks the element, without trying conversions: the text "1" is
        // written as a string, not as an integer. A type that none of the branches below takes
        // ends in the error at the bottom.
        const int type = value.typeId();

        if (type == QMetaType::QVariantMap) {
            const QVariantMap map = value.toMap();
            if (map.isEmpty()) {
                m_out += indent + "<dict/>\n";
                return true;
            }
            m_out += indent + "<dict>\n";
            // QVariantMap iterates in key order, so the order in which entries were inserted does
            // not show in the output.
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                if (!isXmlText(it.key()))
                    return fail(QStringLiteral("a dictionary key holds characters XML cannot carry"));
                m_out += indent + "\t<key>" + escaped(it.key()) + "</key>\n";
                if (!write(it.value(), depth + 1))
                    return false;
            }
            m_out += indent + "</dict>\n";
            return true;
        }
        // A QStringList is written as an array of strings and comes back from the Reader as a
        // QVariantList, so the distinction is lost on a round trip.
        if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
            const QVariantList list = value.toList();
            if (list.isEmpty()) {
                m_out += indent + "<array/>\n";
                return true;
            }
            m_out += indent + "<array>\n";
            for (const QVariant& item : list) {
                if (!write(item, depth + 1))
                    return false;
            }
            m_out += indent + "</array>\n";
            return true;
        }
        if (type == QMetaType::QString) {
            const QString text = value.toString();
            if (!isXmlText(text))
                return fail(QStringLiteral("a text holds characters XML cannot carry"));
            m_out += indent + "<string>" + escaped(text) + "</string>\n";
            return true;
        }
        if (type == QMetaType::Bool) {
            m_out += indent + (value.toBool() ? "<true/>\n" : "<false/>\n");
            return true;
        }
        if (isWholeNumberType(type)) {
            // Unsigned 64-bit values need their own conversion: through toLongLong(),
            // 18446744073709551615 would come out as -1.
            const QByteArray number = (type == QMetaType::ULongLong || type == QMetaType::ULong)
                                          ? QByteArray::number(value.toULongLong())
                                          : QByteArray::number(value.toLongLong());
            m_out += indent + "<integer>" + number + "</integer>\n";
            return true;
        }
        if (type == QMetaType::Double || type == QMetaType::Float) {
            const double number = value.toDouble();
            // Infinity and NaN are refused here, as number() would write them as words.
            if (!std::isfinite(number))
                return fail(QStringLiteral("a real number is not finite"));
            // Writes the fewest digits that read back as the same double: 0.1 stays 0.1. A float
            // is widened first, so 0.1f is written as 0.10000000149011612.
            m_out += indent + "<real>" + QByteArray::number(number, 'g', QLocale::FloatingPointShortest) +
                     "</real>\n";
            return true;
        }
        if (type == QMetaType::QByteArray) {
            m_out += indent + "<data>" + value.toByteArray().toBase64() + "</data>\n";
            return true;
        }
        if (type == QMetaType::QDateTime) {
            // The date is moved to UTC before it is written, so 12:00 at +02:00 becomes 10:00 with
            // a Z at the end. This ISO form has whole seconds; milliseconds are dropped.
            const QDateTime date = value.toDateTime();
            // The format holds four-digit years only.
            const QString text = date.isValid() ? date.toUTC().toString(Qt::ISODate) : QString();
            if (text.isEmpty())
                return fail(QStringLiteral("a date is not valid or lies outside the years 0 to 9999"));
            m_out += indent + "<date>" + text.toLatin1() + "</date>\n";
            return true;
        }
        return fail(QStringLiteral("a value of type %1 has no property-list form")
                        .arg(QString::fromLatin1(value.metaType().name())));
    }

    QByteArray m_out;
    QString m_error;

private:
    bool fail(const QString& message)
    {
        m_error = message;
        return false;
    }
};

// Builds the tree by recursive descent over the token stream. The methods share the position of
// m_xml, so the order of calls matters: value() starts on the start tag of its element and, on
// success, leaves the stream on the matching end tag, from where nextElement() goes on to the
// sibling or to the parent's end tag.
class Reader
{
public:
    explicit Reader(const QByteArray& xml) : m_xml(xml) {}

    // Accepts one plist root with exactly one value in it, and returns none with m_error set for
    // anything else.
    std::optional<QVariant> document()
    {
        // Up to the root element: the declaration, a doctype, comments and blank text may come first.
        while (!m_xml.atEnd()) {
            const QXmlStreamReader::TokenType token = m_xml.readNext();
            if (token == QXmlStreamReader::StartElement)
                break;
            if (!skippable(token))
                return failed();
        }
        if (m_xml.tokenType() != QXmlStreamReader::StartElement)
            return fail(QStringLiteral("no <plist> element"));
        if (m_xml.name() != u"plist")
            return fail(QStringLiteral("the root element is <%1>, not <plist>").arg(m_xml.name()));

        if (!nextElement())
            return failed();
        if (m_xml.tokenType() != QXmlStreamReader::StartElement)
            return fail(QStringLiteral("the <plist> element holds no value"));
        std::optional<QVariant> root = value(0);
        if (!root)
            return failed();
        // value() stopped on the end tag of the root value, so the next tag must be the end of
        // plist. A start tag here means a second value.
        if (!nextElement())
            return failed();
        if (m_xml.tokenType() != QXmlStreamReader::EndElement)
            return fail(QStringLiteral("the <plist> element holds more than one value"));

        // Reads on to the end of the document, so that text or elements after the root are
        // reported rather than ignored.
        while (!m_xml.atEnd()) {
            const QXmlStreamReader::TokenType token = m_xml.readNext();
            if (token == QXmlStreamReader::EndDocument)
                break;
            if (!skippable(token))
                return failed();
        }
        // atEnd() is also true after a parse error, so leaving the loop does not by itself prove
        // the document well formed.
        if (m_xml.hasError())
            return fail(m_xml.errorString());
        return root;
    }

    QString m_error;

private:
    // Blank text, comments and processing instructions carry nothing; anything else out of place
    // is an error (recorded here).
    bool skippable(QXmlStreamReader::TokenType token)
    {
        switch (token) {
        case QXmlStreamReader::StartDocument:
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            return true;
        case QXmlStreamReader::Characters:
            // The line breaks and tabs between elements arrive as Characters tokens, so blank text
            // has to pass.
            if (m_xml.isWhitespace())
                return true;
            fail(QStringLiteral("unexpected text"));
            return false;
        case QXmlStreamReader::Invalid:
            fail(m_xml.errorString());
            return false;
        default:
            fail(QStringLiteral("unexpected content"));
            return false;
        }
    }

    // Moves to the next start or end tag.
    bool nextElement()
    {
        while (!m_xml.atEnd()) {
            const QXmlStreamReader::TokenType token = m_xml.readNext();
            if (token == QXmlStreamReader::StartElement || token == QXmlStreamReader::EndElement)
                return true;
            if (!skippable(token))
                return false;
        }
        // The input ran out before a tag came. Inside the root that is an error even when the
        // parser itself has reported none.
        fail(m_xml.hasError() ? m_xml.errorString() : QStringLiteral("the document ends too early"));
        return false;
    }

    // Reads the text of the current element and moves to its end tag. An empty element gives an
    // empty string, which is a valid result; none means only that reading failed, for example on a
    // child element.
    std::optional<QString> text()
    {
        const QString content = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_xml.hasError()) {
            fail(m_xml.errorString());
            return std::nullopt;
        }
        return content;
    }

    // Reads the element whose start tag is current. Containers call this again for their children
    // with depth + 1, and the check below comes before any of that work, so the recursion is
    // bounded.
    std::optional<QVariant> value(int depth)
    {
        if (depth > kMaxDepth)
            return fail(QStringLiteral("values are nested too deeply"));
        const QString name = m_xml.name().toString();

        if (name == u"dict") {
            QVariantMap map;
            for (;;) {
                if (!nextElement())
                    return failed();
                // Each key and value has consumed its own end tag, so an end tag at this point
                // closes the dictionary itself. An empty dictionary returns here in the first
                // round.
                if (m_xml.tokenType() == QXmlStreamReader::EndElement)
                    return map;
                if (m_xml.name() != u"key")
                    return fail(QStringLiteral("<%1> where a <key> belongs").arg(m_xml.name()));
                const std::optional<QString> key = text();
                if (!key)
                    return failed();
                if (!nextElement())
                    return failed();
                // An end tag here means that the dictionary closes straight after a key.
                if (m_xml.tokenType() != QXmlStreamReader::StartElement)
                    return fail(QStringLiteral("the key \"%1\" has no value").arg(*key));
                std::optional<QVariant> item = value(depth + 1);
                if (!item)
                    return failed();
                // insert() would silently replace the earlier value, so a repeated key is refused
                // first.
                if (map.contains(*key))
                    return fail(QStringLiteral("the key \"%1\" appears twice").arg(*key));
                map.insert(*key, *item);
            }
        }
        if (name == u"array") {
            QVariantList list;
            for (;;) {
                if (!nextElement())
                    return failed();
                // As in a dictionary, the end tag seen here is the array's own.
                if (m_xml.tokenType() == QXmlStreamReader::EndElement)
                    return list;
                std::optional<QVariant> item = value(depth + 1);
                if (!item)
                    return failed();
                list.append(*item);
            }
        }

        // What remains are elements that hold text only. The text is read before the name is
        // looked at, which also puts the stream on the end tag for all the branches below.
        const std::optional<QString> content = text();
        if (!content)
            return failed();
        if (name == u"string")
            return QVariant(*content);
        // The element's name is the value. Blank text inside is tolerated, other text is an error.
        if (name == u"true" || name == u"false") {
            if (!content->trimmed().isEmpty())
                return fail(QStringLiteral("<%1> holds text").arg(name));
            return QVariant(name == u"true");
        }
        if (name == u"integer") {
            bool ok = false;
            // Signed is tried first, so 5 and -5 both come back as qlonglong. Only a number above
            // 9223372036854775807 falls through to the unsigned attempt and comes back as
            // qulonglong; a caller must expect either type. Numbers that fit neither are refused.
            // The base is fixed at 10, so a prefix such as 0x is an error.
            const qlonglong number = content->trimmed().toLongLong(&ok, 10);
            if (ok)
                return QVariant(number);
            const qulonglong unsignedNumber = content->trimmed().toULongLong(&ok, 10);
            if (ok)
                return QVariant(unsignedNumber);
            // At most 40 characters of the content are quoted, which keeps the message short for a
            // long text.
            return fail(QStringLiteral("\"%1\" is no integer").arg(content->left(40)));
        }
        if (name == u"real") {
            bool ok = false;
            const double number = content->trimmed().toDouble(&ok);
            if (!ok)
                return fail(QStringLiteral("\"%1\" is no real number").arg(content->left(40)));
            return QVariant(number);
        }
        if (name == u"date") {
            // The Z that the Writer appends makes the result a UTC date. Text without an offset is
            // taken as local time.
            const QDateTime date = QDateTime::fromString(content->trimmed(), Qt::ISODate);
            if (!date.isValid())
                return fail(QStringLiteral("\"%1\" is no date").arg(content->left(40)));
            return QVariant(date);
        }
        if (name == u"data") {
            // Base64 data may be wrapped and indented over several lines. The strict decoder below
            // stops at any character outside its alphabet, so the blanks have to go first.
            QByteArray encoded = content->toLatin1();
            encoded.replace(' ', QByteArray()).replace('\t', QByteArray()).replace('\n', QByteArray());
            encoded.replace('\r', QByteArray());
            auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return fail(QStringLiteral("<data> is not base64"));
            return QVariant(*decoded);
        }
        return fail(QStringLiteral("unknown element <%1>").arg(name));
    }

    // Records the message with the parser's current line, unless an earlier one is there: the
    // first error is the closest to the cause, and callers further out must not cover it. The
    // return value lets a caller write "return fail(...)" wherever it returns an optional.
    std::nullopt_t fail(const QString& message)
    {
        if (m_error.isEmpty())
            m_error = QStringLiteral("line %1: %2").arg(m_xml.lineNumber()).arg(message);
        return std::nullopt;
    }

    // The error is already recorded.
    std::nullopt_t failed()
    {
        // A fallback that keeps m_error from staying empty on a failed read, since fromXml()
        // passes it on as the whole explanation.
        if (m_error.isEmpty())
            fail(m_xml.hasError() ? m_xml.errorString() : QStringLiteral("malformed property list"));
        return std::nullopt;
    }

    QXmlStreamReader m_xml;
};

} // namespace

// On failure the partly filled buffer is dropped with the Writer and only its message is returned.
Result<QByteArray> toXml(const QVariant& root)
{
    Writer writer;
    writer.m_out = kHeader;
    if (!writer.write(root, 0))
        return Result<QByteArray>::failure(writer.m_error);
    writer.m_out += kFooter;
    return writer.m_out;
}

Result<QVariant> fromXml(const QByteArray& xml)
{
    Reader reader(xml);
    std::optional<QVariant> root = reader.document();
    if (!root)
        return Result<QVariant>::failure(reader.m_error);
    return *root;
}

Result<QByteArray> writeFile(const QString& path, const QVariant& root)
{
    // The whole document is built before the file is touched, so a value that cannot be written
    // leaves an existing file as it was.
    Result<QByteArray> document = toXml(root);
    if (!document)
        return document;
    // QSaveFile writes to a temporary file and puts it in place of the target in commit(). Each
    // return before that discards the temporary file and keeps the old content.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Result<QByteArray>::failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // Flushing here brings out errors that buffered data would otherwise hide until commit().
    if (file.write(*document) != document->size() || !file.flush())
        return Result<QByteArray>::failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    if (!file.commit())
        return Result<QByteArray>::failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // The caller gets the exact bytes that were written and need not read the file again.
    return document;
}

Result<QVariant> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result<QVariant>::failure(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    Result<QVariant> root = fromXml(file.readAll());
    if (!root)
        return Result<QVariant>::failure(QStringLiteral("%1: %2").arg(path, root.error()));
    return root;
}

} // namespace PropertyList
