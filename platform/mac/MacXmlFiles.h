// Loading XML files (property lists, renderer descriptions, overrides)
// with TinyXML without ever blocking on a special file.
#pragma once

#include <stddef.h>

#include <string>

class TiXmlDocument;

// Parses the file at path into doc. Only a regular file of at most maxBytes
// is read, so a named pipe or a device in its place is refused at once.
// As with TinyXML's own file reader, the text ends at its first zero byte
// and line ends become LF; the parse never reads past that end, not even
// when the text stops inside a multi-byte character. The white space of
// each text is condensed, as TinyXML does by default (its ends dropped,
// each run inside one space). With asWritten, the same text is parsed
// into it too with the white space of each text kept as written (an
// empty document when that parse fails). False when the file is missing,
// unreadable, not regular, too large or not well-formed XML.
//
// TinyXML keeps one white-space setting for the whole process, which every
// parse reads: each parse here sets it, under one lock, so that a parse
// keeping white space never changes what another reads. Every XML file of
// the system is parsed here.
bool MacLoadXmlFile(const std::string& path, TiXmlDocument* doc, size_t maxBytes, TiXmlDocument* asWritten = nullptr);
