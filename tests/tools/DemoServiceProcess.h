#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <httplib.h>

#include <signal.h>

// The demo service, started for a test on a free loopback port (--port 0), its address read from
// the one line it prints. It inherits the test's environment (the bundle, the temporary home).
// The destructor stops it if the test did not.
class DemoServiceProcess {
public:
    explicit DemoServiceProcess(const QStringList& arguments = {});
    ~DemoServiceProcess();
    DemoServiceProcess(const DemoServiceProcess&) = delete;
    DemoServiceProcess& operator=(const DemoServiceProcess&) = delete;

    // False when the program ended, or printed something else, instead of its listening line.
    bool isListening() const { return m_port > 0; }
    int port() const { return m_port; }
    QByteArray listeningLine() const { return m_line; }

    // Sends the signal and waits for the end: the exit code, or -1 when it crashed or hung.
    int stop(int signal = SIGTERM);
    // Everything it wrote; complete once it has ended.
    QByteArray standardOutput();
    QByteArray standardError();

private:
    QProcess m_process;
    QByteArray m_line;
    QByteArray m_output;
    QByteArray m_error;
    int m_port = 0;
};

// The program's path, for tests that run it by hand.
QString demoServiceProgram();

// One request to 127.0.0.1:port, sent as it is written (no encoding of the path).
struct HttpReply {
    int status = -1; // -1: no reply
    QByteArray body;
    QByteArray contentType;
};
HttpReply httpRequest(int port, const std::string& method, const std::string& path,
                      const httplib::Headers& headers = {}, const QByteArray& body = {});
