// Turns the modification times of the frame-cache tree into the date texts
// the outline shows. The window supplies a formatter for the user's locale
// (short date, short time); without one the C library's formatting of the
// process locale is used.
#pragma once

#include <stdint.h>

#include <string>

class StowbayDateFormatter {
 public:
  virtual ~StowbayDateFormatter() = default;
  // secondsSince1970 is a UTC time; the text shows it in local time.
  virtual std::string shortDateAndTime(int64_t secondsSince1970) const = 0;
};

// strftime "%x %H:%M" of the local time in the process locale.
class StowbayCDateFormatter : public StowbayDateFormatter {
 public:
  std::string shortDateAndTime(int64_t secondsSince1970) const override;
};
