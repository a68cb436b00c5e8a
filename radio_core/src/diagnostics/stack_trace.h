#pragma once

#include <QString>
#include <array>

/// Return addresses of the calling thread's stack, captured with execinfo's backtrace().
class StackTrace {
public:
    static constexpr int maxFrames = 64;

    /// Captures the stack of the caller, leaving out `skipFrames` innermost frames besides
    /// this function itself.
    static StackTrace capture(int skipFrames = 0);

    /// One frame per line: "#N function (module+offset) [address]", names demangled.
    QString toString() const;

    int frameCount() const { return count_; }

private:
    std::array<void*, maxFrames> frames_{};
    int count_ = 0;
};
