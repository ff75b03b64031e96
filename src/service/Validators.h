#pragma once

#include <QString>

// Checks for the texts of account forms. Each is true only when the whole text matches.

// True when the whole text matches the pattern, as if the pattern were anchored at both ends
// (whether or not it says so itself). An invalid pattern matches nothing.
[[nodiscard]] bool matchesRegex(const QString& text, const QString& pattern);

// A local part of ASCII letters, digits and . _ % + -, an "@", a domain, a dot and a final label
// of 2 to 64 letters.
[[nodiscard]] bool isValidEmail(const QString& emailString);
// At least 8 ASCII letters and digits, with at least one of each, and nothing else.
[[nodiscard]] bool isValidPassword(const QString& pwdString);
// A QQ number: one or more ASCII digits and nothing else.
[[nodiscard]] bool isValidQQ(const QString& numString);
