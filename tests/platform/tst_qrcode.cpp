/*
 * Draws QR codes and reads them back, so encode() and detect() are checked against each other.
 * Sizes and single pixels are measured as well, since a reader can tolerate a picture whose
 * geometry is slightly off. The last case swaps the function that supplies the screen images and
 * puts the former one back.
 */
#include "platform/QrCode.h"
#include "support/GuiTestMain.h"
#include "support/QrPictures.h"

#include <QtTest>

class TestQrCode : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aCodeReadsBackAsItsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("short") << QStringLiteral("ss://YWVzLTI1Ni1jZmI6cGFzc0BleGFtcGxlLmNvbTo4Mzg4");
        // 6 + 600 + 6 characters make 612 bytes, which needs a far larger symbol than the short
        // row.
        QTest::newRow("long ssr link") << QStringLiteral("ssr://") + QString(600, u'A') + QStringLiteral("_-Zz09");
        QTest::newRow("non-ASCII") << QStringLiteral("ssr://组名 and text");
    }

    void aCodeReadsBackAsItsText()
    {
        QFETCH(QString, text);
        const QImage code = QrCode::encode(text.toUtf8(), 3);
        QVERIFY(!code.isNull());
        QCOMPARE(code.width(), code.height());
        QCOMPARE(QrCode::detect(code), QStringList{text});
    }

    void modulesAreSquaresOfTheGivenSize()
    {
        // With one pixel to a module and no border, the width of this image is the number of
        // modules.
        const QImage one = QrCode::encode("ss://x", 1, 0);
        const QImage five = QrCode::encode("ss://x", 5, 0);
        QCOMPARE(five.width(), one.width() * 5);
        // The top-left finder pattern starts with a dark module in the corner, and the quiet
        // zone is white.
        QCOMPARE(qGray(five.pixel(0, 0)), 0);
        // The last pixel of the first module, which covers 0 to 4 in both directions.
        QCOMPARE(qGray(five.pixel(4, 4)), 0);
        const QImage framed = QrCode::encode("ss://x", 5, 4);
        // A border of 4 modules at 5 pixels adds 20 pixels on each side, 40 in all. Pixel 19 is
        // therefore the last white one and 20 the first of the code.
        QCOMPARE(framed.width(), five.width() + 2 * 4 * 5);
        QCOMPARE(qGray(framed.pixel(19, 19)), 255);
        QCOMPARE(qGray(framed.pixel(20, 20)), 0);
    }

    void whatCannotBeEncodedGivesNoImage_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("moduleSize");
        QTest::newRow("empty") << QByteArray() << 1;
        // The largest QR symbol holds 2953 bytes.
        QTest::newRow("more than a code holds") << QByteArray(4000, 'a') << 1;
        QTest::newRow("no module size") << QByteArray("x") << 0;
        // Even the smallest symbol has 21 modules a side, which would make 210000 pixels.
        QTest::newRow("too large a picture") << QByteArray("x") << 10000;
    }

    void whatCannotBeEncodedGivesNoImage()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, moduleSize);
        QVERIFY(QrCode::encode(data, moduleSize).isNull());
    }

    void everyCodeOfAPictureIsFound()
    {
        const QStringList texts{QStringLiteral("ss://first"), QStringLiteral("https://example.org/second")};
        const QImage picture = pictureOfQrCodes(texts, 4);
        QStringList found = QrCode::detect(picture);
        // Sorted because the order in which codes are found is not part of what is checked.
        found.sort();
        QCOMPARE(found, QStringList({QStringLiteral("https://example.org/second"), QStringLiteral("ss://first")}));
        QVERIFY(QrCode::detect(QImage()).isEmpty());
        QImage blank(200, 200, QImage::Format_RGB32);
        blank.fill(Qt::white);
        QVERIFY(QrCode::detect(blank).isEmpty());
    }

    void aReplacedSourceIsAskedInstead()
    {
        const QrCode::ScreenImageSource previous = QrCode::setScreenImageSource([] {
            return QrCode::ScreenImages::failure({QrCode::ScreenCaptureError::Step::DisplayList, 7});
        });
        const QrCode::ScreenImages screens = QrCode::captureScreens();
        // Put back before the checks, because a failing check returns at once and would leave the
        // failing source in place for later cases.
        QrCode::setScreenImageSource(previous);
        QVERIFY(!screens.ok());
        QCOMPARE(screens.error().code, 7);
        QVERIFY(QrCode::captureScreens().ok());
    }
};

ORVELPATH_GUI_TEST_MAIN(TestQrCode)
#include "tst_qrcode.moc"
