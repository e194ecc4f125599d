// The run time's 32-bit time calls and the small-block heap threshold.
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "w32crt.h"

extern "C" {

void _ftime32(struct __timeb32* timeptr) {
  if (timeptr == nullptr) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  timeptr->time = static_cast<int32_t>(now.tv_sec);
  timeptr->millitm = static_cast<uint16_t>(now.tv_nsec / 1000000);
  // Minutes west of UTC, without the daylight-saving hour.
  long west = -local.tm_gmtoff / 60 + (local.tm_isdst > 0 ? 60 : 0);
  timeptr->timezone = static_cast<int16_t>(west);
  timeptr->dstflag = static_cast<int16_t>(local.tm_isdst > 0 ? 1 : 0);
}

__time32_t _time32(__time32_t* destTime) {
  __time32_t now = static_cast<__time32_t>(time(nullptr));
  if (destTime != nullptr) *destTime = now;
  return now;
}

int _localtime32_s(struct tm* destination, const __time32_t* sourceTime) {
  if (destination == nullptr) return EINVAL;
  if (sourceTime == nullptr || *sourceTime < 0) {
    std::memset(destination, 0xFF, sizeof *destination);
    return EINVAL;
  }
  time_t seconds = *sourceTime;
  if (localtime_r(&seconds, destination) == nullptr) {
    std::memset(destination, 0xFF, sizeof *destination);
    return EINVAL;
  }
  return 0;
}

size_t strftime(char* s, size_t max, const char* format, const struct tm* tm) {
  using Strftime = size_t (*)(char*, size_t, const char*, const struct tm*);
  static const Strftime next = reinterpret_cast<Strftime>(dlsym(RTLD_NEXT, "strftime"));
  if (next == nullptr) return 0;
  if (std::strstr(format, "%#c") == nullptr) return next(s, max, format, tm);
  static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  char longDate[80];
  std::snprintf(longDate, sizeof longDate, "%s, %s %d, %d, %02d:%02d:%02d",
                tm->tm_wday >= 0 && tm->tm_wday < 7 ? kDays[tm->tm_wday] : "?",
                tm->tm_mon >= 0 && tm->tm_mon < 12 ? kMonths[tm->tm_mon] : "?", tm->tm_mday, tm->tm_year + 1900,
                tm->tm_hour, tm->tm_min, tm->tm_sec);
  // "%#c" becomes the text itself; "%%" stays as the C library reads it.
  std::string expanded;
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      expanded += "%%";
      ++p;
    } else if (std::strncmp(p, "%#c", 3) == 0) {
      expanded += longDate;
      p += 2;
    } else {
      expanded += *p;
    }
  }
  return next(s, max, expanded.c_str(), tm);
}

int _set_sbh_threshold(size_t threshold) { return threshold == 0 ? 1 : 0; }

size_t _get_sbh_threshold(void) { return 0; }

}  // extern "C"
