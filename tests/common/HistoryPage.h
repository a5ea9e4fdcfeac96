// Reads the session history page as a browser shows it: the rows of its
// message table, and for each cell the text a reader sees (tags gone,
// entities decoded, white space collapsed, a line break for each <br>) and
// the links it holds. Enough HTML for the page the plug-in writes; a cell
// whose HTML adds elements of its own shows up here as links or lost text.
#pragma once

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace historypage {

// The non-breaking space, as UTF-8.
const char* const kNbsp = "\xC2\xA0";

struct Link {
  std::string href;  // decoded
  std::string text;  // as shown
};

struct Cell {
  std::string text;  // as shown
  std::vector<Link> links;
};

struct Row {
  std::string kind;  // the row's class: "", "error", "warning" or "title"
  std::vector<Cell> cells;
  // The description cell as shown, without the one non-breaking space the
  // page puts after every text.
  std::string description() const {
    if (cells.size() < 3) return std::string();
    std::string t = cells[2].text;
    if (t.size() >= 2 && t.compare(t.size() - 2, 2, kNbsp) == 0) t.resize(t.size() - 2);
    return t;
  }
  std::string title() const { return cells.size() > 1 ? cells[1].text : std::string(); }
};

// The character reference at text[at] ('&'), decoded into out; the
// position after it, or at when it is no reference (the '&' is then text).
inline size_t decodeReference(const std::string& text, size_t at, std::string* out) {
  size_t semi = text.find(';', at);
  if (semi == std::string::npos || semi - at > 10) return at;
  std::string name = text.substr(at + 1, semi - at - 1);
  unsigned long code = 0;
  if (name == "amp") code = '&';
  else if (name == "lt") code = '<';
  else if (name == "gt") code = '>';
  else if (name == "quot") code = '"';
  else if (name == "apos") code = '\'';
  else if (name == "nbsp") code = 0xA0;
  else if (name.size() > 2 && (name[1] == 'x' || name[1] == 'X') && name[0] == '#')
    code = strtoul(name.c_str() + 2, nullptr, 16);
  else if (name.size() > 1 && name[0] == '#')
    code = strtoul(name.c_str() + 1, nullptr, 10);
  if (code == 0 || code > 0x10FFFF) return at;
  if (code < 0x80) {
    *out += char(code);
  } else if (code < 0x800) {
    *out += char(0xC0 | (code >> 6));
    *out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += char(0xE0 | (code >> 12));
    *out += char(0x80 | ((code >> 6) & 0x3F));
    *out += char(0x80 | (code & 0x3F));
  } else {
    *out += char(0xF0 | (code >> 18));
    *out += char(0x80 | ((code >> 12) & 0x3F));
    *out += char(0x80 | ((code >> 6) & 0x3F));
    *out += char(0x80 | (code & 0x3F));
  }
  return semi + 1;
}

inline std::string decodeText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      size_t next = decodeReference(text, i, &out);
      if (next != i) {
        i = next;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// The value of an attribute inside a tag's text, decoded; empty when absent.
inline std::string attribute(const std::string& tag, const std::string& name) {
  for (size_t at = tag.find(name + "="); at != std::string::npos; at = tag.find(name + "=", at + 1)) {
    if (at > 0 && !isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
    size_t start = at + name.size() + 1;
    if (start >= tag.size()) return std::string();
    char quote = tag[start];
    if (quote == '"' || quote == '\'') {
      size_t end = tag.find(quote, start + 1);
      if (end == std::string::npos) return std::string();
      return decodeText(tag.substr(start + 1, end - start - 1));
    }
    size_t end = start;
    while (end < tag.size() && !isspace(static_cast<unsigned char>(tag[end])) && tag[end] != '>') ++end;
    return decodeText(tag.substr(start, end - start));
  }
  return std::string();
}

// The lower-case name of a tag, "/" before it for a closing tag ("a",
// "/a", "br").
inline std::string tagName(const std::string& tag) {
  size_t i = 0;
  std::string name;
  if (i < tag.size() && tag[i] == '/') {
    name = "/";
    ++i;
  }
  for (; i < tag.size() && !isspace(static_cast<unsigned char>(tag[i])) && tag[i] != '/'; ++i)
    name += char(tolower(static_cast<unsigned char>(tag[i])));
  return name;
}

// What a browser shows of one cell's HTML.
inline Cell showCell(const std::string& html) {
  Cell cell;
  // First the shown characters, with '\n' for line breaks and ' ' for each
  // run of white space.
  std::string shown;
  Link* open = nullptr;
  auto add = [&](const std::string& s) {
    shown += s;
    if (open) open->text += s;
  };
  bool space = false;
  for (size_t i = 0; i < html.size();) {
    char c = html[i];
    if (c == '<') {
      size_t end = html.find('>', i);
      if (end == std::string::npos) end = html.size();
      std::string tag = html.substr(i + 1, end - i - 1);
      std::string name = tagName(tag);
      if (name == "br") {
        add("\n");
        space = false;
      } else if (name == "a") {
        if (space) add(" ");
        space = false;
        cell.links.push_back(Link{attribute(tag, "href"), std::string()});
        open = &cell.links.back();
      } else if (name == "/a") {
        open = nullptr;
      }
      i = end + 1;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      space = true;
      ++i;
      continue;
    }
    if (space) add(" ");
    space = false;
    std::string piece;
    if (c == '&') {
      size_t next = decodeReference(html, i, &piece);
      if (next != i) {
        add(piece);
        i = next;
        continue;
      }
    }
    add(std::string(1, c));
    ++i;
  }
  // A blank beside a line break, or at either end, is not seen.
  std::string text;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == ' ' && (i == 0 || i + 1 == shown.size() || shown[i + 1] == '\n' || shown[i - 1] == '\n'))
      continue;
    text += shown[i];
  }
  cell.text = text;
  for (Link& l : cell.links) {
    while (!l.text.empty() && l.text.back() == ' ') l.text.pop_back();
    while (!l.text.empty() && l.text[0] == ' ') l.text.erase(0, 1);
  }
  return cell;
}

// The rows of the page's message table, the title row first.
inline std::vector<Row> rows(const std::string& page) {
  std::vector<Row> out;
  size_t table = page.find("<table id=\"messagelist\"");
  if (table == std::string::npos) return out;
  for (size_t tr = page.find("<tr", table); tr != std::string::npos; tr = page.find("<tr", tr + 1)) {
    size_t open = page.find('>', tr);
    size_t close = page.find("</tr>", tr);
    if (open == std::string::npos || close == std::string::npos) break;
    Row row;
    row.kind = attribute(page.substr(tr + 1, open - tr - 1), "class");
    for (size_t td = page.find("<td", open); td != std::string::npos && td < close; td = page.find("<td", td + 1)) {
      size_t start = page.find('>', td) + 1;
      size_t end = page.find("</td>", start);
      if (end == std::string::npos || end > close) break;
      row.cells.push_back(showCell(page.substr(start, end - start)));
      td = end;
    }
    out.push_back(row);
    tr = close;
  }
  return out;
}

// The rows whose title cell shows the given title.
inline std::vector<Row> rowsTitled(const std::string& page, const std::string& title) {
  std::vector<Row> out;
  for (const Row& r : rows(page))
    if (r.title() == title) out.push_back(r);
  return out;
}

}  // namespace historypage
