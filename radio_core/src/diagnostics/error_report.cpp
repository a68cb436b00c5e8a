#include "diagnostics/error_report.h"

#include <QDebug>
#include <typeinfo>

#include "diagnostics/traced_error.h"
#include "text/remote_text.h"

ErrorReport ErrorReport::fromException(std::exception_ptr error) {
    ErrorReport report;
    try {
        if (error) {
            std::rethrow_exception(error);
        }
        report.text_ = QStringLiteral("unknown error");
        report.trace_ = StackTrace::capture(1);
    } catch (const TracedError& traced) {
        report.text_ = QString::fromUtf8(traced.what());
        report.trace_ = traced.stackTrace();
    } catch (const std::exception& other) {
        report.text_ = QString::fromUtf8(other.what());
        if (report.text_.isEmpty()) {
            report.text_ = QString::fromLatin1(typeid(other).name());
        }
        report.trace_ = StackTrace::capture(1);
    } catch (...) {
        report.text_ = QStringLiteral("non-standard exception");
        report.trace_ = StackTrace::capture(1);
    }
    return report;
}

void ErrorReport::log(const QString& prefix) const {
    // The message may quote remote text; the trace is ours and keeps its line breaks.
    qInfo().noquote() << prefix + logSafe(text_);
    qInfo().noquote() << trace_.toString();
}
