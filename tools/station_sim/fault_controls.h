#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrlQuery>
#include <optional>

class StationClock;

/// Faults switched on from the command line or the control endpoint.
class FaultControls : public QObject {
    Q_OBJECT

public:
    enum class MountFault { close, stall, unavailable, garbage, refuse };
    enum class ServiceFault { slow, invalidJson, notFound };

    struct MountRule {
        MountFault kind;
        qint64 afterMs =
            0;  // close, stall, garbage: time after connect (or after the rule was set)
        qint64 setAtMs = 0;  // station time when the rule was set
    };
    struct ServiceRule {
        ServiceFault kind;
        int delayMs = 0;  // slow only
    };

    explicit FaultControls(const StationClock& clock, QObject* parent = nullptr);

    /// Applies "mount=/kov&kind=close&after=30" or "path=/player/getRds&kind=slow&ms=2000"
    /// (the command line's commas are turned into '&' by the caller). Returns an error text,
    /// empty on success.
    QString apply(const QUrlQuery& query);
    void clear();

    std::optional<MountRule> mountRule(const QString& mount) const;
    std::optional<ServiceRule> serviceRule(const QString& path) const;

    /// When a listener that connected at `connectedAtMs` meets the rule (station time).
    static qint64 triggerAtMs(const MountRule& rule, qint64 connectedAtMs);

    static std::optional<MountFault> parseMountFault(const QString& text);
    static std::optional<ServiceFault> parseServiceFault(const QString& text);

Q_SIGNALS:
    void changed();

private:
    const StationClock& clock_;
    QHash<QString, MountRule> mounts_;
    QHash<QString, ServiceRule> services_;
};
