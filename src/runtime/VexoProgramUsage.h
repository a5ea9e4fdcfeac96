// A companion program's answer to "--help" and to an option it does not
// know, given before the program sets anything up (no log, no window, no
// pipes), so that a user who starts it by hand learns how to call it.
//
//   "--help" or "-h"   the usage text on standard output; status 0
//   any other word that begins with "-" and is none of the program's
//   options        "<program>: unknown option <word>" and the usage text
//                  on standard error; status 2
//
// Words that do not begin with "-" (and "-" alone) are the program's own
// business: log arguments, folders, positional fields.
#pragma once

#include <initializer_list>

// The status to end with, or -1 when the program goes on. Only the first
// `words` arguments after the program path are looked at (all when
// negative): a program whose later arguments are free text looks at the
// first only. The usage text ends with a line feed.
int vexoAnswerUsage(int argc, const char* const* argv, const char* program, const char* usage,
                    std::initializer_list<const char*> options, int words = -1);
