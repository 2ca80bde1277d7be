// DBCommon: what the dataset layer reads out of a statement's text without
// an SQL engine, for the provider support of datasets that run SQL: the
// table a statement reads from and the order its ORDER BY gives.
//
// The scan knows names (plain, letters above 127 included, or quoted in "",
// `` or [], where a doubled closing character stands for itself and a
// backslash in backquotes is dropped), string literals, numbers, comments
// ("--" to the end of the line, "/* */") and brackets; FROM and ORDER BY
// inside brackets (subqueries) are not the statement's.
//
// Thread safety: plain functions over their arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/dataset/FieldDefs.h"

namespace platform {

class DataSet;

// The name after the statement's first FROM, without quotes, its dotted
// parts kept ("db.T"); empty when there is none or a subquery follows.
std::string GetTableNameFromSQL(std::string_view sql);

// The statement's ORDER BY as an index definition without name: Fields the
// ordering columns separated by ';' (a qualified column by its own name, a
// position by the name of the dataset's field there), DescFields those in
// descending order. Nothing when there is no ORDER BY, or when it orders by
// anything but columns and positions.
std::optional<IndexDef> GetIndexForOrderBy(std::string_view sql, DataSet& dataset);

}  // namespace platform
