/*
 * Encodes all the texts before drawing, because the picture's size, the sum of the widths by the
 * greatest height, must be known first.
 */
#include "QrPictures.h"

#include "platform/QrCode.h"

#include <QPainter>

#include <algorithm>

QImage pictureOfQrCodes(const QStringList& texts, int moduleSize)
{
    QList<QImage> codes;
    int width = 0;
    int height = 0;
    for (const QString& text : texts) {
        codes << QrCode::encode(text.toUtf8(), moduleSize);
        width += codes.last().width();
        height = std::max(height, codes.last().height());
    }
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    // Codes are aligned at the top; a shorter one has white below it.
    int x = 0;
    for (const QImage& code : codes) {
        painter.drawImage(x, 0, code);
        x += code.width();
    }
    return picture;
}
