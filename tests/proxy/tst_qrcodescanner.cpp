/*
 * Checks that scanning the screens for QR codes collects the server links and posts them in one
 * notification. Most tests hand the scanner fixed pictures through ScreenPictures and catch the
 * posts with FoundRecorder; both undo their registration when they go out of scope. The last test
 * sets no pictures, so the scanner has to capture a real window.
 */
#include "platform/NotificationCenter.h"
#include "platform/QrCode.h"
#include "proxy/QRCodeScanner.h"
#include "proxy/ShareLinks.h"
#include "support/GuiTestMain.h"
#include "support/QrPictures.h"
#include "support/TestEnvironment.h"

#include <QPainter>
#include <QRasterWindow>
#include <QtTest>

namespace {

const QString ssLink = QStringLiteral("ss://YWVzLTI1Ni1jZmI6c2VjcmV0QGV4YW1wbGUuY29tOjgzODg");
const QString ssrLink = QStringLiteral("ssr://"
                                       "MS4yLjMuNDo0NDM6b3JpZ2luOmFlcy0xMjgtY2ZiOmh0dHBfc2ltcGxlOmNIYy8_"
                                       "b2Jmc3BhcmFtPSZwcm90b3BhcmFtPSZyZW1hcmtzPSZncm91cD0");

// Draws the picture unscaled from the top left corner, so a window of the picture's size shows all
// of it.
class PictureWindow : public QRasterWindow
{
public:
    explicit PictureWindow(QImage picture) : m_picture(std::move(picture)) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, m_picture);
    }

private:
    QImage m_picture;
};

// The posts of "NOTIFY_FOUND_SS_URL" while it lives.
class FoundRecorder
{
public:
    // The observer keeps a pointer to this object, so it must be removed before `posts` goes.
    // `posts` is declared before the token and therefore exists before the first post can arrive.
    FoundRecorder()
        : m_token(NotificationCenter::defaultCenter().addObserver(
            ShareLinkNotifications::FoundSSURL, [this](const Notification& n) { posts << n.userInfo; }))
    {}
    ~FoundRecorder() { NotificationCenter::defaultCenter().removeObserver(m_token); }

    // The URL texts of the one post, sorted: the detector's order is its own.
    QStringList sortedURLs() const
    {
        // Needs at least one post, so callers check the count first.
        QStringList texts;
        for (const LinkURL& url : posts.first().value(QStringLiteral("urls")).value<QList<LinkURL>>())
            texts << url.toString();
        // ':' sorts before 'r', so the ss link precedes the ssr link whatever order the codes had
        // in the picture.
        texts.sort();
        return texts;
    }

    QList<QVariantMap> posts;

private:
    NotificationCenter::Token m_token;
};

// Hands the scanner fixed pictures while it lives.
class ScreenPictures
{
public:
    // The function holds its own copy of the pictures, so every scan gets the same ones. The
    // source that was set before is kept for the destructor.
    explicit ScreenPictures(QrCode::ScreenImages images)
        : m_previous(QrCode::setScreenImageSource([images] { return images; }))
    {}
    ~ScreenPictures() { QrCode::setScreenImageSource(m_previous); }

private:
    QrCode::ScreenImageSource m_previous;
};

} // namespace

class TestQRCodeScanner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linksOfEveryScreenAreFound()
    {
        ScreenPictures screens(
            QList<QImage>{pictureOfQrCodes({ssLink, QStringLiteral("https://example.com/"), ssrLink}),
                          pictureOfQrCodes({QStringLiteral("SS://not-a-link-by-case")})});
        FoundRecorder found;
        scanScreenForServerQRCodes();
        QCOMPARE(found.posts.size(), 1);
        QCOMPARE(found.posts.first().value(QStringLiteral("source")).toString(), QStringLiteral("qrcode"));
        QCOMPARE(found.sortedURLs(), QStringList({ssLink, ssrLink}));
    }

    void nothingFoundStillPosts()
    {
        // An empty result is still posted with an empty list, unlike a failed capture, which posts
        // nothing.
        QImage blank(300, 300, QImage::Format_RGB32);
        blank.fill(Qt::white);
        ScreenPictures screens(QList<QImage>{blank});
        FoundRecorder found;
        scanScreenForServerQRCodes();
        QCOMPARE(found.posts.size(), 1);
        QVERIFY(found.sortedURLs().isEmpty());
    }

    void screensThatCannotBeHadPostNothing_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("line");
        QTest::newRow("count") << int(QrCode::ScreenCaptureError::Step::DisplayCount)
                               << QStringLiteral("Could not get active display count (-1)\n");
        QTest::newRow("list") << int(QrCode::ScreenCaptureError::Step::DisplayList)
                              << QStringLiteral("Could not get active display list (3)\n");
    }

    void screensThatCannotBeHadPostNothing()
    {
        QFETCH(int, step);
        QFETCH(QString, line);
        const auto kind = QrCode::ScreenCaptureError::Step(step);
        // The error code shows up in brackets in the logged line: -1 for the count, 3 for the
        // list.
        ScreenPictures screens(
            QrCode::ScreenImages::failure({kind, kind == QrCode::ScreenCaptureError::Step::DisplayCount ? -1 : 3}));
        FoundRecorder found;
        SystemLogRecorder log;
        scanScreenForServerQRCodes();
        QVERIFY(found.posts.isEmpty());
        // The line end is part of the logged text, and nothing else may be logged.
        QCOMPARE(log.lines(), QStringList{line});
    }

    void theRealScreensAreScanned()
    {
        const QImage picture = pictureOfQrCodes({ssrLink, ssLink});
        PictureWindow window(picture);
        window.setGeometry(QRect(QPoint(30, 30), picture.size()));
        window.show();
        // Without this wait the capture could happen before the window is on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        FoundRecorder found;
        scanScreenForServerQRCodes();
        QCOMPARE(found.posts.size(), 1);
        QCOMPARE(found.sortedURLs(), QStringList({ssLink, ssrLink}));
    }
};

// The last test opens a window, so this file needs a GUI application, unlike a guiless test main.
ORVELPATH_GUI_TEST_MAIN(TestQRCodeScanner)
#include "tst_qrcodescanner.moc"
