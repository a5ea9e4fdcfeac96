// Every XML file of the system (property lists, renderer descriptions,
// overrides) is read here, and this file decides what such a file must be
// for its text to be parsed at all:
//   - a regular file, opened without blocking, so a named pipe or device put
//     in its place is refused at once and never holds the reader up;
//   - at most the caller's byte bound;
//   - elements nested at most kMacMaxXmlDepth levels, checked by one pass
//     over the text before TinyXML's recursive parser sees it;
// and how it is parsed: from a zero-padded buffer of our own, under one lock
// that keeps TinyXML's process-wide white-space setting to each parse.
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
//
// A text whose elements nest deeper than kMacMaxXmlDepth is refused before
// it is parsed (see MacXmlDepthWithin): TinyXML parses each level of
// nesting with a level of recursion, so a file of a few hundred kB of
// nested elements would run the thread out of stack. *refusal (when given)
// is then set to a sentence saying so; it is emptied otherwise.
bool MacLoadXmlFile(const std::string& path, TiXmlDocument* doc, size_t maxBytes, TiXmlDocument* asWritten = nullptr,
                    std::string* refusal = nullptr);

// The deepest nesting of elements an XML file of the system may have. Real
// files nest a few levels (a renderer description about six, a property
// list about ten); 256 levels of TinyXML's recursion take well under 200 kB
// of stack, within that of any thread that reads a file.
enum { kMacMaxXmlDepth = 256 };

// Whether the elements of text (ending at its first zero byte) nest at most
// maxDepth levels as TinyXML's parser reads it. One pass over the text, no
// recursion, nothing allocated. The pass follows the parser step by step:
// comments, CDATA sections, declarations and other "<!" or "<?" markup,
// attribute values in either quote and text are stepped over exactly as
// the parser steps over them (a "<" inside any of them opens nothing), a
// "/>" closes the element it ends, and the pass stops where the parser
// would stop with an error. A character reference is read as the parser
// reads it, back from the next ";" (so "&#<a>&#1;" takes in the "<a>").
// Characters are stepped over as the parser does
// in the encoding it reads the text in (whole UTF-8 sequences after a
// byte-order mark, or after a first declaration that names UTF-8 or none;
// single bytes otherwise): both readings of a first declaration are
// followed, and the deeper one counts.
bool MacXmlDepthWithin(const char* text, size_t maxDepth);
