/*
 * Turns fault requests in query form into rules, one table keyed by mount and one by service path.
 * apply() checks the whole request before it stores anything, so a rejected one leaves the tables
 * as they were and changed() is not emitted. The lookups hand out copies, which stay valid when a
 * rule is later replaced or cleared. Timing of a mount rule is left to triggerAtMs(), which
 * combines the stored times with the listener's own.
 */
#include "fault_controls.h"

#include "station_clock.h"

FaultControls::FaultControls(const StationClock& clock, QObject* parent)
    : QObject(parent), clock_(clock) {}

// Words match exactly, including case. The error text in apply() lists them again, so a new word
// belongs in both places.
std::optional<FaultControls::MountFault> FaultControls::parseMountFault(const QString& text) {
    if (text == QLatin1String("close")) {
        return MountFault::close;
    }
    if (text == QLatin1String("stall")) {
        return MountFault::stall;
    }
    if (text == QLatin1String("503")) {
        return MountFault::unavailable;
    }
    if (text == QLatin1String("garbage")) {
        return MountFault::garbage;
    }
    if (text == QLatin1String("refuse")) {
        return MountFault::refuse;
    }
    return std::nullopt;
}

std::optional<FaultControls::ServiceFault> FaultControls::parseServiceFault(const QString& text) {
    if (text == QLatin1String("slow")) {
        return ServiceFault::slow;
    }
    if (text == QLatin1String("invalid-json")) {
        return ServiceFault::invalidJson;
    }
    if (text == QLatin1String("404")) {
        return ServiceFault::notFound;
    }
    return std::nullopt;
}

QString FaultControls::apply(const QUrlQuery& query) {
    const QString kind = query.queryItemValue(QStringLiteral("kind"));
    bool numberOk = true;
    // A request naming both a mount and a path is taken as a mount fault.
    if (query.hasQueryItem(QStringLiteral("mount"))) {
        const std::optional<MountFault> fault = parseMountFault(kind);
        if (!fault) {
            return QStringLiteral("unknown mount fault \"%1\" (close, stall, 503, garbage, refuse)")
                .arg(kind);
        }
        const QString after = query.queryItemValue(QStringLiteral("after"));
        const double seconds = after.isEmpty() ? 0.0 : after.toDouble(&numberOk);
        if (!numberOk || seconds < 0) {
            return QStringLiteral("after must be a number of seconds");
        }
        // Replaces an earlier rule for the same mount and restarts its time base. "after=1.5" is
        // stored as 1500 ms.
        mounts_.insert(query.queryItemValue(QStringLiteral("mount")),
                       MountRule{*fault, qint64(seconds * 1000), clock_.elapsedMs()});
    } else if (query.hasQueryItem(QStringLiteral("path"))) {
        const std::optional<ServiceFault> fault = parseServiceFault(kind);
        if (!fault) {
            return QStringLiteral("unknown service fault \"%1\" (slow, invalid-json, 404)")
                .arg(kind);
        }
        const QString ms = query.queryItemValue(QStringLiteral("ms"));
        // The 3000 ms default is stored for every kind when "ms" is absent.
        const int delay = ms.isEmpty() ? 3000 : ms.toInt(&numberOk);
        if (!numberOk || delay < 0) {
            return QStringLiteral("ms must be a number of milliseconds");
        }
        services_.insert(query.queryItemValue(QStringLiteral("path")), ServiceRule{*fault, delay});
    } else {
        return QStringLiteral("name a mount=... or a path=...");
    }
    Q_EMIT changed();
    return {};
}

void FaultControls::clear() {
    mounts_.clear();
    services_.clear();
    Q_EMIT changed();
}

std::optional<FaultControls::MountRule> FaultControls::mountRule(const QString& mount) const {
    const auto found = mounts_.constFind(mount);
    return found == mounts_.constEnd() ? std::nullopt : std::optional(*found);
}

std::optional<FaultControls::ServiceRule> FaultControls::serviceRule(const QString& path) const {
    const auto found = services_.constFind(path);
    return found == services_.constEnd() ? std::nullopt : std::optional(*found);
}

// Counts from the later of the two moments. With a 30000 ms rule set at 10000, a listener
// connected at 4000 meets it at 40000, and one connecting at 50000 meets it at 80000.
qint64 FaultControls::triggerAtMs(const MountRule& rule, qint64 connectedAtMs) {
    return qMax(connectedAtMs, rule.setAtMs) + rule.afterMs;
}
