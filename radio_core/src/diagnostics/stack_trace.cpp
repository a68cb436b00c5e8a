#include "diagnostics/stack_trace.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <QStringList>
#include <cstdlib>
#include <memory>

// Frames are captured with execinfo's backtrace() and named with GCC's libbacktrace, which
// reads the DWARF line tables: file:line and names of internal (non-exported) functions,
// coroutine bodies included.

namespace {

void ignoreError(void*, const char*, int) {}

backtrace_state* symbolizer() {
    static backtrace_state* state = backtrace_create_state(nullptr, 1, &ignoreError, nullptr);
    return state;
}

QString demangle(const char* name) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? QString::fromUtf8(demangled.get()) : QString::fromUtf8(name);
}

struct FrameNames {
    QStringList entries;  // inlined frames first
};

int onPcInfo(void* data, uintptr_t, const char* filename, int line, const char* function) {
    if (!function) {
        return 0;
    }
    QString entry = demangle(function);
    if (filename) {
        entry += QStringLiteral(" at %1:%2").arg(QString::fromUtf8(filename)).arg(line);
    }
    static_cast<FrameNames*>(data)->entries.append(entry);
    return 0;
}

void onSymInfo(void* data, uintptr_t, const char* symbol, uintptr_t, uintptr_t) {
    if (symbol) {
        static_cast<FrameNames*>(data)->entries.append(demangle(symbol));
    }
}

QString moduleOffset(void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) && info.dli_fname) {
        return QStringLiteral("(%1+0x%2)")
            .arg(QString::fromLocal8Bit(info.dli_fname))
            .arg(reinterpret_cast<quintptr>(address) - reinterpret_cast<quintptr>(info.dli_fbase),
                 0, 16);
    }
    return QStringLiteral("[0x%1]").arg(reinterpret_cast<quintptr>(address), 0, 16);
}

}  // namespace

StackTrace StackTrace::capture(int skipFrames) {
    StackTrace trace;
    std::array<void*, maxFrames + 8> raw{};
    const int total = ::backtrace(raw.data(), static_cast<int>(raw.size()));
    const int skip = std::min(total, 1 + std::max(0, skipFrames));
    trace.count_ = std::min(maxFrames, total - skip);
    std::copy_n(raw.begin() + skip, trace.count_, trace.frames_.begin());
    return trace;
}

QString StackTrace::toString() const {
    if (count_ == 0) {
        return QStringLiteral("<no stack trace>");
    }
    QStringList lines;
    int index = 0;
    for (int i = 0; i < count_; ++i) {
        // Return addresses point after the call; look up the call itself.
        const auto pc = reinterpret_cast<uintptr_t>(frames_[i]) - 1;
        FrameNames names;
        if (backtrace_state* state = symbolizer()) {
            backtrace_pcinfo(state, pc, &onPcInfo, &ignoreError, &names);
            if (names.entries.isEmpty()) {
                backtrace_syminfo(state, pc, &onSymInfo, &ignoreError, &names);
            }
        }
        if (names.entries.isEmpty()) {
            names.entries.append(QStringLiteral("??"));
        }
        for (const QString& entry : std::as_const(names.entries)) {
            lines << QStringLiteral("#%1 %2 %3").arg(index++).arg(entry, moduleOffset(frames_[i]));
        }
    }
    return lines.join(QLatin1Char('\n'));
}
