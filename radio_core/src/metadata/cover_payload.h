#pragma once

#include <QJsonValue>
#include <QString>
#include <variant>

#include "metadata/http_answer.h"

/// The checks both cover services share: status 200, a body within bounds, not empty once
/// decoded and trimmed, and JSON. Yields the parsed value, or (as the QString alternative) the
/// log detail that ends the candidate. Throws MetadataException when the body is not valid in
/// its charset.
std::variant<QJsonValue, QString> readCoverPayload(const HttpAnswer& answer);
