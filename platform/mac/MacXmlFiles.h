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
// when the text stops inside a multi-byte character. False when the file is missing, unreadable, not regular, too large or not
// well-formed XML.
bool MacLoadXmlFile(const std::string& path, TiXmlDocument* doc, size_t maxBytes);
