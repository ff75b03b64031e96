#include "AuthViewModel.h"

#include "platform/SystemLog.h"
#include "service/NetworkClient.h"
#include "service/ServiceConstants.h"

namespace {

// The completion of a request: it holds the view model weakly and tells the delegates that the view
// model has when the reply arrives; a failure goes to the delegate of the request's own kind.
NetworkClient::Completion reporter(std::weak_ptr<AuthViewModel> weak, void (*tellFailure)(AuthViewModel&))
{
    return [weak = std::move(weak), tellFailure](bool succeeded) {
        const std::shared_ptr<AuthViewModel> self = weak.lock();
        if (!self)
            return;
        if (!succeeded)
            tellFailure(*self);
        else if (self->authDelegate)
            self->authDelegate->authSucceeded();
    };
}

} // namespace

AuthViewModel::~AuthViewModel()
{
    StandardOutput::printLine(QStringLiteral("auth mode set to nil"));
}

void AuthViewModel::login()
{
    Q_ASSERT_X(username && password, "AuthViewModel::login", "the window sets both before the call");
    networkClient().login(
        username.value_or(QString()), password.value_or(QString()), reporter(weak_from_this(), [](AuthViewModel& self) {
            if (self.loginDelegate)
                self.loginDelegate->loginFailed();
        }));
}

void AuthViewModel::signUp()
{
    Q_ASSERT_X(username && password, "AuthViewModel::signUp", "the window sets both before the call");
    networkClient().signUp(
        username.value_or(QString()), password.value_or(QString()), reporter(weak_from_this(), [](AuthViewModel& self) {
            if (self.signUpDelegate)
                self.signUpDelegate->signUpFailed();
        }));
}
