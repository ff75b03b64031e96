#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QStringList>

#include <functional>

// QR codes: making one from bytes (libqrencode) and finding them in pictures and on the screens
// (ZXing-cpp over QScreen::grabWindow).
namespace QrCode {

// A QR code of the bytes with error correction level M, as an 8-bit grey picture: black modules
// of moduleSize pixels square on white, inside a white quiet zone of quietZone modules. A null
// image when the bytes do not fit into a QR code or the sizes make no sense.
[[nodiscard]] QImage encode(const QByteArray& data, int moduleSize = 1, int quietZone = 4);

// The texts of the QR codes found in the picture, searched hard (every code, also small or
// turned ones); empty when there is none.
[[nodiscard]] QStringList detect(const QImage& image);

struct ScreenCaptureError
{
    enum class Step { DisplayCount, DisplayList };
    Step step;
    int code;
};
using ScreenImages = Result<QList<QImage>, ScreenCaptureError>;
using ScreenImageSource = std::function<ScreenImages()>;

// A picture of every screen, taken now. Without a window-system connection (no QGuiApplication)
// the screens cannot be counted (code -1). A screen that gives no picture is left out with a
// system-log line. Call on the main thread.
[[nodiscard]] ScreenImages captureScreens();

// Replaces where captureScreens() takes its pictures from (tests hand in pictures of their own);
// an empty source restores the screens. Returns the previous source.
ScreenImageSource setScreenImageSource(ScreenImageSource source);

} // namespace QrCode
