// Text helpers for the XML files the support tool writes.
#pragma once

#include <string>

// Element text or attribute value: "&", "<", ">", the double quote and the
// apostrophe become entities; characters XML cannot carry (controls other
// than tab, line feed and carriage return) are dropped; bytes that are not
// UTF-8 become U+FFFD. Null gives an empty text.
std::string SupportXmlEscape(const char* text);
std::string SupportXmlEscape(const std::string& text);
