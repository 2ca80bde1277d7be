#include "platform/dataset/DBCommon.h"

#include <cctype>
#include <vector>

#include "platform/dataset/DataSet.h"

namespace platform {

namespace {

enum class TokenKind { kName, kQuotedName, kString, kNumber, kSymbol };

struct Token {
  TokenKind kind;
  std::string text;  // a quoted name without its quotes
  int depth;         // brackets open before the token
};

// Bytes above 127 are letters of the code page (or parts of a multi-byte
// letter) and belong to names, as in the SQL that runs the text.
bool IsNameStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalpha(u) != 0 || c == '_' || u >= 0x80;
}

bool IsNameChar(char c) {
  return IsNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '$';
}

bool IsDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The text's tokens; an unterminated quote or comment ends the text.
std::vector<Token> Scan(std::string_view sql) {
  std::vector<Token> tokens;
  int depth = 0;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  const auto quoted = [&](char close, TokenKind kind) {
    std::string text;
    ++i;
    while (i < n) {
      // In backquotes a backslash is dropped; the character after it is
      // read as usual (it still closes the name).
      if (close == '`' && sql[i] == '\\') {
        ++i;
        continue;
      }
      if (sql[i] == close) {
        // A doubled closing character stands for itself.
        if (i + 1 < n && sql[i + 1] == close) {
          text += close;
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      text += sql[i++];
    }
    tokens.push_back({kind, std::move(text), depth});
  };
  while (i < n) {
    const char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n')
        ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const std::size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else if (IsNameStart(c)) {
      const std::size_t start = i;
      while (i < n && IsNameChar(sql[i]))
        ++i;
      tokens.push_back({TokenKind::kName, std::string(sql.substr(start, i - start)), depth});
    } else if (IsDigit(c)) {
      const std::size_t start = i;
      while (i < n && (IsDigit(sql[i]) || sql[i] == '.'))
        ++i;
      tokens.push_back({TokenKind::kNumber, std::string(sql.substr(start, i - start)), depth});
    } else if (c == '"') {
      quoted('"', TokenKind::kQuotedName);
    } else if (c == '`') {
      quoted('`', TokenKind::kQuotedName);
    } else if (c == '[') {
      quoted(']', TokenKind::kQuotedName);
    } else if (c == '\'') {
      quoted('\'', TokenKind::kString);
    } else {
      if (c == ')' && depth > 0) --depth;
      tokens.push_back({TokenKind::kSymbol, std::string(1, c), depth});
      if (c == '(') ++depth;
      ++i;
    }
  }
  return tokens;
}

bool IsWord(const Token& t, std::string_view word) {
  if (t.kind != TokenKind::kName || t.text.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(t.text[i])) != word[i]) return false;
  return true;
}

bool IsName(const Token& t) {
  return t.kind == TokenKind::kName || t.kind == TokenKind::kQuotedName;
}

bool IsSymbol(const Token& t, char c) {
  return t.kind == TokenKind::kSymbol && t.text[0] == c;
}

}  // namespace

std::string GetTableNameFromSQL(std::string_view sql) {
  const std::vector<Token> tokens = Scan(sql);
  std::size_t i = 0;
  while (i < tokens.size() && !(tokens[i].depth == 0 && IsWord(tokens[i], "FROM")))
    ++i;
  if (++i >= tokens.size() || !IsName(tokens[i])) return {};
  std::string name = tokens[i].text;
  while (i + 2 < tokens.size() && IsSymbol(tokens[i + 1], '.') && IsName(tokens[i + 2])) {
    name += '.';
    name += tokens[i + 2].text;
    i += 2;
  }
  return name;
}

std::optional<IndexDef> GetIndexForOrderBy(std::string_view sql, DataSet& dataset) {
  const std::vector<Token> tokens = Scan(sql);
  std::size_t i = 0;
  while (i + 1 < tokens.size() &&
         !(tokens[i].depth == 0 && IsWord(tokens[i], "ORDER") && IsWord(tokens[i + 1], "BY")))
    ++i;
  if (i + 1 >= tokens.size()) return std::nullopt;
  i += 2;
  IndexDef def;
  const auto add = [](std::string& list, const std::string& name) {
    if (!list.empty()) list += ';';
    list += name;
  };
  for (;;) {
    if (i >= tokens.size()) return std::nullopt;
    std::string field;
    if (tokens[i].kind == TokenKind::kNumber) {
      // A position in the select list.
      const std::string& text = tokens[i].text;
      if (text.find('.') != std::string::npos || text.size() > 9) return std::nullopt;
      const int position = std::stoi(text);
      if (position >= 1 && position <= dataset.FieldCount())
        field = dataset.Fields(position - 1).FieldName();
      else if (position >= 1 && position <= dataset.FieldDefs().Count())
        field = dataset.FieldDefs().Items(position - 1).Name;
      else
        return std::nullopt;
      ++i;
    } else if (IsName(tokens[i]) && !IsWord(tokens[i], "CASE")) {
      // A qualified column orders by its own name.
      field = tokens[i++].text;
      while (i + 1 < tokens.size() && IsSymbol(tokens[i], '.') && IsName(tokens[i + 1])) {
        field = tokens[i + 1].text;
        i += 2;
      }
    } else {
      return std::nullopt;
    }
    add(def.Fields, field);
    if (i < tokens.size() && (IsWord(tokens[i], "DESC") || IsWord(tokens[i], "DESCENDING"))) {
      add(def.DescFields, field);
      ++i;
    } else if (i < tokens.size() && (IsWord(tokens[i], "ASC") || IsWord(tokens[i], "ASCENDING"))) {
      ++i;
    }
    if (i < tokens.size() && IsSymbol(tokens[i], ',')) {
      ++i;
      continue;
    }
    // The clause ends with the text, the statement, or a clause of its own
    // (a word); an operator or a call means an expression.
    if (i >= tokens.size() || IsSymbol(tokens[i], ';') || tokens[i].kind == TokenKind::kName)
      return def;
    return std::nullopt;
  }
}

}  // namespace platform
