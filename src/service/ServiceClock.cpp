/*
 * Gives the system time in whole seconds unless a replacement source is set; both functions share
 * one static source, without a lock.
 */
#include "ServiceClock.h"

#include <QDateTime>

namespace {

ServiceClock::Source& source()
{
    static ServiceClock::Source current;
    return current;
}

} // namespace

qint64 ServiceClock::now()
{
    if (const Source& custom = source())
        return custom();
    return QDateTime::currentSecsSinceEpoch();
}

ServiceClock::Source ServiceClock::setSourceForTesting(Source replacement)
{
    return std::exchange(source(), std::move(replacement));
}
