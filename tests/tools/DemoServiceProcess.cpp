/*
 * Starts the demo service as a child process, takes its port from the first line it prints and
 * ends it by signal, while httpRequest() lets a test talk to it. When the start fails or the line
 * differs, the port stays 0.
 */
#include "DemoServiceProcess.h"

#include <QRegularExpression>

namespace {

// Bounds for a program that has hung, not expectations of speed.
constexpr int kStartBound = 20000;
constexpr int kStopBound = 20000;

} // namespace

QString demoServiceProgram()
{
    return QStringLiteral(ORVELPATH_DEMO_SERVICE_PATH);
}

DemoServiceProcess::DemoServiceProcess(const QStringList& arguments)
{
    m_process.setProgram(demoServiceProgram());
    m_process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    m_process.start();
    if (!m_process.waitForStarted(kStartBound))
        return;
    // Ends on a complete line, on the end of the program or when nothing arrives within the bound;
    // the check after the loop tells the first case from the others.
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running || !m_process.waitForReadyRead(kStartBound))
            break;
    }
    if (!m_process.canReadLine())
        return;
    m_line = m_process.readLine();
    static const QRegularExpression listening(
        QStringLiteral("^demo-service listening on http://127\\.0\\.0\\.1:(\\d+)/\\n$"));
    const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_line));
    if (match.hasMatch())
        m_port = match.captured(1).toInt();
}

DemoServiceProcess::~DemoServiceProcess()
{
    if (m_process.state() != QProcess::NotRunning)
        stop(SIGKILL);
}

int DemoServiceProcess::stop(int signal)
{
    // A program that has already ended gets no signal and its exit is reported as it was. One that
    // the signal itself kills counts as crashed and gives -1, so an exit code needs a program that
    // handles the signal.
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_process.processId()), signal);
        if (!m_process.waitForFinished(kStopBound)) {
            m_process.kill();
            m_process.waitForFinished(kStopBound);
            return -1;
        }
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QByteArray DemoServiceProcess::standardOutput()
{
    // Each read hands over only the new bytes, so they are gathered in m_output. The constructor
    // already took m_line out of the stream, so it goes in front.
    m_output += m_process.readAllStandardOutput();
    return m_line + m_output;
}

QByteArray DemoServiceProcess::standardError()
{
    m_error += m_process.readAllStandardError();
    return m_error;
}

HttpReply httpRequest(int port, const std::string& method, const std::string& path, const httplib::Headers& headers,
                      const QByteArray& body)
{
    httplib::Client client("127.0.0.1", port);
    client.set_url_encode(false);
    client.set_connection_timeout(10);
    client.set_read_timeout(20);
    // Any method other than POST and PUT is sent as GET, without the body.
    httplib::Result result = method == "POST"
        ? client.Post(path, headers, body.toStdString(), "application/json")
        : (method == "PUT" ? client.Put(path, headers, body.toStdString(), "application/json") : client.Get(path, headers));
    HttpReply reply;
    if (!result)
        return reply;
    reply.status = result->status;
    reply.body = QByteArray::fromStdString(result->body);
    reply.contentType = QByteArray::fromStdString(result->get_header_value("Content-Type"));
    return reply;
}
