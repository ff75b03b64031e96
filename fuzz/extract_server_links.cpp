// Texts handed to the client through its URL scheme: every link found is a whole link of the
// scheme the text begins with.
#include "FuzzSupport.h"

#include "proxy/ShareLinks.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each match is cut out and the search starts again, so long texts cost quadratic time.
    if (size > 4096)
        return 0;
    const QString text = fuzzText(data, size);
    const QStringList links = extractServerLinks(text);

    static const QRegularExpression ssLink(QStringLiteral("^ss://[A-Za-z0-9_-]+$"));
    static const QRegularExpression ssrLink(QStringLiteral("^ssr://[A-Za-z0-9_-]+$"));
    if (text.startsWith(QLatin1String("ss://")) || text.startsWith(QLatin1String("ssr://"))) {
        const QRegularExpression& whole = text.startsWith(QLatin1String("ss://")) ? ssLink : ssrLink;
        for (const QString& link : links) {
            if (!whole.match(link).hasMatch())
                fuzzPropertyBroken();
        }
    } else if (links != QStringList{QString()}) {
        fuzzPropertyBroken();
    }
    return 0;
}
