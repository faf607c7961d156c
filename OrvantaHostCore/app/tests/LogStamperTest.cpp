/*
 * Feeds bytes and manual clock times to the stamper and compares the exact text it hands on. The
 * fixture's log function stores lines in `written`, or refuses them while `failing` is set, and a
 * fixed time zone keeps the expected stamps independent of the machine. The other tests call the
 * two static functions directly.
 */
#include "OrvantaHostCore/app/LogStamper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace orvanta {
namespace {

// Sets the process's time zone while it lives.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            saved_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ wasn't set, so the destructor removes the variable again instead of leaving a
    // value behind.
    std::optional<std::string> saved_;
};

// 10:07:32.415 UTC on 1 January 2024.
const Date morning = Date(ManualClock::defaultStart) + std::chrono::milliseconds(36'452'415);

class Stamper : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(morning);
    std::vector<std::string> written;
    bool failing = false;
    TimeZone utc{"UTC0"};
    // Declared last: the log function uses the members above, which are therefore built before it
    // and destroyed after it.
    LogStamper stamper{clock, [this](std::string_view line) {
                           if (failing)
                               return false;
                           written.emplace_back(line);
                           return true;
                       }};
};

TEST_F(Stamper, EachWholeLineIsWrittenOnceBehindTheTimeItArrived) {
    stamper.take("host: one\nhost: two\nhost: th");
    clock->advance(0.1);
    stamper.take("");
    stamper.take("r");
    clock->advance(0.2);
    // Completes "three" with the stamp of now, 415 + 100 + 200 = 715 ms, though its first bytes
    // came at 415. An empty line still gets a stamp, and a carriage return or a byte that isn't
    // UTF-8 passes through unchanged.
    stamper.take("ee\n\n\xff\r\n");
    EXPECT_EQ(written, (std::vector<std::string>{
                           "07:32.415 host: one\n",
                           "07:32.415 host: two\n",
                           "07:32.715 host: three\n",
                           "07:32.715 \n",
                           "07:32.715 \xff\r\n",
                       }));
    // Text without a line feed waits for one.
    stamper.take("no end yet");
    EXPECT_EQ(written.size(), 5u);
}

TEST_F(Stamper, ALineThatCannotBeWrittenIsDroppedAndTheNextOnesStillGo) {
    stamper.take("kept\n");
    failing = true;
    // A mebibyte of lines while the log cannot be written: all taken, none held back.
    const std::string line(1023, 'x');
    for (int i = 0; i < 1024; ++i)
        stamper.take(line + "\n");
    // Only a line feed causes a write, so this half, taken while the log fails, survives and goes
    // out whole later.
    stamper.take("half ");
    failing = false;
    stamper.take("line\nafter\n");
    EXPECT_EQ(written, (std::vector<std::string>{"07:32.415 kept\n", "07:32.415 half line\n",
                                                 "07:32.415 after\n"}));
}

TEST(LogStamper, StampIsMinutesSecondsAndMillisecondsInTheLocalZone) {
    struct Case {
        const char* zone;
        Date date;
        const char* text;
    };
    const Date hour = Date(ManualClock::defaultStart);
    // Digits below a millisecond are cut, not rounded: 999,999 µs gives 999 ms. A minus in a POSIX
    // TZ value means ahead of UTC, so 10:07 UTC is 15:37 in the last case.
    const Case cases[] = {
        {"UTC0", morning, "07:32.415"},
        {"UTC0", hour, "00:00.000"},
        {"UTC0", hour - std::chrono::milliseconds(1), "59:59.999"},
        {"UTC0", hour + std::chrono::microseconds(999'999), "00:00.999"},
        // Half-hour zones shift the minutes.
        {"IST-5:30", morning, "37:32.415"},
    };
    for (const auto& c : cases) {
        TimeZone zone(c.zone);
        EXPECT_EQ(LogStamper::stamp(c.date), c.text) << c.zone;
    }
}

TEST(LogStamper, DescriptorWriterWritesWholeLinesAndReportsFailure) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const auto write = LogStamper::toDescriptor(ends[1]);
    EXPECT_TRUE(write("00:00.000 line\n"));
    char buffer[64] = {};
    // Nine characters of stamp, a space, "line" and the line feed make 15 bytes.
    EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 15);
    EXPECT_STREQ(buffer, "00:00.000 line\n");
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_FALSE(write("00:00.000 closed\n"));
}

} // namespace
} // namespace orvanta
