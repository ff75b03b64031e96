/*
 * Takes a picture of each screen, decodes the QR codes in it and gathers the messages that parse
 * as share links into a single notification. A failed capture ends the scan before anything is
 * posted.
 */
#include "QRCodeScanner.h"

#include "AppLogger.h"
#include "ShareLinks.h"
#include "platform/NotificationCenter.h"
#include "platform/QrCode.h"
#include "platform/SystemLog.h"

void scanScreenForServerQRCodes()
{
    const QrCode::ScreenImages screens = QrCode::captureScreens();
    if (!screens) {
        const QrCode::ScreenCaptureError& error = screens.error();
        SystemLog::log(error.step == QrCode::ScreenCaptureError::Step::DisplayCount
                           ? QStringLiteral("Could not get active display count (%1)\n").arg(error.code)
                           : QStringLiteral("Could not get active display list (%1)\n").arg(error.code));
        return;
    }

    QList<LinkURL> found;
    // Links pile up across screens without a check for repeats, so a code visible on two screens
    // is listed twice.
    for (const QImage& screen : screens.value()) {
        const QStringList messages = QrCode::detect(screen);
        for (const QString& message : messages) {
            // The prefix test is case-sensitive and passes over unrelated codes silently; the
            // warning below is kept for messages that look like share links but do not parse.
            if (!message.startsWith(QLatin1String("ss://")) && !message.startsWith(QLatin1String("ssr://")))
                continue;
            if (const std::optional<LinkURL> url = LinkURL::fromString(message))
                found << *url;
            else
                APPLOG_WARNING(QStringLiteral("A QR code that begins like a share link holds no URL; skipped"));
        }
    }
    // Posted even when the list is empty, so observers also hear of a scan that found nothing.
    NotificationCenter::defaultCenter().post(
        ShareLinkNotifications::FoundSSURL,
        {{QStringLiteral("urls"), QVariant::fromValue(found)}, {QStringLiteral("source"), QStringLiteral("qrcode")}});
}
