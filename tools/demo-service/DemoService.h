#pragma once

#include "AccountBook.h"
#include "service/Models.h"

#include <QByteArray>
#include <QString>

namespace httplib {
class Server;
class Request;
class Response;
} // namespace httplib

// What the service answers with besides the accounts.
struct ServiceSetup {
    QByteArray deviceKey;
    QString dataPassword;
    Rescue rescue;
    // The bundle folder whose rule files /rules/ serves.
    QString bundleDir;
};

// The routes of the demo service: the API below /api/, the rule files and the feed. The book
// and the service must outlive the server they are installed on.
class DemoService {
public:
    DemoService(AccountBook& book, ServiceSetup setup);

    // Routes, error bodies, the request-body limit and the request log.
    void install(httplib::Server& server);

private:
    using Handler = void (DemoService::*)(const httplib::Request&, httplib::Response&);

    // The handler runs only for a request with the right device key; others get 403.
    void guarded(Handler handler, const httplib::Request& request, httplib::Response& response);

    void logIn(const httplib::Request& request, httplib::Response& response);
    void signUp(const httplib::Request& request, httplib::Response& response);
    void userInfo(const httplib::Request& request, httplib::Response& response);
    void confirmEmail(const httplib::Request& request, httplib::Response& response);
    void refresh(const httplib::Request& request, httplib::Response& response);
    void rescue(const httplib::Request& request, httplib::Response& response);
    void unknownApiPath(const httplib::Request& request, httplib::Response& response);
    void ruleFile(const httplib::Request& request, httplib::Response& response);
    void feed(const httplib::Request& request, httplib::Response& response);

    AccountBook& m_book;
    ServiceSetup m_setup;
};
