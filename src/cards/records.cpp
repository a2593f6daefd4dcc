/*
 * Turns Unix seconds into UTC text by integer arithmetic alone, so the process's time zone has no
 * effect.
 */
#include "cards/records.h"

#include <cstdio>

namespace lumra::cards {

std::string format_utc_timestamp(std::int64_t seconds) {
    // Flooring division keeps times before 1970 on the right day.
    std::int64_t days = seconds / 86400;
    std::int64_t secs = seconds % 86400;
    // Division truncates toward zero: -1 gives day 0, second -1, corrected here to day -1, second
    // 86399.
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    // Civil from days: eras of 146097 days counted from 0000-03-01.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Leap days are taken out before dividing, so an era's last day, 146096, gives year 399, not
    // 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, putting the leap day last: doy 306 gives mp 10, January 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld",
                  static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                  static_cast<long long>(secs % 60));
    return buf;
}

}  // namespace lumra::cards
