#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// One diagnostic per line on standard output, each written whole under a lock so lines from
// different threads never interleave. Any thread.
class Log {
public:
    static void line(std::string_view text);

    // Sends lines to `sink` instead of standard output (the application adds time stamps this
    // way); an empty function restores standard output.
    static void setSink(std::function<void(std::string_view)> sink);

    // Collects every line written while it lives; for tests.
    class Capture {
    public:
        Capture();
        ~Capture();
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;

        std::vector<std::string> lines() const;
        bool contains(std::string_view fragment) const;
        std::size_t count(std::string_view fragment) const;
        void clear();
    };
};

} // namespace orvanta
