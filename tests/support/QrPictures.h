#pragma once

#include <QImage>
#include <QStringList>

// A picture of QR codes of the texts side by side on white, each with its quiet zone, modules of
// moduleSize pixels.
QImage pictureOfQrCodes(const QStringList& texts, int moduleSize = 3);
