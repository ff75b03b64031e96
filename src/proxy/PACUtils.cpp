#include "PACUtils.h"

#include <QDir>

// Placeholder while the rule-list code is being written: the folder is known, nothing is built.

QString rulesFolderPath()
{
    return QDir::homePath() + QStringLiteral("/.Orvelpath/");
}

void RegeneratePACIfNeeded() {}
