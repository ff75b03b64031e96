/*
 * Makes QR pictures from bytes with libqrencode, reads QR texts out of pictures with ZXing, and
 * takes pictures of the screens. Encoding and detection keep no state between calls. Screen
 * capture goes through a source function that the whole process shares under a mutex; while it is
 * empty, the real screens are grabbed through QScreen.
 */
#include "QrCode.h"

#include "SystemLog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMutex>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>
#include <qrencode.h>

#include <exception>
#include <memory>

namespace {

// Pictures larger than this on a side are refused rather than allocated.
constexpr int maximumSide = 16384;

QMutex& sourceMutex()
{
    static QMutex mutex;
    return mutex;
}

QrCode::ScreenImageSource& screenImageSource()
{
    static QrCode::ScreenImageSource source;
    return source;
}

QrCode::ScreenImages grabEveryScreen()
{
    // Without a QGuiApplication there is no screen list to ask, so this is reported as a failure;
    // an empty list would look like a successful capture.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QrCode::ScreenImages::failure({QrCode::ScreenCaptureError::Step::DisplayCount, -1});
    QList<QImage> images;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        const QPixmap picture = screen->grabWindow(0);
        if (picture.isNull()) {
            SystemLog::log(QStringLiteral("Could not capture the screen %1").arg(screen->name()));
            continue;
        }
        images << picture.toImage();
    }
    return images;
}

} // namespace

QImage QrCode::encode(const QByteArray& data, int moduleSize, int quietZone)
{
    if (data.isEmpty() || moduleSize < 1 || quietZone < 0 || moduleSize > maximumSide || quietZone > maximumSide)
        return {};
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char*>(data.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return {};

    const int width = code->width;
    // The quiet zone counts on both sides: a 21-module code with quietZone 4 and moduleSize 10
    // gives (21 + 8) * 10 = 290 pixels. The result is narrowed to int only after the limit check.
    const qint64 side = (qint64(width) + 2 * qint64(quietZone)) * moduleSize;
    if (side > maximumSide)
        return {};
    const int pixels = int(side);
    QImage image(pixels, pixels, QImage::Format_Grayscale8);
    if (image.isNull())
        return {};
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            // The lowest bit of each module byte says black.
            if (code->data[y * width + x] & 1)
                painter.fillRect((x + quietZone) * moduleSize, (y + quietZone) * moduleSize, moduleSize, moduleSize,
                                 Qt::black);
        }
    }
    return image;
}

QStringList QrCode::detect(const QImage& image)
{
    if (image.isNull())
        return {};
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // The view points into grey's pixels without copying them, so grey must outlive it. The row
    // stride is passed because QImage pads rows to a multiple of four bytes: 290 grey pixels take
    // 292.
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                int(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);

    ZXing::Results results;
    // An exception from ZXing ends as an empty list, like a picture without codes; only the log
    // line tells the two apart.
    try {
        results = ZXing::ReadBarcodes(view, hints);
    } catch (const std::exception& error) {
        SystemLog::log(QStringLiteral("QR code detection failed: %1").arg(QString::fromUtf8(error.what())));
        return {};
    }
    QStringList texts;
    for (const ZXing::Result& result : results) {
        if (result.isValid())
            texts << QString::fromStdString(result.text());
    }
    return texts;
}

QrCode::ScreenImages QrCode::captureScreens()
{
    ScreenImageSource source;
    {
        // Only the copy is made under the lock. A source may then take its time, or call
        // setScreenImageSource() itself, without blocking on this non-recursive mutex.
        QMutexLocker lock(&sourceMutex());
        source = screenImageSource();
    }
    return source ? source() : grabEveryScreen();
}

QrCode::ScreenImageSource QrCode::setScreenImageSource(ScreenImageSource source)
{
    QMutexLocker lock(&sourceMutex());
    return std::exchange(screenImageSource(), std::move(source));
}
