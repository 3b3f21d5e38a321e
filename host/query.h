// The query shapes the library sends, understood by hosts that keep tables in files (and by
// the in-memory host): "#SELECT * FROM T", "#SELECT * FROM T WHERE 1=1",
// "#SELECT * FROM T WHERE C=literal", and the template "FROM T WHERE C={1}".
//
// Thread safety: the functions keep nothing and run on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "firma/common/value.h"

namespace fl::host {

struct ParsedQuery {
  std::string table;
  std::string column;            // empty: every row
  std::optional<Value> literal;  // the literal of a statement, for a statement's condition
};

// A "#" statement of one of the shapes above; nothing for any other text.
std::optional<ParsedQuery> ParseStatement(std::string_view text);
// A template "FROM T WHERE C={1}"; nothing for any other text.
std::optional<ParsedQuery> ParseTemplate(std::string_view text);

// The table a bare name or a path without extension stands for: its last part
// ("C:\Dane\2024\Tabele\Ustaw" is Ustaw).
std::string_view TableOfPath(std::string_view name);

// How a stored value matches a wanted one in a query condition: numbers by value, strings
// without regard to trailing blanks (fixed-width columns pad them), other kinds by Equal.
bool QueryValueMatches(const Value& stored, const Value& wanted);

}  // namespace fl::host
