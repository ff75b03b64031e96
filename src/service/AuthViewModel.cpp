#include "AuthViewModel.h"

#include "platform/SystemLog.h"
#include "service/NetworkClient.h"
#include "service/ServiceConstants.h"

AuthViewModel::~AuthViewModel()
{
    StandardOutput::printLine(QStringLiteral("auth mode set to nil"));
}

void AuthViewModel::login()
{
    Q_ASSERT_X(username && password, "AuthViewModel::login", "the window sets both before the call");
    networkClient().login(
        username.value_or(QString()), password.value_or(QString()), [weak = weak_from_this()](bool succeeded) {
            const std::shared_ptr<AuthViewModel> self = weak.lock();
            if (!self)
                return;
            if (succeeded) {
                if (self->authDelegate)
                    self->authDelegate->authSucceeded();
            } else if (self->loginDelegate) {
                self->loginDelegate->loginFailed();
            }
        });
}

void AuthViewModel::signUp()
{
    Q_ASSERT_X(username && password, "AuthViewModel::signUp", "the window sets both before the call");
    networkClient().signUp(
        username.value_or(QString()), password.value_or(QString()), [weak = weak_from_this()](bool succeeded) {
            const std::shared_ptr<AuthViewModel> self = weak.lock();
            if (!self)
                return;
            if (succeeded) {
                if (self->authDelegate)
                    self->authDelegate->authSucceeded();
            } else if (self->signUpDelegate) {
                self->signUpDelegate->signUpFailed();
            }
        });
}
