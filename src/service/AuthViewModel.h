#pragma once

#include <QString>

#include <memory>
#include <optional>

// Told of a successful log-in or sign-up (the shared success of both windows).
class AuthViewModelDelegate {
public:
    virtual ~AuthViewModelDelegate() = default;
    virtual void authSucceeded() = 0;
};

// Told of a failed log-in (the log-in window).
class LoginDelegate {
public:
    virtual ~LoginDelegate() = default;
    virtual void loginFailed() = 0;
};

// Told of a failed sign-up (the sign-up window).
class SignUpDelegate {
public:
    virtual ~SignUpDelegate() = default;
    virtual void signUpFailed() = 0;
};

// The log-in and sign-up state between a window and the account operations. The window copies
// what the user typed into username and password, then asks to log in or sign up; the outcome goes
// to the delegates set at that time.
//
// The window holds its view model and the view model holds the window through the delegates: the
// window breaks that cycle when it closes by dropping its view model. The requests hold the view
// model weakly, so a reply that arrives after that reaches no delegate (what the account operation
// stores on success is stored all the same). Own a view model through std::shared_ptr
// (std::make_shared); one that is not so owned is never told of an outcome.
class AuthViewModel : public std::enable_shared_from_this<AuthViewModel> {
public:
    AuthViewModel() = default;
    virtual ~AuthViewModel();
    AuthViewModel(const AuthViewModel&) = delete;
    AuthViewModel& operator=(const AuthViewModel&) = delete;

    std::optional<QString> username;
    std::optional<QString> password;
    std::shared_ptr<AuthViewModelDelegate> authDelegate;
    std::shared_ptr<LoginDelegate> loginDelegate;
    std::shared_ptr<SignUpDelegate> signUpDelegate;

    // Both need username and password set; the windows set them just before the call.
    virtual void login();
    virtual void signUp();
};
