#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// A temporary home for one test: HOME and the XDG folders point into it, and the standard user
// defaults are reset to a fresh folder inside it. Nothing a test does reaches the real home.
class TestHome {
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString& relative) const { return m_dir.filePath(relative); }
    // Resets the standard user defaults to a fresh, empty settings folder.
    void resetSettings();

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome;
};

// Collects the lines written to the system log while it lives.
class SystemLogRecorder {
public:
    SystemLogRecorder();
    ~SystemLogRecorder();
    QStringList lines() const { return m_lines; }
    bool contains(const QString& line) const { return m_lines.contains(line); }
    void clear() { m_lines.clear(); }

private:
    QStringList m_lines;
    std::function<void(const QString&)> m_previous;
};

// Collects the lines written to standard output through StandardOutput while it lives.
class StandardOutputRecorder {
public:
    StandardOutputRecorder();
    ~StandardOutputRecorder();
    QStringList lines() const { return m_lines; }

private:
    QStringList m_lines;
    std::function<void(const QString&)> m_previous;
};

// Paths of the source and build trees, handed to every test by CTest.
QString sourceDir();
QString binaryDir();

// The bytes of a fixture under tests/data/; a missing fixture stops the test run.
QByteArray testData(const QString& relativePath);

// Tests of the real keychain run on the private session bus with an unlocked gnome-keyring that
// scripts/test provides, and skip elsewhere with this message (CTest reports them as skipped).
bool hasTestSecretService();
inline constexpr const char kNeedsTestSecretService[]
    = "needs the private session bus with gnome-keyring that scripts/test provides; run scripts/test";
