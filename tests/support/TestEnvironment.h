#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// A temporary home for one test: HOME and the XDG folders point into it, and the standard user
// defaults are reset to a fresh folder inside it. Nothing a test does reaches the real home.
class TestHome
{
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
class SystemLogRecorder
{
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
class StandardOutputRecorder
{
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
