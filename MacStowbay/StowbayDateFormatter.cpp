/*
 * Formats a time through the C library, returning an empty string when localtime_r fails or the
 * text does not fit.
 */
#include "StowbayDateFormatter.h"

#include <time.h>

std::string StowbayCDateFormatter::shortDateAndTime(int64_t secondsSince1970) const {
  const time_t when = static_cast<time_t>(secondsSince1970);
  struct tm local;
  if (!localtime_r(&when, &local)) return std::string();
  char text[128];
  size_t n = strftime(text, sizeof text, "%x %H:%M", &local);
  return std::string(text, n);
}
