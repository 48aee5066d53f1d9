// Time.cpp: calendar conversions through the C library's reentrant time functions (POSIX back end).
#include "platform/Time.h"

#include <cerrno>
#include <clocale>
#include <ctime>
#include <locale.h>
#include <time.h>

bool PlatformTime_ToFields(int64_t seconds, bool local, std::tm* out) {
    const time_t t = static_cast<time_t>(seconds);
    if (static_cast<int64_t>(t) != seconds) return false;
    return (local ? localtime_r(&t, out) : gmtime_r(&t, out)) != nullptr;
}

bool PlatformTime_FromFields(std::tm* fields, bool local, int64_t* seconds) {
    // -1 is also a valid answer (one second before 1970); errno tells the two apart only when it was cleared.
    errno = 0;
    const time_t t = local ? mktime(fields) : timegm(fields);
    if (t == static_cast<time_t>(-1) && errno != 0) return false;
    *seconds = static_cast<int64_t>(t);
    return true;
}

// The user's default locale, made once; the "C" locale when the environment names none that exists.
static locale_t PlatformTime_UserLocale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
        if (!l) l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

std::string PlatformTime_Format(const std::tm& fields, const char* format, size_t capacity) {
    std::string out(capacity, '\0');
    const size_t n = strftime_l(out.data(), capacity, format, &fields, PlatformTime_UserLocale());
    out.resize(n);
    return out;
}

int64_t PlatformTime_Now() { return static_cast<int64_t>(time(nullptr)); }
