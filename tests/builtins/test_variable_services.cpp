// The current_* built-in variables read the date family's clock: local time or UTC as date_set_timezone chose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "builtins/MiscFamily.h"
#include "builtins/VariableServices.h"
#include "world/BuiltinVariables.h"

namespace {

class VariableServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        savedTz = tz ? tz : "";
        hadTz = tz != nullptr;
        // Nine hours ahead of UTC without daylight saving: local and UTC hours always differ.
        setenv("TZ", "JST-9", 1);
        tzset();
        savedLocal = date_use_local_time;
        Builtins_InstallVariableServices();
        Variable_BuiltIn_Init();
    }
    void TearDown() override {
        Variable_BuiltIn_Free();
        date_use_local_time = savedLocal;
        if (hadTz)
            setenv("TZ", savedTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    double Read(const char* name) {
        const int id = Variable_BuiltIn_Find(name);
        EXPECT_GE(id, 0) << name;
        RValue r = RValue_MakeUnset();
        EXPECT_TRUE(Variable_BuiltIn_Get(nullptr, id, VARIABLE_NO_INDEX, &r)) << name;
        return r.val;
    }
    // The hour a clock read gives, retried when the hour turns over between the reads.
    void ExpectHourAndYear(bool local) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::time_t before = std::time(nullptr);
            const double hour = Read("current_hour");
            const double year = Read("current_year");
            const double weekday = Read("current_weekday");
            const std::time_t after = std::time(nullptr);
            std::tm a{}, b{};
            if (local) {
                localtime_r(&before, &a);
                localtime_r(&after, &b);
            } else {
                gmtime_r(&before, &a);
                gmtime_r(&after, &b);
            }
            if (a.tm_hour != b.tm_hour) continue;
            EXPECT_EQ(hour, a.tm_hour);
            EXPECT_EQ(year, a.tm_year + 1900);
            EXPECT_EQ(weekday, a.tm_wday);
            return;
        }
        ADD_FAILURE() << "the hour kept turning over";
    }
    std::string savedTz;
    bool hadTz = false;
    bool savedLocal = true;
};

TEST_F(VariableServicesTest, CurrentTimeFollowsTheDateTimezoneSetting) {
    date_use_local_time = true;
    ExpectHourAndYear(true);
    date_use_local_time = false;
    ExpectHourAndYear(false);
}

// The family defines the seven date variables in their places, read-only (installing it twice defines them once).
TEST_F(VariableServicesTest, TheDateVariablesAreTheFamilysOwnAndReadOnly) {
    Builtins_InstallVariableServices();
    Variable_BuiltIn_Init();
    const int boundary = Variable_BuiltIn_Boundary();
    for (const char* name : {"current_year", "current_month", "current_day", "current_weekday", "current_hour",
                             "current_minute", "current_second"}) {
        const int id = Variable_BuiltIn_Find(name);
        ASSERT_GE(id, boundary) << name; // a global variable
        EXPECT_FALSE(Variable_BuiltIn_Entry(id)->hasSetter) << name;
    }
    date_use_local_time = true;
    std::tm now{};
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(Date_NowStruct(&now));
        const double minute = Read("current_minute"), month = Read("current_month"), day = Read("current_day");
        std::tm after{};
        ASSERT_TRUE(Date_NowStruct(&after));
        if (after.tm_min != now.tm_min) continue; // the minute turned over between the reads
        EXPECT_EQ(minute, now.tm_min);
        EXPECT_EQ(month, now.tm_mon + 1); // month 0-11 read as 1-12
        EXPECT_EQ(day, now.tm_mday);
        return;
    }
    ADD_FAILURE() << "the minute kept turning over";
}

} // namespace
