#include "export/LocalDate.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// Sets an environment variable for the life of the object and puts the
// earlier value back afterwards.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Dates in UTC under the C.UTF-8 locale.
class LocalDate : public ::testing::Test
{
protected:
    void SetUp() override { ::tzset(); }
    void TearDown() override
    {
        m_tz.reset();
        m_lcAll.reset();
        ::tzset();
    }

    std::optional<ScopedEnv> m_tz{std::in_place, "TZ", "UTC"};
    std::optional<ScopedEnv> m_lcAll{std::in_place, "LC_ALL", "C.UTF-8"};
};

// Dates written as the editor shows them ("MMM dd yyyy", English month names), from the full
// 64-bit value: 2100 would read as 1963 if only the low 32 bits were kept.
TEST_F(LocalDate, WritesTheEditorsFormOfA64BitTime)
{
    struct Case
    {
        std::int64_t seconds;
        const char* expected;
    };
    for (const Case& c : {Case{1700000000, "Nov 14 2023"}, Case{4102444800, "Jan 01 2100"},
                          Case{0, "Jan 01 1970"}, Case{-86400, "Dec 31 1969"}}) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(CQ::formatLocalDate(c.seconds), c.expected);
    }
}

// The local time zone applies: 23:00 UTC is already the next day in UTC+2.
TEST_F(LocalDate, UsesTheLocalTimeZone)
{
    ScopedEnv tz("TZ", "XYZ-2");
    ::tzset();
    EXPECT_EQ(CQ::formatLocalDate(1700002800), "Nov 15 2023");
}

// The exported text is the one the editor showed whatever the locale of whoever exports: a
// German or an unknown locale writes the same English form (03/04 would read as 3 April in one
// place and 4 March in another).
TEST_F(LocalDate, SameFormInEveryLocale)
{
    for (const char* locale : {"de_DE.UTF-8", "en_GB.UTF-8", "xx_XX.UTF-8"}) {
        SCOPED_TRACE(locale);
        ScopedEnv lcAll("LC_ALL", locale);
        EXPECT_EQ(CQ::formatLocalDate(1700000000), "Nov 14 2023");
    }
}

// A value beyond what the calendar conversion takes gives no text, so
// nothing is drawn.
TEST_F(LocalDate, OutOfRangeGivesNoText)
{
    EXPECT_EQ(CQ::formatLocalDate(std::numeric_limits<std::int64_t>::max()), "");
}

} // namespace
