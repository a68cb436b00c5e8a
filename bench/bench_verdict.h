#pragma once
// Figures against their targets for the benchmarks' reports. A figure with a target is printed
// with the target and "met" or "MISSED"; one without says "(for reference)". A missed target or
// a measurement that could not be taken makes exitCode() 1.
#include <cstdarg>
#include <cstdio>
#include <string>

class BenchVerdict {
public:
    /// "target <= 150 ms  met": the text to print after `value`; counts a miss.
    std::string atMost(double value, double limit, const char* unit) {
        const bool met = value >= 0 && value <= limit;
        missed_ += met ? 0 : 1;
        char text[96];
        std::snprintf(text, sizeof text, "target <= %g%s%s  %s", limit, *unit ? " " : "", unit,
                      met ? "met" : "MISSED");
        return text;
    }
    /// A condition the figures depend on (every line in the file, a hidden window).
    std::string holds(bool ok) {
        missed_ += ok ? 0 : 1;
        return ok ? "met" : "MISSED";
    }
    static std::string forReference() { return "(for reference)"; }

    /// Prints "  MEASUREMENT FAILED: ..." to stdout and counts it.
    void failed(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        ++failed_;
        va_list args;
        va_start(args, format);
        std::printf("  MEASUREMENT FAILED: ");
        std::vprintf(format, args);
        std::printf("\n");
        va_end(args);
    }

    /// Prints the closing line and returns the exit code.
    int finish(const char* bench) const {
        if (missed_ == 0 && failed_ == 0) {
            std::printf("%s: no target missed, no measurement failed\n", bench);
        } else {
            std::printf("%s: %d target(s) MISSED, %d measurement(s) failed\n", bench, missed_,
                        failed_);
        }
        std::fflush(stdout);
        return missed_ == 0 && failed_ == 0 ? 0 : 1;
    }

private:
    int missed_ = 0;
    int failed_ = 0;
};
